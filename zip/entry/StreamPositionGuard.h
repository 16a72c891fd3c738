#pragma once

// Puts a stream back where it was when the guard goes out of scope, on every path out,
// exceptions included: readers that peek at a record elsewhere leave the stream as they
// found it.

#include "platform/BinaryStream.h"

#include <cstdint>

class StreamPositionGuard {
public:
    explicit StreamPositionGuard(BinaryStream& stream) : mStream(stream), mPosition(stream.Position()) {}
    ~StreamPositionGuard() { mStream.SetPosition(mPosition); }
    StreamPositionGuard(const StreamPositionGuard&) = delete;
    StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

private:
    BinaryStream& mStream;
    uint64_t mPosition;
};
