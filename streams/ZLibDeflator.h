#pragma once

// Compresses what it is given and hands the output to its WriteProc as it comes. In zlib
// framing the output starts with the two header bytes and ends, after Finish, with the
// Adler-32; in raw framing it is bare deflate data, as a ZIP entry holds it.

#include "streams/IStreamWriter.h"
#include "streams/ZLibStream.h"

#include <string_view>

class ZLibDeflator : public ZLibStream, public IStreamWriter {
public:
    // level -1 is zlib's default (6), 0 to 9 as zlib defines them. Throws ZLibStreamException
    // with zlib's init result when zlib refuses (-2 for a level out of range), or code -1 when
    // zlib is missing.
    ZLibDeflator(WriteProc writer, int level, Framing framing = Framing::ZLib);
    ~ZLibDeflator() override;

    // A new stream with the same level and framing; the CRC is cleared and off.
    void Reset() override;

    // Compresses length bytes and hands all output that is ready to the writer. False when the
    // writer stopped the call (the input not yet consumed is dropped). Throws
    // ZLibStreamException: -2 on a zlib stream error, 101 when input was left over, 102 when
    // a finish did not end the stream. Exceptions of the writer pass through.
    bool Deflate(const uint8_t* data, uint32_t length, FlushCode flush, std::any& context);

    // Deflate without flushing; a writer's false only cuts the output short.
    void Write(const MemoryBlock& block);
    void Write(std::string_view bytes) override;
    // Ends the stream: the rest of the deflate data (and the Adler-32 in zlib framing).
    void Finish();

    int64_t LastError() const { return 0; }
    // From now on, CRC covers every uncompressed byte given to Deflate.
    void EnableCRCCalculation() { mCalcCRC = true; }
    int64_t CRC() const { return mCRC; }

private:
    bool mCalcCRC = false;
    uint32_t mCRC = 0;
    bool mInitialised = false;
};
