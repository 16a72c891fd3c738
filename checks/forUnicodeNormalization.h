#pragma once

#include "platform/UnicodeNormalization.h"

#include <string>
#include <string_view>

// The characters that NFC replaces even on their own; toNFC_Safety leaves them alone.
inline constexpr std::string_view kNFCProtectedPattern = UnicodeNormalization::kNFCProtectedPattern;

namespace forUnicodeNormalization {

// The Unicode Normalization Form C of s.
std::string toNFC(std::string_view s);

// NFC with every character of kNFCProtectedPattern left as it was. Names are judged and
// shown in this form: names copied from a Mac arrive decomposed, and the protected
// characters have codes of their own in code page 932 that plain NFC would change.
std::string toNFC_Safety(std::string_view s);

} // namespace forUnicodeNormalization
