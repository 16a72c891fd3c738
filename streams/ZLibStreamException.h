#pragma once

// The one exception of the compression classes. Codes: -1 zlib missing, -2 zlib reported a
// stream error, 101 input left unconsumed by a deflate call, 102 a finish that did not end
// the stream; any other value is what zlib's init call returned.

#include "platform/Exceptions.h"

#include <cstdint>

class ZLibStream;

class ZLibStreamException : public RuntimeException {
public:
    // The message is the stream's zlib message ("zlib missing" without a stream), followed by
    // "Code " and the code when it is not 0. The stream is read here and not kept: the
    // exception may outlive it.
    ZLibStreamException(const ZLibStream* stream, int64_t code);

    const char* ClassName() const noexcept override { return "ZLibStreamException"; }
    int64_t ErrorCode() const noexcept { return mErrorCode; }

private:
    int64_t mErrorCode;
};
