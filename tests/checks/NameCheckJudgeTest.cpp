#include "checks/NameCheck.h"
#include "checks/forRegExMBSGeneral.h"
#include "checks/forUnicodeNormalization.h"
#include "platform/TextEncoding.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <unicode/unistr.h>

namespace {

struct JudgeRow {
    const char* what;
    std::string_view name;
    int64_t verdict;       // Judge of the name as it stands
    int64_t walkedVerdict; // Judge of its NFC-safe form, as the walk judges it
};

const JudgeRow kJudgeRows[] = {
    {"plain", "report.txt", 0, 0},
    {"empty", "", 0, 0},
    {"colon", "report:1.txt", 1, 1},
    {"yen sign", "a\u00A5b", 1, 1},
    {"backslash", "a\\b", 1, 1},
    {"double quote", "a\"b", 1, 1},
    {"slash, question mark, star, bar, angle brackets", "a/b?*|<>", 1, 1},
    {"wave dash typed on a Mac", "2024\u5E744\u6708\u301C6\u6708", 0, 0},
    {"fullwidth tilde", "\uFF5E", 0, 0},
    {"ASCII tilde", "~backup", 0, 0},
    {"circled one", "\u2460", 0, 0},
    {"hyou (0x5C trail byte is a separate test)", "\u8868.txt", 0, 0},
    {"IBM extension kanji", "\u9AD9\u6A4B", 0, 0},
    {"Mac minus sign", "a\u2212b", 0, 0},
    {"precomposed e acute has no Shift_JIS code", "r\u00E9sum\u00E9.txt", 2, 2},
    {"zero width space: Shift_JIS test comes first", "a\u200Bb", 2, 2},
    {"line separator", "a\u2028b", 2, 2},
    {"no-break space", "a\u00A0b", 2, 2},
    {"emoji", "\U0001F600.txt", 2, 2},
    {"decomposed name", "\u30C6\u3099\u30FC\u30BF.txt", 2, 0},
    {"not UTF-8 (Shift_JIS bytes)", "\x82\xA0.txt", 2, 2},
    {"not UTF-8, and its 0x5C byte reads as a backslash", "\x95\x5C.txt", 1, 1},
    {"not UTF-8 with a colon", "a:\xFF", 1, 1},
    {"tab survives Shift_JIS", "a\tb", 3, 3},
    {"delete survives Shift_JIS", "a\x7F", 3, 3},
    {"Angstrom sign: NFC turns it into U+00C5", "\u212B", 4, 4},
    {"CJK compatibility ideograph", "\uF929", 4, 4},
    {"Ohm sign has no Shift_JIS code", "1\u2126", 2, 2},
};

TEST(NameCheckJudgeTest, VerdictTable) {
    for (const JudgeRow& row : kJudgeRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(NameCheck::Judge(row.name), row.verdict);
        EXPECT_EQ(NameCheck::Judge(forUnicodeNormalization::toNFC_Safety(row.name)), row.walkedVerdict);
    }
}

// Printable ASCII takes a short way through Judge; it must agree with the patterns.
// The README lists Windows device names among what the checks do not report: its list and
// the verdicts must agree.
TEST(NameCheckJudgeTest, DeviceNamesPassAsTheReadmeSays) {
    const std::string readme = ReadFile(BRISVANE_SOURCE_DIR "/README.md");
    const size_t section = readme.find("## What the checks do not report");
    ASSERT_NE(section, std::string::npos);
    const std::string listed = readme.substr(section, readme.find("\n## ", section + 1) - section);
    EXPECT_NE(
        listed.find("CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with or\n  without an extension"),
        std::string::npos)
        << listed;
    for (const char* name : {"CON", "prn", "Aux.txt", "NUL.tar.gz", "COM1", "com9.log", "LPT1", "LPT9.txt"}) {
        EXPECT_EQ(NameCheck::Judge(name), 0) << name;
    }
}

TEST(NameCheckJudgeTest, PrintableASCIIAgreesWithThePatterns) {
    for (char c = 0x20; c <= 0x7E; ++c) {
        const std::string name = std::string("name") + c + ".txt";
        const bool forbidden = forRegExMBSGeneral::RegExMBS_Match(name, kForbiddenCharsPattern, false);
        EXPECT_EQ(NameCheck::Judge(name), forbidden ? 1 : 0) << name;
    }
}

bool HasTrail5C(const std::string& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            if (bytes[i + 1] == '\x5C') {
                return true;
            }
            ++i;
        }
    }
    return false;
}

// What the archive writer actually writes with a 0x5C second byte, against the class.
// The class was drawn up for code page 932's NEC rows; the writer picks the IBM rows for
// U+5046 and U+7821 (FA 78, FB 78) and reaches U+7E8A, U+72BE (FA 5C, FB 5C) and the
// private-use area (F0 5C ... F9 5C), which the class leaves out.
TEST(NameCheckJudgeTest, FiveCClassAgainstTheCodec) {
    const TextEncoding sjis = TextEncoding::ShiftJIS();
    std::set<UChar32> byCodec;
    for (UChar32 c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000) {
            continue;
        }
        std::string text;
        icu::UnicodeString(c).toUTF8String(text);
        if (const std::optional<std::string> bytes = sjis.Encode(text); bytes && HasTrail5C(*bytes)) {
            byCodec.insert(c);
        }
    }
    std::set<UChar32> byClass;
    const icu::UnicodeString members =
        icu::UnicodeString::fromUTF8(k5CCharsPattern.substr(1, k5CCharsPattern.size() - 2));
    for (int32_t i = 0; i < members.length(); i = members.moveIndex32(i, 1)) {
        byClass.insert(members.char32At(i));
    }
    ASSERT_EQ(byClass.size(), 40u);

    std::set<UChar32> onlyCodec;
    std::set<UChar32> onlyClass;
    for (UChar32 c : byCodec) {
        if (!byClass.count(c)) {
            onlyCodec.insert(c);
        }
    }
    for (UChar32 c : byClass) {
        if (!byCodec.count(c)) {
            onlyClass.insert(c);
        }
    }
    std::set<UChar32> expectedOnlyCodec{0x7E8A, 0x72BE};
    for (UChar32 pua = 0xE01C; pua <= 0xE6B8; pua += 0xBC) {
        expectedOnlyCodec.insert(pua);
    }
    EXPECT_EQ(onlyCodec, expectedOnlyCodec);
    EXPECT_EQ(onlyClass, (std::set<UChar32>{0x5046, 0x7821}));

    // The 0x5C test takes both: the class as given, and the codec's own bytes.
    for (std::set<UChar32> set : {byCodec, byClass}) {
        for (UChar32 c : set) {
            std::string name = "x";
            icu::UnicodeString(c).toUTF8String(name);
            EXPECT_TRUE(NameCheck::Has5CCharacter(name)) << std::hex << c;
        }
    }
    EXPECT_FALSE(NameCheck::Has5CCharacter("\u793A.txt"));
    EXPECT_FALSE(NameCheck::Has5CCharacter("a\\b"));     // a real backslash is verdict 1's business
    EXPECT_FALSE(NameCheck::Has5CCharacter("\x95\x5C")); // not UTF-8: no character at all
    EXPECT_FALSE(NameCheck::Has5CCharacter(""));
}

} // namespace
