/*
 * Checks UTF-8 validation, code point counting, repair and byte offsets against good and broken
 * texts. Malformed input counts byte by byte, and repair leaves that count unchanged.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Row {
    const char* what;
    std::string_view text;
    bool valid;
    size_t codePoints;
    std::string_view repaired;
};

// A sequence that is cut short or not allowed is not taken as a unit: E8 A1 after an a gives two
// bad bytes, so the count is 3.
const Utf8Row kRows[] = {
    {"empty", "", true, 0, ""},
    {"ascii", "abc", true, 3, "abc"},
    {"two, three and four bytes", "\u00E9\u8868\U0001F600", true, 3, "\u00E9\u8868\U0001F600"},
    {"stray continuation byte",
     "a\x80"
     "b",
     false, 3,
     "a\uFFFD"
     "b"},
    {"lead byte cut short", "a\xE8\xA1", false, 3, "a\uFFFD\uFFFD"},
    {"overlong slash", "\xC0\xAF", false, 2, "\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", false, 3, "\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xED\xA0\x80", false, 3, "\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 4, "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"Shift_JIS bytes", "\x95\x5C", false, 2, "\uFFFD\\"},
};

TEST(Utf8Test, ValidityCountAndRepair) {
    for (const Utf8Row& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Utf8::IsValid(row.text), row.valid);
        EXPECT_EQ(Utf8::CodePointCount(row.text), row.codePoints);
        EXPECT_EQ(Utf8::Repair(row.text), row.repaired);
        EXPECT_TRUE(Utf8::IsValid(Utf8::Repair(row.text)));
        // Repair keeps the count: one replacement per bad byte.
        EXPECT_EQ(Utf8::CodePointCount(Utf8::Repair(row.text)), row.codePoints);
    }
}

TEST(Utf8Test, ByteOffsetOfCodePoint) {
    const std::string_view text = "a\u00E9\U0001F600b";
    // The characters take 1, 2, 4 and 1 bytes, so they start at 0, 1, 3 and 7, and the text ends
    // at 8.
    EXPECT_EQ(Utf8::ByteOffset(text, 0), 0u);
    EXPECT_EQ(Utf8::ByteOffset(text, 1), 1u);
    EXPECT_EQ(Utf8::ByteOffset(text, 2), 3u);
    EXPECT_EQ(Utf8::ByteOffset(text, 3), 7u);
    EXPECT_EQ(Utf8::ByteOffset(text, 4), 8u);
    // An index past the end gives the length of the text.
    EXPECT_EQ(Utf8::ByteOffset(text, 99), 8u);
    EXPECT_EQ(Utf8::ByteOffset("\xFF\xFE", 1), 1u);
}

} // namespace
