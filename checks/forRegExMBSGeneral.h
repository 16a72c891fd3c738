#pragma once

// Matching with the Perl-compatible engine as the name checks and the name report windows
// use it: case as asked, multiline, greedy, CR, LF and CR LF as line ends, UTF-8 text. A
// pattern that does not compile shows "RegEx Error: " and the engine's message through
// the alert sink, and the call answers as if nothing matched.

#include "checks/RegExMBS.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace forRegExMBSGeneral {

// A new engine with the checks' options and the given letter-case choice.
RegExMBS makeRegExMBS(bool caseless);

// Whether the pattern matches anywhere in the text; false for an empty text or pattern.
bool RegExMBS_Match(std::string_view text, std::string_view pattern, bool caseless);

// The text of the first match at or after the 0-based character position start; empty
// when there is none (or text or pattern is empty).
std::string RegExMBS_MatchStr(std::string_view text, std::string_view pattern, int64_t start, bool caseless);

} // namespace forRegExMBSGeneral
