#pragma once

// The framework's byte-source interface, as the inflater pulls its input from it.

#include <cstdint>
#include <string>

class Readable {
public:
    virtual ~Readable() = default;
    virtual std::string Read(int64_t count) = 0;
    // EOF is taken by a C macro, hence Eof.
    virtual bool Eof() = 0;
    virtual bool ReadError() = 0;
};
