/*
 * Forwards bytes to the archive stream after dropping a set number from the front, and counts only
 * those forwarded. The optional CRC covers the dropped bytes as well.
 */
#include "streams/ZipBinaryStreamWriter.h"

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"

#include <zlib.h>

ZipBinaryStreamWriter::ZipBinaryStreamWriter(std::shared_ptr<BinaryStream> stream, int64_t drop)
    : binstream(std::move(stream)), discardLeadingBytes(drop) {
    if (!binstream)
        throw NilObjectException("archive stream");
}

void ZipBinaryStreamWriter::Write(std::string_view bytes) {
    if (calcCRC)
        crc_ = static_cast<int64_t>(::crc32_z(static_cast<uLong>(crc_ & 0xFFFFFFFF),
                                              reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    int64_t n = static_cast<int64_t>(bytes.size());
    if (discardLeadingBytes > 0) {
        // With 2 bytes to drop, a 1-byte piece is swallowed and leaves 1 to drop; a following
        // 5-byte piece then writes its last 4 and adds 4 to the count.
        if (discardLeadingBytes > n) {
            discardLeadingBytes -= n;
            return;
        }
        if (discardLeadingBytes < n)
            binstream->Write(bytes.substr(static_cast<size_t>(discardLeadingBytes)));
        written += n - discardLeadingBytes;
        discardLeadingBytes = 0;
        return;
    }
    binstream->Write(bytes);
    written += n;
}

// The header test applies only while both bytes are still to be dropped, so later pieces pass
// unchecked. The constant true keeps the compressor going.
bool ZipBinaryStreamWriter::WriteFromZLib(const uint8_t* data, uint32_t length, std::any&) {
    // zlib hands over its whole two-byte header in the first piece.
    if (written == 0 && discardLeadingBytes == 2 && (length < 2 || data[0] != 0x78 || data[1] != 0x9C))
        throw UnsupportedFormatException();
    Write(std::string_view(reinterpret_cast<const char*>(data), length));
    return true;
}
