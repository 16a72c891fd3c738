/*
 * The pull side of a minimal byte stream, with implementations deletable through it.
 */
#pragma once

#include <cstdint>
#include <string>

class IStreamReader {
public:
    virtual ~IStreamReader() = default;
    virtual std::string Read(int64_t count) = 0;
};
