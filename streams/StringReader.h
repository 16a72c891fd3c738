#pragma once

// A FileReader over bytes held in memory; open from the start.

#include "streams/FileReader.h"

#include <string>

class StringReader : public FileReader {
public:
    explicit StringReader(std::string bytes);
};
