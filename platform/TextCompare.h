#pragma once

// The platform's text comparisons. The framework compares strings without regard to
// letter case unless asked otherwise; these helpers do the same with Unicode full case
// folding, so "STRASSE" equals "straße" and "Ａ" equals "ａ". Invalid UTF-8 bytes compare
// as U+FFFD.

#include <string>
#include <string_view>

namespace TextCompare {

bool EqualsCaseless(std::string_view a, std::string_view b);

// The case-folded text, as UTF-8: texts that are equal caseless have the same key.
std::string Folded(std::string_view text);

// Negative, zero or positive, comparing the case-folded texts code point by code point.
int CompareCaseless(std::string_view a, std::string_view b);

// True when needle occurs in haystack, letter case ignored; an empty needle always occurs.
bool ContainsCaseless(std::string_view haystack, std::string_view needle);

} // namespace TextCompare
