#pragma once

// An archive stream for a sink that cannot seek: every byte the engine writes leaves
// through the OnWrite handler at once, and the stream counts what the handler accepted.
// A handler refuses bytes by setting its error flag; nothing fails then, but the bytes are
// not counted and SeqStreamHadError stays true. Close only signals OnClose.

#include "platform/BinaryStream.h"

#include <functional>
#include <string_view>

class ZipSeqOutputStream : public BinaryStream {
public:
    using WriteHandler = std::function<void(std::string_view data, bool& error)>;
    using CloseHandler = std::function<void()>;

    ZipSeqOutputStream() = default;

    WriteHandler OnWrite;
    CloseHandler OnClose;

    void Close() override;
    void Write(std::string_view bytes) override;
    void WriteUInt16(uint16_t value) override;
    void WriteUInt32(uint32_t value) override;
    // The end position the engine declares when it finishes; kept as a number only, so that
    // finishing a large archive allocates nothing.
    void SetLength(uint64_t length) override { mDeclaredLength = length; }
    uint64_t Length() const override { return mDeclaredLength; }

    uint64_t SeqStreamLength() const { return mCurrLength; }
    bool SeqStreamHadError() const { return mError; }

private:
    void myWrite(std::string_view block);

    uint64_t mCurrLength = 0;
    bool mError = false;
    uint64_t mDeclaredLength = 0;
};
