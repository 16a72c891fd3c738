/*
 * Checks conversion between UTF-8 and legacy encodings, mostly with tables and byte strings
 * written as hex. Strict encoding and decoding give an empty optional when a character or byte
 * sequence cannot be converted, while the underscore and lossy forms put a substitute in its place
 * and carry on. Further tests cover lookup by numeric code, guessing the encoding of Japanese
 * bytes, and use from two threads. The last test sends the Shift_JIS result for nearly the whole
 * BMP to Python and compares the two.
 */
#include "platform/TextEncoding.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unicode/unistr.h>

namespace {

// Gives failure the text "none" and an empty result the text "", so a table row can tell the two
// apart. Bytes are separated by single spaces, as in "81 60".
std::string Hex(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return "none";
    }
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    // Read as unsigned char because a signed 0x81 would shift to a negative index into digits;
    // here 0x81 gives 8 and 1.
    for (unsigned char b : *bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string Utf8Of(char32_t c) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

struct EncodeRow {
    const char* what;
    const char* text;
    const char* strict;      // hex bytes, or "none"
    const char* underscored; // hex bytes of EncodeOrUnderscore
};

// The table the archive name encoder relies on: code page 932 with the Mac twins mapped.
const EncodeRow kShiftJISRows[] = {
    {"ascii", "abc.txt", "61 62 63 2E 74 78 74", "61 62 63 2E 74 78 74"},
    {"wave dash typed on a Mac", "\u301C", "81 60", "81 60"},
    {"fullwidth tilde", "\uFF5E", "81 60", "81 60"},
    {"circled one (NEC row 13)", "\u2460", "87 40", "87 40"},
    {"hyou, trail byte 5C", "\u8868", "95 5C", "95 5C"},
    {"minus, double bar, cent, pound, not", "\u2212\u2016\u00A2\u00A3\u00AC", "81 7C 81 61 81 91 81 92 81 CA",
     "81 7C 81 61 81 91 81 92 81 CA"},
    {"backslash and tilde are ASCII", "\\~", "5C 7E", "5C 7E"},
    {"yen sign has no code", "a\u00A5", "none", "61 5F"},
    {"precomposed e acute", "r\u00E9sum\u00E9", "none", "72 5F 73 75 6D 5F"},
    {"decomposed e acute", "e\u0301", "none", "65 5F"},
    {"zero width space is not dropped silently", "a\u200Bb", "none", "61 5F 62"},
    {"emoji", "x\U0001F600", "none", "78 5F"},
    {"replacement character", "\uFFFD", "none", "5F"},
    {"invalid UTF-8", "a\xFF", "none", "61 5F"},
    {"halfwidth katakana", "\uFF71", "B1", "B1"},
    {"IBM extension", "\u9AD9", "FB FC", "FB FC"},
    {"control codes as Windows has them", "\x1A\x1C\x7F", "1A 1C 7F", "1A 1C 7F"},
    {"empty", "", "", ""},
};

TEST(TextEncodingTest, ShiftJISEncodeTable) {
    const TextEncoding sjis = TextEncoding::ShiftJIS();
    for (const EncodeRow& row : kShiftJISRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Hex(sjis.Encode(row.text)), row.strict);
        EXPECT_EQ(Hex(sjis.EncodeOrUnderscore(row.text)), row.underscored);
    }
}

TEST(TextEncodingTest, ShiftJISDecode) {
    const TextEncoding sjis = TextEncoding::ShiftJIS();
    // Decoding is not the inverse of encoding for the Mac twins: U+301C and U+FF5E both encode to
    // 81 60, which decodes to U+FF5E alone.
    EXPECT_EQ(sjis.Decode("\x81\x60"), "\uFF5E");
    EXPECT_EQ(sjis.Decode("\x95\x5C.txt"), "\u8868.txt");
    EXPECT_EQ(sjis.Decode("\x1A\x1C\x7F"), "\x1A\x1C\x7F");
    EXPECT_EQ(sjis.Decode("\xB1"), "\uFF71");
    EXPECT_FALSE(sjis.Decode("a\x80").has_value());    // unassigned single byte
    EXPECT_FALSE(sjis.Decode("a\x81").has_value());    // lead byte cut off
    EXPECT_FALSE(sjis.Decode("\x81\x20").has_value()); // bad trail byte
    EXPECT_EQ(sjis.DecodeLossy("a\x80z"), "a\uFFFDz");
    EXPECT_EQ(sjis.DecodeLossy("a\x81"), "a\uFFFD");
}

TEST(TextEncodingTest, SingleByteEncodings) {
    EXPECT_EQ(Hex(TextEncoding::MacRoman().Encode("\u00E9\u2122")), "8E AA");
    EXPECT_EQ(TextEncoding::MacRoman().Decode("\x8E"), "\u00E9");
    EXPECT_EQ(Hex(TextEncoding::WindowsLatin1().Encode("\u20AC\u00E9")), "80 E9");
    EXPECT_EQ(Hex(TextEncoding::WindowsLatin1().Encode("\u03B1")), "none");
    EXPECT_EQ(Hex(TextEncoding::DOSLatinUS().Encode("\u00E9\u03B1")), "82 E0");
    EXPECT_EQ(TextEncoding::DOSLatinUS().Decode("\x82"), "\u00E9");
    // The literal is the euro sign followed by the digit 1; only the euro lacks a code, hence 5F
    // 31.
    EXPECT_EQ(Hex(TextEncoding::DOSLatinUS().EncodeOrUnderscore("\u20AC1")), "5F 31");
    // Windows Latin 1 bytes to DOS Latin US, the way an archive comment would travel.
    EXPECT_EQ(Hex(TextEncoding::Convert("\xE9", TextEncoding::WindowsLatin1(), TextEncoding::DOSLatinUS())),
              "82");
    // Byte 80 is the euro sign in Windows Latin 1. DOS Latin US has no euro, so the second half of
    // the conversion fails and the whole result is none.
    EXPECT_EQ(Hex(TextEncoding::Convert("\x80", TextEncoding::WindowsLatin1(), TextEncoding::DOSLatinUS())),
              "none");
}

TEST(TextEncodingTest, UTF8IsIdentityForValidText) {
    const TextEncoding utf8 = TextEncoding::UTF8();
    EXPECT_EQ(utf8.Encode("\u8868\U0001F600"), "\u8868\U0001F600");
    EXPECT_FALSE(utf8.Encode("a\xC3").has_value());
    // C3 needs a continuation byte and z is not one, so only C3 is replaced and z is kept.
    EXPECT_EQ(utf8.EncodeOrUnderscore("a\xC3z"), "a_z");
    EXPECT_EQ(utf8.Decode("\xE8\xA1\xA8"), "\u8868");
    EXPECT_FALSE(utf8.Decode("\xED\xA0\x80").has_value()); // a surrogate
    EXPECT_EQ(utf8.DecodeLossy("a\xFF"), "a\uFFFD");
}

TEST(TextEncodingTest, JapaneseMultiByteEncodings) {
    const std::string text = "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8";
    const std::optional<std::string> euc = TextEncoding::EUCJP().Encode(text);
    ASSERT_TRUE(euc.has_value());
    EXPECT_EQ(Hex(euc->substr(0, 2)), "C6 FC");
    EXPECT_EQ(TextEncoding::EUCJP().Decode(*euc), text);
    const std::optional<std::string> jis = TextEncoding::ISO2022JP().Encode(text);
    ASSERT_TRUE(jis.has_value());
    // ESC $ B is the escape sequence that switches ISO-2022-JP from ASCII to JIS X 0208, so it
    // must come before the first kanji.
    EXPECT_EQ(jis->substr(0, 3), "\x1B$B");
    EXPECT_EQ(TextEncoding::ISO2022JP().Decode(*jis), text);
}

TEST(TextEncodingTest, GetAndEquality) {
    EXPECT_EQ(TextEncoding::Get(0x0A01), TextEncoding::ShiftJIS());
    EXPECT_EQ(TextEncoding::Get(0x0100, 0, 2), TextEncoding::UTF8());
    EXPECT_EQ(TextEncoding::Get(0x0400), TextEncoding::DOSLatinUS());
    EXPECT_EQ(TextEncoding::Get(0x0500), TextEncoding::WindowsLatin1());
    EXPECT_EQ(TextEncoding::Get(0x0000), TextEncoding::MacRoman());
    // The base alone does not decide: the same 0x0A01 with a second argument of 1 gives no
    // encoding.
    EXPECT_FALSE(TextEncoding::Get(0x0A01, 1).has_value());
    EXPECT_FALSE(TextEncoding::Get(0x7777).has_value());
    EXPECT_NE(TextEncoding::ShiftJIS(), TextEncoding::UTF8());
    EXPECT_EQ(TextEncoding(), TextEncoding::UTF8());
    EXPECT_TRUE(TextEncoding::UTF8().IsUnicode());
    EXPECT_EQ(TextEncoding::ShiftJIS().Base(), 0x0A01u);
    EXPECT_EQ(TextEncoding::ShiftJIS().InternetName(), "Shift_JIS");
    EXPECT_EQ(TextEncoding::DOSLatinUS().InternetName(), "IBM437");
}

TEST(TextEncodingTest, JapaneseGuess) {
    const std::string sentence =
        "\u3053\u308C\u306F\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\u30D5\u30A1\u30A4\u30EB"
        "\u540D\u3092\u8ABF\u3079\u3066\u3001\u6587\u5B57\u30B3\u30FC\u30C9\u3092\u63A8\u6E2C\u3057\u307E"
        "\u3059\u3002";
    EXPECT_EQ(TextEncoding::GuessJapanese("plain ascii"), TextEncoding::UTF8());
    EXPECT_EQ(TextEncoding::GuessJapanese(sentence), TextEncoding::UTF8());
    EXPECT_EQ(TextEncoding::GuessJapanese(*TextEncoding::ShiftJIS().Encode(sentence)),
              TextEncoding::ShiftJIS());
    EXPECT_EQ(TextEncoding::GuessJapanese(*TextEncoding::EUCJP().Encode(sentence)), TextEncoding::EUCJP());
    // Bytes that are not valid UTF-8, Shift_JIS or EUC-JP still get an answer, Shift_JIS, instead
    // of a failure.
    EXPECT_EQ(TextEncoding::GuessJapanese("\xFF\xFE\xFD"), TextEncoding::ShiftJIS());
}

// Converters are per thread: two threads converting at once must both get exact results.
TEST(TextEncodingTest, ConcurrentUse) {
    // The thread reports through the flag instead of an EXPECT, and stops at its first wrong
    // result. The flag turns true only after all 2000 rounds.
    auto work = [](bool* ok) {
        const TextEncoding sjis = TextEncoding::ShiftJIS();
        for (int i = 0; i < 2000; ++i) {
            const std::optional<std::string> bytes = sjis.Encode("\u301C\u8868\u2460");
            if (!bytes || *bytes != "\x81\x60\x95\x5C\x87\x40" ||
                sjis.Decode(*bytes) != "\uFF5E\u8868\u2460") {
                *ok = false;
                return;
            }
        }
        *ok = true;
    };
    bool ok1 = false;
    bool ok2 = false;
    std::thread t1(work, &ok1);
    std::thread t2(work, &ok2);
    // The flags may be read only after both joins, which order the threads' writes before the
    // reads below.
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// Every BMP code point against Python's cp932 codec, which reads names the way Windows
// does: what we encode must decode to the same character there, and what we refuse must
// have no code there either. Python picks the NEC rows (ED/EE) for characters that also
// sit in the IBM rows (FA-FC) where we, like Windows, pick the IBM rows; both decode the
// same. Python also knows 0x80, 0xA0 and 0xFD-0xFF, which the ICU table leaves out.
TEST(TextEncodingTest, ShiftJISAgreesWithPythonCP932) {
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    const TextEncoding sjis = TextEncoding::ShiftJIS();
    std::string table;
    for (char32_t c = 0; c < 0x10000; ++c) {
        // Surrogates are not characters and have no UTF-8 form.
        if (c >= 0xD800 && c < 0xE000) {
            continue;
        }
        // These encode to the code of another character, such as U+301C to 81 60, so Python would
        // decode them to that other one and report a mismatch.
        if (c == 0x301C || c == 0x2016 || c == 0x2212 || c == 0x00A2 || c == 0x00A3 || c == 0x00AC) {
            continue; // the Mac twins, checked in the table above
        }
        std::string ours = Hex(sjis.Encode(Utf8Of(c)));
        // Python splits each line at white space, so the bytes must form one word, as in "8868
        // 955C" for U+8868.
        ours.erase(std::remove(ours.begin(), ours.end(), ' '), ours.end());
        std::ostringstream line;
        line << std::hex << static_cast<uint32_t>(c) << ' ' << (ours == "none" ? "-" : ours) << '\n';
        table += line.str();
    }
    const CommandResult py = RunCommand(
        {"python3", "-c",
         "import sys\n"
         "extra={0x80,0xF8F0,0xF8F1,0xF8F2,0xF8F3}\n"
         "n=0\n"
         "for line in sys.stdin:\n"
         "  c,h=line.split(); c=int(c,16); n+=1\n"
         "  if h=='-':\n"
         "    try: b=chr(c).encode('cp932')\n"
         "    except UnicodeEncodeError: continue\n"
         "    if c not in extra: print('U+%04X refused, cp932 has %s' % (c, b.hex()))\n"
         "  elif bytes.fromhex(h).decode('cp932',errors='replace')!=chr(c): print('U+%04X -> %s' % (c, h))\n"
         "print('compared', n)\n"},
        table);
    ASSERT_EQ(py.exitCode, 0) << py.output;
    // 65536 code points less 2048 surrogates and 6 twins leave 63482. Each disagreement prints a
    // line of its own before the total, so this exact text also proves that there were none.
    EXPECT_EQ(py.output, "compared 63482\n");
}

} // namespace
