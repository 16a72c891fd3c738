#pragma once

// The framework's own regular expression: a search pattern, a replacement pattern, a
// start position and options, searched or replaced in one call. Built on RegExMBS (PCRE2
// in UTF mode), with the framework's default options: letter case ignored, greedy,
// ^ and $ at every line break, CR, LF and CR LF as line ends. A pattern that does not
// compile raises RegExException.
//
// In a replacement, "\0" stands for the whole match and "\1" to "\9" for the groups; a
// group that did not take part gives nothing. Every other character is taken literally.

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

BRISVANE_EXCEPTION(RegExException, RuntimeException);

struct RegExOptions {
    bool CaseSensitive = false;
    bool Greedy = true;
    bool ReplaceAllMatches = false;
};

struct RegExMatch {
    // Group 0 is the whole match; an unset group is empty with start -1.
    std::vector<std::string> SubExpressions;
    std::vector<int64_t> SubExpressionStartB; // byte offsets in the searched text
};

class RegEx {
public:
    RegExOptions Options;
    std::string SearchPattern;
    std::string ReplacementPattern;
    size_t SearchStartPosition = 0; // in bytes

    // The first match at or after SearchStartPosition; nullopt when there is none.
    std::optional<RegExMatch> Search(std::string_view target) const;

    // target with its first match at or after SearchStartPosition replaced (every match
    // from there on with ReplaceAllMatches); target unchanged when nothing matches.
    std::string Replace(std::string_view target) const;
};
