#pragma once

// Decompresses deflate data, in zlib or raw framing, in one of two modes:
// - push: Inflate hands the output to the WriteProc in pieces of at most kBufferSize bytes;
// - pull: Read fetches compressed input from a Readable as it needs it.
//
// In pull mode the stream counts as finished when zlib reports its end: after the Adler-32 in
// zlib framing, straight after the final deflate block in raw framing. Data that stops before
// that is never finished. Damaged data sets both IsFinished and HadDataError; Read does not
// throw for it.

#include "platform/Readable.h"
#include "streams/IStreamReader.h"
#include "streams/ZLibStream.h"

#include <memory>
#include <string>

class ZLibInflator : public ZLibStream, public IStreamReader {
public:
    static constexpr uint32_t kDefaultChunk = 4096;

    // Push mode. Throws ZLibStreamException with zlib's init result when zlib refuses, or
    // code -1 when zlib is missing.
    explicit ZLibInflator(WriteProc writer, Framing framing = Framing::ZLib);
    // Pull mode over reader, which the inflater keeps alive.
    explicit ZLibInflator(std::shared_ptr<Readable> reader, Framing framing = Framing::ZLib);
    ~ZLibInflator() override;

    // A new stream with the same framing; flags and CRC cleared, pending input dropped.
    void Reset() override;

    // Push mode: decompresses length bytes. consumed is the number of input bytes used,
    // finished whether the end of the stream was reached. True unless the writer stopped the
    // call or the data is damaged, needs a dictionary or zlib ran out of memory.
    bool Inflate(const uint8_t* data, uint32_t length, uint32_t& consumed, bool& finished, std::any& context);

    // Pull mode: fills buffer with up to length decompressed bytes, fetching compressed input
    // chunk bytes at a time (0: kDefaultChunk); returns the count delivered.
    uint32_t Read(uint8_t* buffer, uint32_t length, uint32_t chunk = 0);
    // Up to count decompressed bytes; "" when there are none.
    std::string Read(int64_t count) override;

    int64_t LastError() const { return mDataError ? -1 : 0; }
    // Compressed bytes consumed so far (low 32 bits).
    uint32_t TotalIn() const { return static_cast<uint32_t>(mStream.total_in); }
    bool IsFinished() const { return mFinished; }
    bool HadDataError() const { return mDataError; }
    // From now on, CRC covers every byte that pull-mode Read delivers.
    void EnableCRCCalculation() { mCalcCRC = true; }
    int64_t CRC() const { return mCRC; }

private:
    std::shared_ptr<Readable> mReader;
    std::string mInput; // the current input chunk of pull mode, which zlib reads from
    bool mFinished = false;
    bool mCalcCRC = false;
    uint32_t mCRC = 0;
    bool mDataError = false;
    bool mInitialised = false;
};
