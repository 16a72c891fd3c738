#pragma once

// The sink one entry's data is written into: stored bytes directly, deflated bytes as the
// output callback of a deflater. It writes through to the archive stream at once (no
// buffering of its own), counts what reached the stream, keeps an optional CRC-32 of what
// it was given and can drop a number of leading bytes (the two header bytes of
// zlib-format output, whose first piece must then be 0x78 0x9C).

#include "streams/IStreamWriter.h"

#include <any>
#include <cstdint>
#include <memory>

class BinaryStream;

class ZipBinaryStreamWriter : public IStreamWriter {
public:
    ZipBinaryStreamWriter(std::shared_ptr<BinaryStream> stream, int64_t drop);

    void Write(std::string_view bytes) override;
    // The deflater's output callback; raises UnsupportedFormatException when two header
    // bytes are to be dropped and the first piece does not start with 0x78 0x9C.
    bool WriteFromZLib(const uint8_t* data, uint32_t length, std::any& context);

    int64_t BytesWritten() const { return written; }
    void EnableCRCCalculation() { calcCRC = true; }
    int64_t CRC() const { return crc_; }
    void Close() {}
    int64_t LastError() const { return 0; }
    int64_t ErrorValue() const { return LastError(); }

private:
    std::shared_ptr<BinaryStream> binstream;
    bool calcCRC = false;
    int64_t crc_ = 0;
    int64_t discardLeadingBytes;
    int64_t written = 0;
};
