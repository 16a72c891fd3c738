/*
 * Compresses "abcdef" in two calls, then decompresses the result in two unequal parts and compares
 * the text after each. One context serves both directions: it gathers the compressed bytes, is
 * emptied, and then gathers the plain text. A failed check adds a message and the later steps
 * still run, whereas an exception from the wrapper passes to the caller.
 */
#include "streams/ZLibSelfTest.h"

#include "streams/ZLibDeflator.h"
#include "streams/ZLibInflator.h"
#include "streams/ZLibStream.h"

#include <algorithm>
#include <any>
#include <iostream>

namespace {

// A WriteProc that appends the bytes to the std::string held in the context.
bool AppendToText(const uint8_t* data, uint32_t length, std::any& context) {
    std::string text;
    // The first call finds an empty context, for which any_cast gives null, and so starts from an
    // empty text.
    if (const auto* held = std::any_cast<std::string>(&context))
        text = *held;
    text.append(reinterpret_cast<const char*>(data), length);
    context = std::move(text);
    return true;
}

} // namespace

std::vector<std::string> ZLibSelfTest() {
    std::vector<std::string> failures;
    if (!ZLibStream::IsZLibAvailable(false))
        return failures;
    std::cerr << "ZLib version: " << ZLibStream::Version() << '\n';

    ZLibDeflator deflater(&AppendToText, 9);
    ZLibInflator inflater{ZLibStream::WriteProc(&AppendToText)};
    std::any context;
    const auto text = [](const std::any& held) {
        const auto* s = std::any_cast<std::string>(&held);
        return s ? *s : std::string();
    };

    if (!deflater.Deflate(reinterpret_cast<const uint8_t*>("abcd"), 4, ZLibStream::FlushCode::NoFlush,
                          context))
        failures.emplace_back("Deflate 1 failed");
    if (!deflater.Deflate(reinterpret_cast<const uint8_t*>("ef"), 2, ZLibStream::FlushCode::Finish, context))
        failures.emplace_back("Deflate 2 failed");
    const std::string compressed = text(context);
    context = std::string();

    const auto* bytes = reinterpret_cast<const uint8_t*>(compressed.data());
    // Five bytes are the two header bytes and 24 bits of deflate data. The block header takes 3
    // bits and each letter 8 in the fixed code, so "ab" is complete at bit 19 while "c" would need
    // bit 27.
    const auto head = static_cast<uint32_t>(std::min<size_t>(compressed.size(), 5));
    uint32_t consumed = 0;
    bool finished = false;
    if (!inflater.Inflate(bytes, head, consumed, finished, context) || finished)
        failures.emplace_back("Inflate 1 failed");
    if (text(context) != "ab")
        failures.emplace_back("Inflate 1 - wrong data");
    const auto rest = static_cast<uint32_t>(compressed.size() - head);
    if (!inflater.Inflate(bytes + head, rest, consumed, finished, context) || !finished)
        failures.emplace_back("Inflate 2 failed");
    // The context still holds "ab" from the first part, so the whole text is expected here.
    if (text(context) != "abcdef")
        failures.emplace_back("Inflate 2 - wrong data");
    return failures;
}
