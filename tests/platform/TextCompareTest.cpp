/*
 * Checks caseless equality, ordering and substring search on UTF-8 text, where case is ignored but
 * accents and punctuation still count.
 */
#include "platform/TextCompare.h"

#include <gtest/gtest.h>

TEST(TextCompareTest, CaseFolding) {
    EXPECT_TRUE(TextCompare::EqualsCaseless("Readme.TXT", "readme.txt"));
    // Full case folding turns ß into ss, so strings of different length can be equal.
    EXPECT_TRUE(TextCompare::EqualsCaseless("STRASSE", "stra\u00DFe"));
    EXPECT_TRUE(TextCompare::EqualsCaseless("\uFF21", "\uFF41")); // fullwidth A, a
    EXPECT_TRUE(TextCompare::EqualsCaseless("\u00C9t\u00E9", "\u00E9T\u00C9"));
    EXPECT_FALSE(TextCompare::EqualsCaseless("a", "\u00E1"));
    EXPECT_FALSE(TextCompare::EqualsCaseless("\u8868", "\u88681"));
    EXPECT_EQ(TextCompare::CompareCaseless("ABC", "abd"), -1);
    EXPECT_EQ(TextCompare::CompareCaseless("abc", "ABC"), 0);
    EXPECT_GT(TextCompare::CompareCaseless("b", "A"), 0);
}

TEST(TextCompareTest, ContainsIgnoresCase) {
    EXPECT_TRUE(TextCompare::ContainsCaseless("PostScript Type 1 outline font", "type 1"));
    EXPECT_TRUE(TextCompare::ContainsCaseless("font suitcase", "Font Suitcase"));
    EXPECT_TRUE(TextCompare::ContainsCaseless("\u30D5\u30A9\u30F3\u30C8", "\u30D5\u30A9"));
    // An empty needle is found in any text.
    EXPECT_TRUE(TextCompare::ContainsCaseless("anything", ""));
    EXPECT_FALSE(TextCompare::ContainsCaseless("PostScript type-1 font", "Type 1"));
    EXPECT_FALSE(TextCompare::ContainsCaseless("", "a"));
}
