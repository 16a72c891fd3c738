#pragma once

// A sequential sink into a growing in-memory buffer. Never records an error.

#include "platform/MemoryBlock.h"
#include "streams/SeqDataOutputStream.h"

#include <memory>

class StringWriter : public SeqDataOutputStream {
public:
    StringWriter();

    void ClearError() override {}
    bool Close() override;
    bool Flush() override { return true; }
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool Open() override;
    bool Skip(uint64_t count) override;
    bool Write(std::string_view bytes) override;
    // A hint from outside (an archive's claimed size): honoured up to kPreAllocateCap only,
    // so a crafted size cannot claim gigabytes before a single byte arrives.
    void PreAllocate(uint64_t count) override;

    // The buffer itself, not a copy; after Close its size is the number of bytes written.
    std::shared_ptr<MemoryBlock> WrittenData() const { return mBuffer; }

    static constexpr uint64_t kPreAllocateCap = 16u << 20;

private:
    void allocSpace(uint64_t needed);
    void Grow(uint64_t size);

    std::shared_ptr<MemoryBlock> mBuffer;
    uint64_t mWritten = 0;
    bool mOpened = false;
};
