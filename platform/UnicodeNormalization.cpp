#include "platform/UnicodeNormalization.h"

#include "platform/Exceptions.h"
#include "platform/Utf8.h"

#include <memory>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace UnicodeNormalization {

namespace {

const icu::Normalizer2& NFC() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        throw RuntimeException(std::string("ICU NFC data unavailable: ") + u_errorName(status));
    }
    return *nfc;
}

// The filtered normaliser composes only the runs of characters inside its set, so the set
// is everything except the protected characters. The complement must be taken before the
// set is frozen: a frozen set ignores complement() without a word.
class SafeNFC {
public:
    SafeNFC() {
        UErrorCode status = U_ZERO_ERROR;
        const auto pattern = icu::UnicodeString::fromUTF8(
            icu::StringPiece(kNFCProtectedPattern.data(), static_cast<int32_t>(kNFCProtectedPattern.size())));
        mOutside = std::make_unique<icu::UnicodeSet>(pattern, status);
        if (U_FAILURE(status)) {
            throw RuntimeException(std::string("protected character set: ") + u_errorName(status));
        }
        mOutside->complement();
        mOutside->freeze();
        mNormalizer = std::make_unique<icu::FilteredNormalizer2>(NFC(), *mOutside);
    }
    const icu::Normalizer2& Normalizer() const { return *mNormalizer; }

private:
    std::unique_ptr<icu::UnicodeSet> mOutside;
    std::unique_ptr<icu::FilteredNormalizer2> mNormalizer;
};

std::string Normalize(const icu::Normalizer2& normalizer, std::string_view text) {
    // ASCII never changes under normalisation; most names are ASCII.
    bool ascii = true;
    for (char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return std::string(text);
    }
    std::string repaired = Utf8::IsValid(text) ? std::string(text) : Utf8::Repair(text);
    const auto source = icu::UnicodeString::fromUTF8(repaired);
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) {
        return repaired;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        throw RuntimeException(std::string("normalisation failed: ") + u_errorName(status));
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace

std::string ToNFC(std::string_view text) { return Normalize(NFC(), text); }

std::string ToNFCSafe(std::string_view text) {
    static const SafeNFC safe; // thread-safe initialisation; const use afterwards is too
    return Normalize(safe.Normalizer(), text);
}

} // namespace UnicodeNormalization
