/*
 * Runs MarkRuns over a table of names and compares the text and the marked flag of the runs it
 * returns. ReplaceBadCharacters swaps a character for kMarkCharacter, while Mark5CCharacters keeps
 * it and only sets the flag. Both modes are expected to return decomposed kana in composed form.
 */
#include "checks/windows/NameMarking.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using NameMarking::Mode;

// Held as std::string so that the table can write kMark + kMark for a run of two marks.
const std::string kMark(NameMarking::kMarkCharacter);

TEST(NameMarkingTest, RunsForEachMode) {
    struct Case {
        const char* name;
        std::string input;
        Mode mode;
        std::vector<NameMarking::Run> expected;
    };
    const std::vector<Case> cases = {
        {"two forbidden characters",
         "a:b*c.txt",
         Mode::ReplaceBadCharacters,
         {{"a", false}, {kMark, true}, {"b", false}, {kMark, true}, {"c.txt", false}}},
        {"neighbours share one run",
         "x<>y",
         Mode::ReplaceBadCharacters,
         {{"x", false}, {kMark + kMark, true}, {"y", false}}},
        {"an emoji is one character",
         "x\U0001F600.txt",
         Mode::ReplaceBadCharacters,
         {{"x", false}, {kMark, true}, {".txt", false}}},
        {"invisible character",
         "a\u200Bb",
         Mode::ReplaceBadCharacters,
         {{"a", false}, {kMark, true}, {"b", false}}},
        {"clean name", "report 2024.pdf", Mode::ReplaceBadCharacters, {{"report 2024.pdf", false}}},
        {"decomposed name is shown composed",
         "\u30BD\u3099.txt",
         Mode::ReplaceBadCharacters,
         {{"\u30BE.txt", false}}},
        {"0x5C character kept and marked",
         "\u8868\u793A.txt",
         Mode::Mark5CCharacters,
         {{"\u8868", true}, {"\u793A.txt", false}}},
        {"decomposed ZO has no 0x5C character",
         "\u30BD\u3099.txt",
         Mode::Mark5CCharacters,
         {{"\u30BE.txt", false}}},
        {"several 0x5C characters",
         "\u30BD\u30D5\u30C8\u80FD\u529B",
         Mode::Mark5CCharacters,
         {{"\u30BD", true}, {"\u30D5\u30C8", false}, {"\u80FD", true}, {"\u529B", false}}},
        {"forbidden characters are not 0x5C marks", "a:b", Mode::Mark5CCharacters, {{"a:b", false}}},
        {"empty", "", Mode::ReplaceBadCharacters, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NameMarking::Run> runs = NameMarking::MarkRuns(c.input, c.mode);
        // The loop indexes both vectors with i, so a size mismatch has to stop the test here.
        ASSERT_EQ(runs.size(), c.expected.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.expected[i].text) << i;
            EXPECT_EQ(runs[i].marked, c.expected[i].marked) << i;
        }
    }
}

} // namespace
