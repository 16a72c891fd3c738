/*
 * Compares and searches UTF-8 text by turning it into UTF-16, applying ICU's locale-independent
 * full case folding and working on the folded copies.
 */
#include "platform/TextCompare.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace TextCompare {

namespace {
icu::UnicodeString FoldedUnicode(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return s;
}
} // namespace

std::string Folded(std::string_view text) {
    std::string out;
    FoldedUnicode(text).toUTF8String(out);
    return out;
}

bool EqualsCaseless(std::string_view a, std::string_view b) { return FoldedUnicode(a) == FoldedUnicode(b); }

int CompareCaseless(std::string_view a, std::string_view b) {
    // Plain UTF-16 unit order would put U+1F600, stored as D83D DE00, before U+FF5E; code point
    // order puts it after.
    return FoldedUnicode(a).compareCodePointOrder(FoldedUnicode(b));
}

bool ContainsCaseless(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    return FoldedUnicode(haystack).indexOf(FoldedUnicode(needle)) >= 0;
}

} // namespace TextCompare
