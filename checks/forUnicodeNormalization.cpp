/*
 * Passes both forms of normalisation straight on to the platform's own functions.
 */
#include "checks/forUnicodeNormalization.h"

namespace forUnicodeNormalization {

std::string toNFC(std::string_view s) { return UnicodeNormalization::ToNFC(s); }

std::string toNFC_Safety(std::string_view s) { return UnicodeNormalization::ToNFCSafe(s); }

} // namespace forUnicodeNormalization
