#pragma once

// Matching and replacing with the framework's RegEx (see RegEx.h), for the drop intake's
// 0x5C test and the preference readers. start is a 0-based character position. A pattern
// that does not compile shows "RegEx error: " and the message through the alert sink.

#include "checks/RegEx.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace RegExOstrel {

struct LocalizedConstant {
    std::string_view key;
    std::string_view english;
};

inline constexpr LocalizedConstant kAlert_Metacharacters{"RegExOstrel.kAlert_Metacharacters",
                                                         "Metacharacters ^ $ \\b cannot be used alone."};

// A RegEx with the framework's default options.
RegEx MakeRegEx();

// Whether the pattern matches at or after start; false for an empty source or pattern and
// after a compile error.
bool Mach(std::string_view source, std::string_view pattern, int64_t start, bool caseSensitive);

// source with its first match at or after start replaced. An empty source or pattern, or
// a pattern that is only "^", "$" or "\b" (with an alert), gives source back; a compile
// error gives the empty string.
std::string Replace(std::string_view source, std::string_view pattern, std::string_view replacement,
                    int64_t start, bool caseSensitive);

} // namespace RegExOstrel
