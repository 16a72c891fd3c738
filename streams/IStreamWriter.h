/*
 * The push side of a minimal byte stream; Write returns no result.
 */
#pragma once

#include <string_view>

class IStreamWriter {
public:
    virtual ~IStreamWriter() = default;
    virtual void Write(std::string_view bytes) = 0;
};
