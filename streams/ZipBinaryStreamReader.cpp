/*
 * Serves three sources in sequence by using up each in turn: the strings are erased from the front
 * and the slice is counted down. Read limits the request and keeps the totals, then fetch gathers
 * the bytes.
 */
#include "streams/ZipBinaryStreamReader.h"

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"

#include <algorithm>

// leftToRead is declared before both strings, so their sizes are taken before they are moved from.
// A negative length counts as an empty slice.
ZipBinaryStreamReader::ZipBinaryStreamReader(std::shared_ptr<BinaryStream> stream, int64_t length,
                                             std::string prefix, std::string suffix)
    : leftToRead(static_cast<int64_t>(prefix.size()) + std::max<int64_t>(length, 0) +
                 static_cast<int64_t>(suffix.size())),
      prefixStr(std::move(prefix)), streamLen(std::max<int64_t>(length, 0)), suffixStr(std::move(suffix)),
      theStream(std::move(stream)) {}

std::string ZipBinaryStreamReader::Read(int64_t count) {
    int64_t n = count;
    // With 5 bytes left, Read(8) returns 5 and sets no error; the next Read(8) finds none left and
    // sets -39.
    if (leftToRead < count) {
        n = leftToRead;
        if (n == 0)
            errCode = -39;
    }
    if (n < 1)
        return {};
    leftToRead -= n;
    amountRead += n;
    try {
        return fetch(n);
    } catch (const RuntimeException&) {
        errCode = -1;
        return {};
    }
}

std::string ZipBinaryStreamReader::fetch(int64_t n) {
    std::string result;
    // n never exceeds what the three parts still hold, so the loop cannot reach an empty suffix
    // with bytes still wanted.
    while (n > 0) {
        if (!prefixStr.empty()) {
            size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(prefixStr.size()), n));
            result.append(prefixStr, 0, k);
            prefixStr.erase(0, k);
            n -= static_cast<int64_t>(k);
        } else if (streamLen > 0) {
            int64_t k = std::min(streamLen, n);
            n -= k;
            streamLen -= k;
            if (!theStream)
                throw NilObjectException("archive stream");
            // A stream that ends early gives a short result; the counts still advance.
            result += theStream->Read(k);
        } else {
            size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(suffixStr.size()), n));
            result.append(suffixStr, 0, k);
            suffixStr.erase(0, k);
            n -= static_cast<int64_t>(k);
        }
    }
    return result;
}
