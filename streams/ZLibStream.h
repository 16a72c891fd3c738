#pragma once

// The common part of the deflater and the inflater: one zlib stream record, the output
// buffer of the push operations and the consumer of that output. Also the process-wide
// zlib helpers: the availability test, the version text and CRC-32.
//
// Output reaches the WriteProc in pieces of at most kBufferSize bytes; a piece is valid only
// during the call (the next pass overwrites it). The context is the caller's own value,
// passed on untouched. Returning false stops the current Deflate or Inflate call.

#include "platform/MemoryBlock.h"

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

class ZLibStream {
public:
    using WriteProc = std::function<bool(const uint8_t* data, uint32_t length, std::any& context)>;

    // The flush values handed to zlib unchanged.
    enum class FlushCode : int { NoFlush = Z_NO_FLUSH, SyncFlush = Z_SYNC_FLUSH, Finish = Z_FINISH };

    // ZLib: a two-byte header and an Adler-32 trailer around the deflate data.
    // Raw: bare deflate data, as a ZIP entry holds it.
    enum class Framing { ZLib, Raw };

    static constexpr uint32_t kBufferSize = 65536;

    virtual ~ZLibStream() = default;
    ZLibStream(const ZLibStream&) = delete;
    ZLibStream& operator=(const ZLibStream&) = delete;

    // zlib's text for the stream's last error; "" when it has none.
    virtual std::string Message() const;
    virtual void Reset();

    // "" when zlib is missing.
    static std::string Version();
    // The running CRC-32 continued over length bytes (start with 0). Throws
    // ZLibStreamException code -1 when zlib is missing.
    static uint32_t CRC32(uint32_t crc, const uint8_t* data, uint32_t length);
    static uint32_t CRC32(const MemoryBlock& block);
    // The CRC-32 of two pieces one after the other, from the CRC of each and the second's
    // length: pieces checksummed apart (on different threads) join without a second pass.
    static uint32_t CRC32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

    // Whether zlib can be used. The test runs once per process; a missing library writes one
    // debug line, and every call with raise set throws ZLibStreamException code -1.
    static bool IsZLibAvailable(bool raise);

    // For tests only: forgets the result of the availability test and makes the next test run
    // probe instead of the built-in check (an empty probe restores the built-in one).
    static void SetAvailabilityProbeForTesting(std::function<bool()> probe);

protected:
    ZLibStream();
    explicit ZLibStream(WriteProc writer);

    static int WindowBits(Framing framing) { return framing == Framing::Raw ? -MAX_WBITS : MAX_WBITS; }

    z_stream mStream{};
    // Push mode: the output buffer. Pull mode: empty.
    std::vector<uint8_t> mBuffer;
    WriteProc mWriter;
};
