/*
 * Feeds input to zlib's deflate and passes each filled part of the shared output buffer to the
 * writer. Write and Finish both go through Deflate, with no flush and with the finishing flush
 * respectively. Output may lag behind input because zlib holds data back, so the stream is
 * complete only after Finish.
 */
#include "streams/ZLibDeflator.h"

#include "platform/Exceptions.h"
#include "streams/ZLibStreamException.h"

#include <algorithm>

namespace {

// Larger inputs go to zlib in pieces: its counts are 32 bits wide.
constexpr size_t kMaxPiece = 0x40000000;

} // namespace

ZLibDeflator::ZLibDeflator(WriteProc writer, int level, Framing framing) : ZLibStream(std::move(writer)) {
    const int result = deflateInit2(&mStream, level, Z_DEFLATED, WindowBits(framing), 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        throw ZLibStreamException(this, result);
    mInitialised = true;
}

ZLibDeflator::~ZLibDeflator() {
    if (mInitialised)
        deflateEnd(&mStream);
}

void ZLibDeflator::Reset() {
    deflateReset(&mStream);
    ZLibStream::Reset();
    mCRC = 0;
    mCalcCRC = false;
}

// An empty writer is accepted at construction and raises NilObjectException here, before the CRC
// or the stream changes.
bool ZLibDeflator::Deflate(const uint8_t* data, uint32_t length, FlushCode flush, std::any& context) {
    if (!mWriter)
        throw NilObjectException("ZLibDeflator has no writer");
    if (mCalcCRC && length > 0)
        mCRC = static_cast<uint32_t>(crc32(mCRC, data, length));
    mStream.next_in = const_cast<Bytef*>(data);
    mStream.avail_in = length;
    int result = Z_OK;
    // With 150000 bytes of output waiting, the passes deliver 65536, 65536 and 18928; the last
    // leaves room in the buffer, which shows that zlib has nothing more to hand over.
    do {
        mStream.next_out = mBuffer.data();
        mStream.avail_out = kBufferSize;
        result = deflate(&mStream, static_cast<int>(flush));
        if (result == Z_STREAM_ERROR)
            throw ZLibStreamException(this, -2);
        const uint32_t produced = kBufferSize - mStream.avail_out;
        if (produced != 0 && !mWriter(mBuffer.data(), produced, context))
            return false;
        // A full buffer means zlib may hold more output. Z_BUF_ERROR (no progress possible)
        // ends the loop harmlessly.
    } while (mStream.avail_out == 0);
    if (mStream.avail_in != 0)
        throw ZLibStreamException(this, 101);
    if (flush == FlushCode::Finish && result != Z_STREAM_END)
        throw ZLibStreamException(this, 102);
    return true;
}

void ZLibDeflator::Write(const MemoryBlock& block) {
    Write(std::string_view(reinterpret_cast<const char*>(block.Data()), block.Size()));
}

// An input of 2.5 GiB becomes pieces of 1, 1 and 0.5 GiB. Each piece gets a fresh, empty context,
// so a writer cannot carry state in it from one piece to the next.
void ZLibDeflator::Write(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    do {
        const size_t piece = std::min(left, kMaxPiece);
        std::any context;
        if (!Deflate(data, static_cast<uint32_t>(piece), FlushCode::NoFlush, context))
            return;
        data += piece;
        left -= piece;
    } while (left > 0);
}

void ZLibDeflator::Finish() {
    std::any context;
    Deflate(nullptr, 0, FlushCode::Finish, context);
}
