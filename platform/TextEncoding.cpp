/*
 * Converts between UTF-8 text and the bytes of a fixed table of encodings, with ICU doing the work
 * through UTF-16. A TextEncoding value holds only three numbers; they select a table row, and the
 * row selects a converter cached for the thread. UTF-8 itself bypasses the converters and is only
 * checked or repaired as bytes. On the way out, text is prepared, encoded, then decoded again and
 * compared; on the way in, bytes are decoded once, either stopping at the first bad sequence or
 * replacing it. Code page 932 alone gets character and control-byte adjustments around ICU.
 */
#include "platform/TextEncoding.h"

#include "platform/Exceptions.h"
#include "platform/Utf8.h"

#include <array>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unordered_map>

namespace {

struct Codec {
    uint32_t base;
    uint32_t variant;
    uint32_t format;
    const char* icuName;
    const char* internetName;
    bool cp932; // Mac compatibility map and the control-code fix below apply
};

// ICU's "windows-932" is ibm-943_P15A-2003, named exactly so that no alias resolution
// (and no ambiguous-alias warning) is involved.
constexpr std::array<Codec, 7> kCodecs{{
    {TextEncoding::kBaseUnicode, 0, TextEncoding::kFormatUTF8, "UTF-8", "UTF-8", false},
    {TextEncoding::kBaseShiftJIS, 0, 0, "ibm-943_P15A-2003", "Shift_JIS", true},
    {TextEncoding::kBaseMacRoman, 0, 0, "macintosh", "macintosh", false},
    {TextEncoding::kBaseWindowsLatin1, 0, 0, "windows-1252", "windows-1252", false},
    {TextEncoding::kBaseDOSLatinUS, 0, 0, "ibm-437", "IBM437", false},
    {TextEncoding::kBaseEUCJP, 0, 0, "EUC-JP", "EUC-JP", false},
    {TextEncoding::kBaseISO2022JP, 0, 0, "ISO-2022-JP", "ISO-2022-JP", false},
}};

// The result refers to a row of the static table, so it stays valid and its address can serve as a
// cache key. All three numbers must match.
const Codec& CodecOf(uint32_t base, uint32_t variant, uint32_t format) {
    for (const Codec& codec : kCodecs) {
        if (codec.base == base && codec.variant == variant && codec.format == format) {
            return codec;
        }
    }
    throw InvalidArgumentException("unknown text encoding");
}

// Characters a Mac's Shift_JIS writes at the bytes where code page 932 has a twin.
constexpr std::array<std::pair<char16_t, char16_t>, 6> kMacToCP932{{
    {u'\u301C', u'\uFF5E'}, // WAVE DASH -> FULLWIDTH TILDE (81 60)
    {u'\u2016', u'\u2225'}, // DOUBLE VERTICAL LINE -> PARALLEL TO (81 61)
    {u'\u2212', u'\uFF0D'}, // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS (81 7C)
    {u'\u00A2', u'\uFFE0'}, // CENT SIGN (81 91)
    {u'\u00A3', u'\uFFE1'}, // POUND SIGN (81 92)
    {u'\u00AC', u'\uFFE2'}, // NOT SIGN (81 CA)
}};

// One UTF-16 unit replaces one unit, so the length and the index stay right. No mapped character
// is a surrogate, so half of a pair never matches.
void MapMacToCP932(icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        for (const auto& [mac, cp932] : kMacToCP932) {
            if (c == mac) {
                text.setCharAt(i, cp932);
                break;
            }
        }
    }
}

// ICU's table comes from IBM and swaps three control codes against Microsoft's identity
// mapping (U+001A <-> 7F, U+001C <-> 1A, U+007F <-> 1C). None of these bytes can be a
// trail byte in code page 932, so swapping them in the byte string is safe.
void ControlBytesFromICU(std::string& bytes) {
    // The three codes form a cycle, so each byte must take exactly one step: 7F becomes 1A, 1A
    // becomes 1C, 1C becomes 7F. Separate ifs in place of the else chain would move a 7F on to 1C
    // and then back to 7F.
    for (char& b : bytes) {
        if (b == '\x7F') {
            b = '\x1A';
        } else if (b == '\x1A') {
            b = '\x1C';
        } else if (b == '\x1C') {
            b = '\x7F';
        }
    }
}

// The inverse of ControlBytesFromICU, applied before decoding. An input byte 1A is handed over as
// 7F, which ICU's table decodes to U+001A, as code page 932 has it.
std::string ControlBytesToICU(std::string_view bytes) {
    std::string out(bytes);
    for (char& b : out) {
        if (b == '\x1A') {
            b = '\x7F';
        } else if (b == '\x1C') {
            b = '\x1A';
        } else if (b == '\x7F') {
            b = '\x1C';
        }
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// One open converter per encoding and thread, reset before every use.
UConverter* ConverterFor(const Codec& codec) {
    // Keyed by the address of the table row. The map owns the converters and closes them when the
    // thread ends; callers only borrow the pointer.
    thread_local std::unordered_map<const Codec*, std::unique_ptr<UConverter, ConverterCloser>> cache;
    auto& slot = cache[&codec];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(ucnv_open(codec.icuName, &status));
        if (U_FAILURE(status) || !slot) {
            slot.reset();
            throw RuntimeException(std::string("cannot open converter ") + codec.icuName + ": " +
                                   u_errorName(status));
        }
        status = U_ZERO_ERROR;
        // Set once, because nothing here changes the from-Unicode callback later. ICU's default
        // would write a substitute character instead of reporting the failure.
        ucnv_setFromUCallBack(slot.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFallback(slot.get(), false);
    }
    ucnv_reset(slot.get());
    return slot.get();
}

void ToUnicodeReplacing(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                        UConverterCallbackReason reason, UErrorCode* status) {
    // Higher reasons are notices that the converter is being reset, closed or cloned; there is no
    // bad input to replace then.
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    *status = U_ZERO_ERROR;
    // Clearing the status above tells ICU that the bad sequence has been dealt with, so conversion
    // goes on after it.
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Unicode to bytes with the converter's STOP callback; nullopt on any unmappable character.
std::optional<std::string> FromUnicode(const Codec& codec, const icu::UnicodeString& text) {
    UConverter* converter = ConverterFor(codec);
    // The macro adds room for ten more characters to cover shift sequences: 4 units at 2 bytes
    // each give (4 + 10) * 2 = 28 bytes. The string is cut to the real length afterwards.
    const int32_t capacity = UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(converter));
    std::string out(static_cast<size_t>(capacity), '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter, out.data(), capacity, text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(length));
    if (codec.cp932) {
        ControlBytesFromICU(out);
    }
    return out;
}

std::optional<icu::UnicodeString> ToUnicode(const Codec& codec, std::string_view input, bool lossy) {
    const std::string bytes = codec.cp932 ? ControlBytesToICU(input) : std::string(input);
    UConverter* converter = ConverterFor(codec);
    UErrorCode status = U_ZERO_ERROR;
    // The callback is chosen on every call, since strict and lossy decoding share the thread's
    // cached converter. Otherwise a strict decode after a lossy one would accept bad bytes.
    if (lossy) {
        ucnv_setToUCallBack(converter, ToUnicodeReplacing, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // Every byte yields at most two UTF-16 units, plus one for a flushed partial sequence.
    const int32_t capacity = static_cast<int32_t>(bytes.size()) * 2 + 2;
    icu::UnicodeString out;
    UChar* buffer = out.getBuffer(capacity);
    const int32_t length =
        ucnv_toUChars(converter, buffer, capacity, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // The string is unusable between getBuffer and releaseBuffer, so the release happens on
    // failure too, with length 0.
    out.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return out;
}

std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Strict encode of Unicode text: fails unless decoding the bytes gives the text back.
std::optional<std::string> EncodeExactly(const Codec& codec, const icu::UnicodeString& text) {
    // Catches characters that ICU drops without an error: "a" followed by U+200B encodes to the
    // single byte 61, which decodes to "a" and differs from the text.
    std::optional<std::string> bytes = FromUnicode(codec, text);
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<icu::UnicodeString> back = ToUnicode(codec, *bytes, false);
    // The text compared is the prepared one. A typed U+301C is already U+FF5E here and matches
    // what code page 932 decodes to; the unmapped text would not.
    if (!back || *back != text) {
        return std::nullopt;
    }
    return bytes;
}

// fromUTF8 turns malformed bytes into U+FFFD without reporting them, so callers validate or repair
// the text first.
icu::UnicodeString PreparedForEncoding(const Codec& codec, std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (codec.cp932) {
        MapMacToCP932(text);
    }
    return text;
}

} // namespace

// The constructor is private, so values come from these functions, from Get or from copies. Each
// triple here must have a row in kCodecs, or CodecOf throws when the value is used.
TextEncoding TextEncoding::UTF8() { return {kBaseUnicode, 0, kFormatUTF8}; }
TextEncoding TextEncoding::ShiftJIS() { return {kBaseShiftJIS, 0, 0}; }
TextEncoding TextEncoding::MacRoman() { return {kBaseMacRoman, 0, 0}; }
TextEncoding TextEncoding::WindowsLatin1() { return {kBaseWindowsLatin1, 0, 0}; }
TextEncoding TextEncoding::DOSLatinUS() { return {kBaseDOSLatinUS, 0, 0}; }
TextEncoding TextEncoding::EUCJP() { return {kBaseEUCJP, 0, 0}; }
TextEncoding TextEncoding::ISO2022JP() { return {kBaseISO2022JP, 0, 0}; }

std::optional<TextEncoding> TextEncoding::Get(uint32_t base, uint32_t variant, uint32_t format) {
    for (const Codec& codec : kCodecs) {
        if (codec.base == base && codec.variant == variant && codec.format == format) {
            return TextEncoding(base, variant, format);
        }
    }
    return std::nullopt;
}

std::string_view TextEncoding::InternetName() const { return CodecOf(mBase, mVariant, mFormat).internetName; }

std::optional<std::string> TextEncoding::Encode(std::string_view text) const {
    // Checked before any conversion, because malformed input would otherwise reach the encoder as
    // U+FFFD and no longer be recognisable as invalid.
    if (!Utf8::IsValid(text)) {
        return std::nullopt;
    }
    if (IsUnicode()) {
        return std::string(text);
    }
    const Codec& codec = CodecOf(mBase, mVariant, mFormat);
    return EncodeExactly(codec, PreparedForEncoding(codec, text));
}

std::string TextEncoding::EncodeOrUnderscore(std::string_view text) const {
    if (IsUnicode()) {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            const size_t length = Utf8::SequenceLength(text, i);
            // SequenceLength returns 1 both for ASCII and for a stray byte, so the byte value
            // decides. The bytes 61 FF C3 A9 give lengths 1, 1 and 2, and come out as "a_é".
            const bool wellFormed = length > 1 || static_cast<unsigned char>(text[i]) < 0x80;
            out.append(wellFormed ? text.substr(i, length) : std::string_view("_"));
            i += length;
        }
        return out;
    }
    // Encoding the whole text first keeps runs in a stateful encoding such as ISO-2022-JP
    // together, without shift sequences around each character.
    if (std::optional<std::string> whole = Encode(text)) {
        return *whole;
    }
    // Character by character: what fails alone is what cannot be written. A stateful
    // encoding gets its shift sequences around every character, which stays valid.
    const Codec& codec = CodecOf(mBase, mVariant, mFormat);
    const icu::UnicodeString prepared = PreparedForEncoding(codec, Utf8::Repair(text));
    std::string out;
    for (int32_t i = 0; i < prepared.length();) {
        // Steps by code point, so a surrogate pair is tried as one character: an emoji at index 0
        // moves on to index 2 and costs one "_", not two.
        const int32_t next = prepared.moveIndex32(i, 1);
        const icu::UnicodeString one(prepared, i, next - i);
        const std::optional<std::string> bytes = EncodeExactly(codec, one);
        out += bytes && !bytes->empty() ? *bytes : std::string("_");
        i = next;
    }
    return out;
}

// Strict: one bad sequence discards the whole result, so a caller never gets partly decoded text.
std::optional<std::string> TextEncoding::Decode(std::string_view bytes) const {
    if (IsUnicode()) {
        return Utf8::IsValid(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    const std::optional<icu::UnicodeString> text = ToUnicode(CodecOf(mBase, mVariant, mFormat), bytes, false);
    if (!text) {
        return std::nullopt;
    }
    return ToUtf8(*text);
}

std::string TextEncoding::DecodeLossy(std::string_view bytes) const {
    if (IsUnicode()) {
        return Utf8::Repair(bytes);
    }
    const std::optional<icu::UnicodeString> text = ToUnicode(CodecOf(mBase, mVariant, mFormat), bytes, true);
    return text ? ToUtf8(*text) : std::string();
}

// Goes through UTF-8, and either half can fail. Shift_JIS 82 A0 decodes to U+3042 and is written
// in EUC-JP as A4 A2.
std::optional<std::string> TextEncoding::Convert(std::string_view bytes, const TextEncoding& from,
                                                 const TextEncoding& to) {
    const std::optional<std::string> text = from.Decode(bytes);
    if (!text) {
        return std::nullopt;
    }
    return to.Encode(*text);
}

TextEncoding TextEncoding::GuessJapanese(std::string_view bytes) {
    // Plain ASCII and empty input are valid UTF-8 and end here, without opening a detector.
    if (Utf8::IsValid(bytes)) {
        return UTF8();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status)) {
        return ShiftJIS();
    }
    // The detector keeps a pointer to the bytes instead of a copy, so they must outlive it. Both
    // calls share one status: ICU does nothing once it holds a failure, so the single check below
    // covers both.
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status)) {
        return ShiftJIS();
    }
    // Matches come best first and belong to the detector, so they are not freed here. The first of
    // the three Japanese names wins, even when another charset, such as a Western one, ranks above
    // it.
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode nameStatus = U_ZERO_ERROR;
        const std::string_view name = ucsdet_getName(matches[i], &nameStatus);
        if (U_FAILURE(nameStatus)) {
            continue;
        }
        if (name == "Shift_JIS") {
            return ShiftJIS();
        }
        if (name == "EUC-JP") {
            return EUCJP();
        }
        if (name == "ISO-2022-JP") {
            return ISO2022JP();
        }
    }
    return ShiftJIS();
}
