#include "platform/UnicodeNormalization.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

using UnicodeNormalization::ToNFC;
using UnicodeNormalization::ToNFCSafe;

TEST(UnicodeNormalizationTest, ComposesDecomposedNames) {
    const std::string nfd = "\u30C6\u3099\u30FC\u30BF.txt"; // the dakuten as a combining mark
    EXPECT_EQ(ToNFC(nfd), "\u30C7\u30FC\u30BF.txt");
    EXPECT_EQ(ToNFCSafe(nfd), "\u30C7\u30FC\u30BF.txt");
    EXPECT_EQ(ToNFC("re\u0301sume\u0301"), "r\u00E9sum\u00E9");
    EXPECT_EQ(ToNFC(""), "");
    EXPECT_EQ(ToNFCSafe(""), "");
    EXPECT_EQ(ToNFC("a\xFF"), "a\uFFFD");
    EXPECT_EQ(ToNFCSafe("a\xFF"), "a\uFFFD");
}

TEST(UnicodeNormalizationTest, SafeFormKeepsProtectedCharacters) {
    EXPECT_EQ(ToNFC("\u212B"), "\u00C5");     // Ångström sign
    EXPECT_EQ(ToNFCSafe("\u212B"), "\u212B"); // stays: code page 932 has it at 81 F0
    EXPECT_EQ(ToNFC("\uF929"), "\u6717");
    EXPECT_EQ(ToNFCSafe("\uF929"), "\uF929");
    EXPECT_EQ(ToNFC("\uFA11"), "\uFA11"); // a unified ideograph in that block: no mapping at all
    // Around a protected character the rest is still composed.
    EXPECT_EQ(ToNFCSafe("e\u0301\u2126o\u0308"), "\u00E9\u2126\u00F6");
}

// Eleven and more distinct protected characters, one followed by a digit: a numbered
// placeholder scheme would read "1" + "0" as index 10 here.
TEST(UnicodeNormalizationTest, ManyProtectedCharactersStayInPlace) {
    std::string text = "x";
    for (char16_t c = 0xF900; c <= 0xF90B; ++c) {
        icu::UnicodeString(c).toUTF8String(text);
        if (c == 0xF901) {
            text += "0";
        }
    }
    text += "ka\u3099";
    const std::string expected =
        text.substr(0, text.size() - 5) + "ka\u3099"; // no composition for Latin k + dakuten
    EXPECT_EQ(ToNFCSafe(text), expected);
    EXPECT_EQ(ToNFCSafe("\uF901\uF902\u304B\u3099"), "\uF901\uF902\u304C");
}

// The protected set is exactly the characters that NFC replaces on their own.
TEST(UnicodeNormalizationTest, ProtectedSetIsNfcQuickCheckNo) {
    EXPECT_EQ(UnicodeNormalization::kNFCProtectedPattern.size(), 796u);
    UErrorCode status = U_ZERO_ERROR;
    const auto pattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(UnicodeNormalization::kNFCProtectedPattern.data(),
                         static_cast<int32_t>(UnicodeNormalization::kNFCProtectedPattern.size())));
    const icu::UnicodeSet set(pattern, status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(set.size(), 1120);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    int changed = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c < 0xE000) {
            continue;
        }
        const icu::UnicodeString one(c);
        const bool changes = nfc->normalize(one, status) != one;
        EXPECT_EQ(changes, static_cast<bool>(set.contains(c))) << std::hex << c;
        changed += changes ? 1 : 0;
    }
    EXPECT_EQ(changed, 1120);
}
