/*
 * Builds the exception's text before the base class is constructed, from the stream's own message
 * and the code.
 */
#include "streams/ZLibStreamException.h"

#include "streams/ZLibStream.h"

#include <iostream>
#include <string>

namespace {

std::string z_message(const ZLibStream* stream, int64_t code) {
    std::string text;
    if (stream) {
        text = stream->Message();
    } else {
        text = "zlib missing";
        std::cerr << "ZLibStreamException: zlib missing\n";
    }
    // Without a stream and with code -1 the text is "zlib missing, Code -1"; with an empty zlib
    // message and code 101 it is just "Code 101".
    if (code != 0) {
        if (!text.empty())
            text += ", ";
        text += "Code " + std::to_string(code);
    }
    return text;
}

} // namespace

ZLibStreamException::ZLibStreamException(const ZLibStream* stream, int64_t code)
    : RuntimeException(z_message(stream, code), code), mErrorCode(code) {}
