#pragma once

// A sequential byte sink. Expected failures are results with a kept error state; writing
// or skipping while closed is misuse and throws RuntimeException.

#include <cstdint>
#include <string>
#include <string_view>

class SeqDataOutputStream {
public:
    virtual ~SeqDataOutputStream() = default;
    virtual void ClearError() = 0;
    virtual bool Close() = 0;
    virtual bool Flush() = 0;
    virtual void GetErrorDescription(int64_t& code, std::string& text) = 0;
    virtual bool Open() = 0;
    virtual bool Skip(uint64_t count) = 0;
    virtual bool Write(std::string_view bytes) = 0;
    // The expected number of bytes; a hint, never trusted for an up-front allocation.
    virtual void PreAllocate(uint64_t count) = 0;
};
