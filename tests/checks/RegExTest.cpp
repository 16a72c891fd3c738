/*
 * Pins down the regular expression helpers, the patterns used by the name checks and the plain
 * text replacement. Results are checked for start positions in characters, case handling and empty
 * or broken patterns. Tests that provoke an alert install a RecordingAlertSink first and then read
 * its messages.
 */
#include "RecordingAlertSink.h"
#include "checks/NameCheck.h"
#include "checks/RegExOstrel.h"
#include "checks/forRegExMBSGeneral.h"
#include "checks/forText.h"
#include "checks/forUnicodeNormalization.h"

#include <gtest/gtest.h>

using forRegExMBSGeneral::RegExMBS_Match;
using forRegExMBSGeneral::RegExMBS_MatchStr;

TEST(RegExMBSTest, MatchStrCountsCharactersNotBytes) {
    // The search starts at the character "c", so the match is the last "b".
    EXPECT_EQ(RegExMBS_MatchStr("abcb", "b", 2, false), "b");
    EXPECT_EQ(RegExMBS_MatchStr("ab", "a", 1, false), "");
    EXPECT_EQ(RegExMBS_MatchStr("ab", "a", 5, false), "");
    EXPECT_EQ(RegExMBS_MatchStr("", "a", 0, false), "");
    EXPECT_EQ(RegExMBS_MatchStr("a", "", 0, false), "");
    // Start 2 is the second emoji; as a byte offset it would land inside the first.
    EXPECT_EQ(RegExMBS_MatchStr("\U0001F600b\U0001F600xb", "[b\U0001F600]x?", 2, false), "\U0001F600x");
    EXPECT_EQ(RegExMBS_MatchStr("aAa", "A+", 0, true), "aAa"); // greedy and caseless
    EXPECT_EQ(RegExMBS_MatchStr("x\u212By", kNFCProtectedPattern, 0, false), "\u212B");

    RegExMBS r = forRegExMBSGeneral::makeRegExMBS(false);
    ASSERT_TRUE(r.Compile("b+"));
    ASSERT_GT(r.Execute("\u8868\U0001F600bb", 0), 0);
    // One kanji and one emoji precede the match: 2 characters, though 7 bytes. Index 0 gives the
    // start and index 1 the end.
    EXPECT_EQ(r.OffsetCharacters(0), 2);
    EXPECT_EQ(r.OffsetCharacters(1), 4);
}

TEST(RegExMBSTest, MultilineWithAnyLineEnd) {
    // A lone carriage return ends a line, so "b" is a whole line of its own.
    EXPECT_TRUE(RegExMBS_Match("a\rb", "^b$", false));
    EXPECT_TRUE(RegExMBS_Match("a\r\nb", "^b", false));
    EXPECT_TRUE(RegExMBS_Match("a\nb", "a$", false));
    EXPECT_FALSE(RegExMBS_Match("ab", "^b", false));
    EXPECT_FALSE(RegExMBS_Match("AB", "ab", false));
    EXPECT_TRUE(RegExMBS_Match("AB", "ab", true));
    EXPECT_FALSE(RegExMBS_Match("", "a", false));
    EXPECT_FALSE(RegExMBS_Match("a", "", false));
}

TEST(RegExMBSTest, BadPatternAlertsAndAnswersNothing) {
    RecordingAlertSink sink;
    EXPECT_FALSE(RegExMBS_Match("abc", "a(", false));
    EXPECT_EQ(RegExMBS_MatchStr("abc", "[a", 0, false), "");
    ASSERT_EQ(sink.messages.size(), 2u);
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
    EXPECT_EQ(sink.messages[0].rfind("RegEx Error: \n", 0), 0u) << sink.messages[0];
    // The prefix is 14 characters long, so more must follow it.
    EXPECT_GT(sink.messages[0].size(), 14u);
}

// The class is UTF-8 characters: without UTF mode it would match single bytes, and
// U+793A (bytes E7 A4 BA) shares bytes with members of the class.
TEST(RegExMBSTest, PatternsMatchCharacters) {
    // Sizes are in bytes of UTF-8, not characters.
    EXPECT_EQ(kForbiddenCharsPattern.size(), 14u);
    EXPECT_EQ(k5CCharsPattern.size(), 121u);
    std::string forbidden;
    // Characters are tried in code order, so the expected string below is in that order too.
    for (int c = 1; c < 128; ++c) {
        const std::string one(1, static_cast<char>(c));
        if (RegExMBS_Match(one, kForbiddenCharsPattern, false)) {
            forbidden += one;
        }
    }
    EXPECT_EQ(forbidden, "\"*/:<>?\\|");
    EXPECT_TRUE(RegExMBS_Match("\u00A5", kForbiddenCharsPattern, false));
    EXPECT_FALSE(RegExMBS_Match("\uFFE5", kForbiddenCharsPattern, false)); // fullwidth yen is fine

    EXPECT_TRUE(RegExMBS_Match("\u0085", kInvisibleCharsPattern, false));
    EXPECT_TRUE(RegExMBS_Match("\u2069", kInvisibleCharsPattern, false));
    EXPECT_FALSE(RegExMBS_Match("\u00A0", kInvisibleCharsPattern, false));
    EXPECT_FALSE(RegExMBS_Match("\u2065", kInvisibleCharsPattern, false));

    EXPECT_TRUE(RegExOstrel::Mach("\u8868.txt", k5CCharsPattern, 0, true));
    EXPECT_FALSE(RegExOstrel::Mach("\u793A.txt", k5CCharsPattern, 0, true));
}

TEST(RegExOstrelTest, MachHonoursStartAndCase) {
    // The last argument means case-sensitive here, whereas true makes RegExMBS_Match ignore case.
    EXPECT_TRUE(RegExOstrel::Mach("ABC", "abc", 0, false));
    EXPECT_FALSE(RegExOstrel::Mach("ABC", "abc", 0, true));
    // Start 1 skips the kanji as one character and leaves just "a" to search.
    EXPECT_FALSE(RegExOstrel::Mach("\u8868a", "\u8868", 1, true));
    EXPECT_TRUE(RegExOstrel::Mach("\u8868a\u8868", "\u8868", 1, true));
    EXPECT_FALSE(RegExOstrel::Mach("", "a", 0, true));
    EXPECT_FALSE(RegExOstrel::Mach("a", "", 0, true));
}

TEST(RegExOstrelTest, ReplaceFirstMatchWithGroups) {
    EXPECT_EQ(RegExOstrel::Replace("2024-07", "(\\d+)-(\\d+)", "\\2/\\1", 0, true), "07/2024");
    EXPECT_EQ(RegExOstrel::Replace("aaa", "a", "b", 0, true), "baa");
    // The start position limits the search, not the result: the text before it is kept.
    EXPECT_EQ(RegExOstrel::Replace("\u8868X\u8868X", "\u8868", "b", 1, true), "\u8868XbX");
    EXPECT_EQ(RegExOstrel::Replace("Left=12", "^left=(.*)$", "\\1", 0, false), "12");
    EXPECT_EQ(RegExOstrel::Replace("abc", "x", "y", 0, true), "abc");
    // A group that took no part in the match is replaced by nothing.
    EXPECT_EQ(RegExOstrel::Replace("ab", "(x)?b", "[\\1]", 0, true), "a[]");
    EXPECT_EQ(RegExOstrel::Replace("", "a", "b", 0, true), "");
    EXPECT_EQ(RegExOstrel::Replace("abc", "", "b", 0, true), "abc");
}

TEST(RegExOstrelTest, LoneMetacharactersAndBadPatternsAlert) {
    RecordingAlertSink sink;
    // A lone metacharacter alerts and returns the source unchanged, while a pattern that does not
    // compile alerts and returns an empty string.
    EXPECT_EQ(RegExOstrel::Replace("source", "$", "x", 0, true), "source");
    // Added after the first alert, so the same message appears once in English and once
    // translated.
    sink.translations["RegExOstrel.kAlert_Metacharacters"] = "localised";
    EXPECT_EQ(RegExOstrel::Replace("source", "\\b", "x", 0, true), "source");
    EXPECT_EQ(RegExOstrel::Replace("source", "(", "x", 0, true), "");
    EXPECT_FALSE(RegExOstrel::Mach("source", "[", 0, true));
    ASSERT_EQ(sink.messages.size(), 4u);
    EXPECT_EQ(sink.messages[0], "Metacharacters ^ $ \\b cannot be used alone.");
    EXPECT_EQ(sink.messages[1], "localised");
    EXPECT_EQ(sink.messages[2].rfind("RegEx error: \n", 0), 0u);
    EXPECT_EQ(sink.messages[3].rfind("RegEx error: \n", 0), 0u);
}

TEST(ForTextTest, ReplaceFastAllB) {
    EXPECT_EQ(forText::ReplaceFastAllB("", "", "x"), "");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // third stays.
    EXPECT_EQ(forText::ReplaceFastAllB("aaa", "aa", "b"), "ba");
    EXPECT_EQ(forText::ReplaceFastAllB("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(forText::ReplaceFastAllB("\u00C9", "\u00E9", "x"), "\u00C9"); // bytes, not letters
    // An empty search text changes nothing.
    EXPECT_EQ(forText::ReplaceFastAllB("abc", "", "x"), "abc");
}
