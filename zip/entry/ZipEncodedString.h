#pragma once

// Bytes as an archive stores them (a name, a comment, a Mac file name), tagged with the
// encoding they are in. Kept apart from UTF-8 text on purpose: comparisons, look-ups and
// records work on the bytes, and text is made from them only through Text().

#include "platform/TextEncoding.h"

#include <cstddef>
#include <string>
#include <utility>

class ZipEncodedString {
public:
    ZipEncodedString() = default;
    ZipEncodedString(std::string bytes, TextEncoding encoding)
        : mBytes(std::move(bytes)), mEncoding(encoding) {}

    const std::string& Bytes() const { return mBytes; }
    const TextEncoding& Encoding() const { return mEncoding; }
    size_t Size() const { return mBytes.size(); }
    bool Empty() const { return mBytes.empty(); }

    // The bytes read in their encoding as UTF-8 text; a sequence the encoding does not
    // define becomes U+FFFD.
    std::string Text() const { return mEncoding.DecodeLossy(mBytes); }

    bool operator==(const ZipEncodedString& other) const = default;

private:
    std::string mBytes;
    TextEncoding mEncoding;
};
