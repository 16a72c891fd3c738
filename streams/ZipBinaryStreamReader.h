#pragma once

// Presents a prefix, then a slice of the archive stream from its current position, then a
// suffix, as one byte source for the inflater. The stream is read only for the part of a
// request that falls in the slice, and never before it is asked.
//
// LastError: 0, -39 after a read past the end, -1 after a run-time error inside a read
// (the read then returns "" with the counts already advanced).

#include "platform/Readable.h"
#include "streams/IStreamReader.h"

#include <cstdint>
#include <memory>
#include <string>

class BinaryStream;

class ZipBinaryStreamReader : public IStreamReader, public Readable {
public:
    ZipBinaryStreamReader(std::shared_ptr<BinaryStream> stream, int64_t length, std::string prefix,
                          std::string suffix);

    std::string Read(int64_t count) override;
    int64_t Remaining() const { return leftToRead; }
    bool Eof() override { return Remaining() == 0; }
    bool EndOfFile() { return Eof(); }
    bool ReadError() override { return false; }
    int64_t TotalRead() const { return amountRead; }
    int64_t LastError() const { return errCode; }
    int64_t ErrorValue() const { return LastError(); }

private:
    std::string fetch(int64_t n);

    int64_t errCode = 0;
    int64_t leftToRead;
    std::string prefixStr;
    int64_t streamLen;
    std::string suffixStr;
    std::shared_ptr<BinaryStream> theStream;
    int64_t amountRead = 0;
};
