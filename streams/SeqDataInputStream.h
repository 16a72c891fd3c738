#pragma once

// A sequential byte source. Expected failures are results: an operation returns false and
// the stream keeps an error state until ClearError. Reading or skipping while closed is
// misuse and throws RuntimeException. Bytes travel in std::string, with no encoding.

#include <cstdint>
#include <string>

class SeqDataInputStream {
public:
    virtual ~SeqDataInputStream() = default;
    virtual void ClearError() = 0;
    virtual void Close() = 0;
    // EOF is taken by a C macro, hence Eof.
    virtual bool Eof() = 0;
    virtual void GetErrorDescription(int64_t& code, std::string& text) = 0;
    virtual bool HadError() = 0;
    virtual bool Open() = 0;
    // count bytes while that many remain, fewer at the end, "" when nothing remains.
    virtual std::string Read(int64_t count) = 0;
    virtual bool Skip(uint64_t count) = 0;
};
