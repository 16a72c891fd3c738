#pragma once

// Unicode normalisation of names. Names copied from a Mac are often decomposed (NFD);
// Windows and code page 932 expect composed text, so names are judged and encoded in NFC.
// Plain NFC also replaces some characters that stand on their own (the CJK compatibility
// ideographs, the Ohm and Ångström signs, ...), which code page 932 holds under codes of
// their own: the "safe" form leaves exactly those characters as they are.

#include <string>
#include <string_view>

namespace UnicodeNormalization {

// The characters that NFC replaces even when they stand alone (NFC_Quick_Check = No),
// 1,120 code points, as a bracket expression that both PCRE2 and ICU's UnicodeSet read.
inline constexpr std::string_view kNFCProtectedPattern =
    R"([\x{0340}\x{0341}\x{0343}\x{0344}\x{0374}\x{037E}\x{0387}\x{0958}-\x{095F}\x{09DC}\x{09DD})"
    R"(\x{09DF}\x{0A33}\x{0A36}\x{0A59}-\x{0A5B}\x{0A5E}\x{0B5C}\x{0B5D}\x{0F43}\x{0F4D}\x{0F52})"
    R"(\x{0F57}\x{0F5C}\x{0F69}\x{0F73}\x{0F75}\x{0F76}\x{0F78}\x{0F81}\x{0F93}\x{0F9D}\x{0FA2})"
    R"(\x{0FA7}\x{0FAC}\x{0FB9}\x{1F71}\x{1F73}\x{1F75}\x{1F77}\x{1F79}\x{1F7B}\x{1F7D}\x{1FBB})"
    R"(\x{1FBE}\x{1FC9}\x{1FCB}\x{1FD3}\x{1FDB}\x{1FE3}\x{1FEB}\x{1FEE}\x{1FEF}\x{1FF9}\x{1FFB})"
    R"(\x{1FFD}\x{2000}\x{2001}\x{2126}\x{212A}\x{212B}\x{2329}\x{232A}\x{2ADC}\x{F900}-\x{FA0D})"
    R"(\x{FA10}\x{FA12}\x{FA15}-\x{FA1E}\x{FA20}\x{FA22}\x{FA25}\x{FA26}\x{FA2A}-\x{FA6D})"
    R"(\x{FA70}-\x{FAD9}\x{FB1D}\x{FB1F}\x{FB2A}-\x{FB36}\x{FB38}-\x{FB3C}\x{FB3E}\x{FB40})"
    R"(\x{FB41}\x{FB43}\x{FB44}\x{FB46}-\x{FB4E}\x{1D15E}-\x{1D164}\x{1D1BB}-\x{1D1C0})"
    R"(\x{2F800}-\x{2FA1D}])";

// Invalid UTF-8 bytes become U+FFFD first (Utf8::Repair), in both functions.
std::string ToNFC(std::string_view text);

// NFC everywhere except the characters of kNFCProtectedPattern, which stay as they are;
// the text around them is composed as if they were not there.
std::string ToNFCSafe(std::string_view text);

} // namespace UnicodeNormalization
