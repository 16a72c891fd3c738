/*
 * Runs zlib's inflate either over input the caller pushes in or over input pulled from a reader.
 * Push mode sends output through the inherited buffer to the writer, while pull mode decompresses
 * straight into the caller's memory. The constructor chosen fixes the mode, and the other mode's
 * calls throw NilObjectException. In pull mode unused input stays in mInput between reads, with
 * zlib's input pointer aimed into it.
 */
#include "streams/ZLibInflator.h"

#include "platform/Exceptions.h"
#include "streams/ZLibStreamException.h"

#include <algorithm>

ZLibInflator::ZLibInflator(WriteProc writer, Framing framing) : ZLibStream(std::move(writer)) {
    const int result = inflateInit2(&mStream, WindowBits(framing));
    if (result != Z_OK)
        throw ZLibStreamException(this, result);
    mInitialised = true;
}

// The delegated constructor has already finished when the reader is tested, so throwing here still
// runs the destructor and releases zlib's state.
ZLibInflator::ZLibInflator(std::shared_ptr<Readable> reader, Framing framing)
    : ZLibInflator(WriteProc(), framing) {
    if (!reader)
        throw NilObjectException("ZLibInflator needs a reader");
    mReader = std::move(reader);
    // Pull mode never writes to this buffer, so its 64 KiB are given back.
    mBuffer.clear();
    mBuffer.shrink_to_fit();
}

ZLibInflator::~ZLibInflator() {
    if (mInitialised)
        inflateEnd(&mStream);
}

void ZLibInflator::Reset() {
    inflateReset(&mStream);
    ZLibStream::Reset();
    // The base Reset has already cleared zlib's input pointer and count, so nothing refers to this
    // text any more. The reader itself stays attached and is not rewound.
    mInput.clear();
    mFinished = false;
    mDataError = false;
    mCalcCRC = false;
    mCRC = 0;
}

bool ZLibInflator::Inflate(const uint8_t* data, uint32_t length, uint32_t& consumed, bool& finished,
                           std::any& context) {
    if (!mWriter)
        throw NilObjectException("ZLibInflator has no writer");
    consumed = 0;
    finished = false;
    if (length == 0)
        return true;
    mStream.next_in = const_cast<Bytef*>(data);
    mStream.avail_in = length;
    int result = Z_OK;
    do {
        mStream.next_out = mBuffer.data();
        mStream.avail_out = kBufferSize;
        result = inflate(&mStream, Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR)
            throw ZLibStreamException(this, -2);
        const uint32_t produced = kBufferSize - mStream.avail_out;
        if (produced != 0 && !mWriter(mBuffer.data(), produced, context)) {
            consumed = length - mStream.avail_in;
            return false;
        }
    } while (mStream.avail_out == 0 && result == Z_OK);
    // Input after the end of the stream is left to the caller: if 100 bytes are given and the
    // stream ends after 80, consumed is 80 and finished is true.
    consumed = length - mStream.avail_in;
    finished = result == Z_STREAM_END;
    // When the output filled the buffer exactly as the input ran out, the extra pass finds
    // nothing to do and zlib says Z_BUF_ERROR: all input was used, so that is success.
    return finished || result == Z_OK || (result == Z_BUF_ERROR && mStream.avail_in == 0);
}

uint32_t ZLibInflator::Read(uint8_t* buffer, uint32_t length, uint32_t chunk) {
    if (!mReader)
        throw NilObjectException("ZLibInflator has no reader");
    if (length == 0)
        return 0;
    if (chunk == 0)
        chunk = kDefaultChunk;
    mStream.next_out = buffer;
    mStream.avail_out = length;
    int result = Z_OK;
    do {
        // Refilling waits until zlib has used the whole chunk, since replacing mInput earlier
        // would lose the unread bytes. If the reader returns nothing, inflate soon reports no
        // progress and the loop ends with a short count and neither flag set.
        if (mStream.avail_in == 0) {
            mInput = mReader->Read(chunk);
            if (mInput.size() > chunk)
                throw OutOfBoundsException("ZLibInflator: the reader returned more bytes than asked");
            mStream.next_in = reinterpret_cast<Bytef*>(mInput.data());
            mStream.avail_in = static_cast<uInt>(mInput.size());
        }
        result = inflate(&mStream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_ERROR)
            throw ZLibStreamException(this, -2);
    } while (mStream.avail_out != 0 && result == Z_OK);
    if (result == Z_STREAM_END) {
        mFinished = true;
    } else if (result == Z_DATA_ERROR) {
        mFinished = true;
        mDataError = true;
    }
    // Bytes decompressed before damage was met are still delivered and still enter the CRC.
    const uint32_t delivered = length - mStream.avail_out;
    if (mCalcCRC && delivered != 0)
        mCRC = static_cast<uint32_t>(crc32(mCRC, buffer, delivered));
    return delivered;
}

std::string ZLibInflator::Read(int64_t count) {
    std::string out;
    if (count <= 0)
        return out;
    const auto wanted = static_cast<uint64_t>(count);
    // Grow with what actually arrives rather than allocating count bytes up front: a count can
    // come from an archive's header.
    while (out.size() < wanted) {
        // Each piece is at most as large as what has already arrived, with 65536 as the minimum: a
        // count of 300000 is read as 65536, 65536, 131072 and 37856.
        const uint64_t room = std::max<uint64_t>(out.size(), kBufferSize);
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>({wanted - out.size(), room, 0x40000000}));
        const size_t start = out.size();
        out.resize(start + piece);
        const uint32_t got = Read(reinterpret_cast<uint8_t*>(out.data() + start), piece, 0);
        out.resize(start + got);
        // A short piece means the stream ended, was damaged or ran out of input, so asking again
        // would bring nothing.
        if (got < piece)
            break;
    }
    return out;
}
