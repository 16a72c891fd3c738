#pragma once

// The framework's text encoding: a small value naming an encoding by the Mac base code,
// variant and format the framework uses, with strict and lossy conversions between UTF-8
// text and the encoding's bytes.
//
// Shift_JIS (base 0x0A01) is Windows code page 932, because Windows decodes archive names
// with it. Before encoding, the characters that a Mac's Shift_JIS puts at the same bytes
// as code page 932 are mapped to their code page 932 twins (U+301C WAVE DASH becomes
// U+FF5E and is written as 81 60, which Windows shows as "～"), so names typed on a Mac
// stay archivable. Decoding returns code page 932's own characters.
//
// Conversions are strict: a character without a mapping fails the whole conversion,
// never becomes a substitute byte. ICU drops some characters without a word (U+200B and
// other default-ignorables), so every strict encode also converts back and compares.
//
// Converters are kept per thread: ICU converters must not be shared between threads, and
// the archive worker encodes while the main thread judges names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TextEncoding {
public:
    static constexpr uint32_t kBaseMacRoman = 0x0000;
    static constexpr uint32_t kBaseUnicode = 0x0100;
    static constexpr uint32_t kBaseDOSLatinUS = 0x0400;
    static constexpr uint32_t kBaseWindowsLatin1 = 0x0500;
    static constexpr uint32_t kBaseISO2022JP = 0x0820;
    static constexpr uint32_t kBaseEUCJP = 0x0920;
    static constexpr uint32_t kBaseShiftJIS = 0x0A01;
    static constexpr uint32_t kFormatUTF8 = 2;

    TextEncoding() : TextEncoding(UTF8()) {}

    static TextEncoding UTF8();
    static TextEncoding ShiftJIS();
    static TextEncoding MacRoman();
    static TextEncoding WindowsLatin1();
    static TextEncoding DOSLatinUS();
    static TextEncoding EUCJP();
    static TextEncoding ISO2022JP();

    // The framework's GetTextEncoding: nullopt for an encoding this platform lacks. UTF-8
    // is base 0x0100 with format 2; every other encoding here has variant 0 and format 0.
    static std::optional<TextEncoding> Get(uint32_t base, uint32_t variant = 0, uint32_t format = 0);

    // The framework's Japanese encoding guess for bytes of unknown origin: valid UTF-8 is
    // UTF-8; otherwise the best of Shift_JIS, EUC-JP and ISO-2022-JP by ICU's detector,
    // Shift_JIS when it recognises none of them.
    static TextEncoding GuessJapanese(std::string_view bytes);

    uint32_t Base() const { return mBase; }
    uint32_t Variant() const { return mVariant; }
    uint32_t Format() const { return mFormat; }
    bool IsUnicode() const { return mBase == kBaseUnicode; }
    // "UTF-8", "Shift_JIS", "macintosh", "windows-1252", "IBM437", "EUC-JP", "ISO-2022-JP".
    std::string_view InternetName() const;

    bool operator==(const TextEncoding& other) const = default;

    // UTF-8 text to bytes of this encoding. nullopt when the text is not valid UTF-8 or a
    // character cannot be encoded exactly.
    std::optional<std::string> Encode(std::string_view text) const;
    // As Encode, with each character that cannot be encoded written as "_" (each invalid
    // UTF-8 byte counts as one such character). Never fails.
    std::string EncodeOrUnderscore(std::string_view text) const;

    // Bytes of this encoding to UTF-8 text. nullopt when a byte sequence is invalid or
    // unassigned.
    std::optional<std::string> Decode(std::string_view bytes) const;
    // As Decode, with U+FFFD for each invalid or unassigned sequence. Never fails.
    std::string DecodeLossy(std::string_view bytes) const;

    // The framework's ConvertEncoding between two byte encodings, strictly.
    static std::optional<std::string> Convert(std::string_view bytes, const TextEncoding& from,
                                              const TextEncoding& to);

private:
    TextEncoding(uint32_t base, uint32_t variant, uint32_t format)
        : mBase(base), mVariant(variant), mFormat(format) {}

    uint32_t mBase;
    uint32_t mVariant;
    uint32_t mFormat;
};
