#pragma once

// The --encoding option of the archive benchmarks: the name encodings they take.

#include "zip/archive/ZipArchive.h"

#include <optional>
#include <string>

inline std::optional<TextEncoding> EncodingNamed(const std::string& name) {
    if (name == "cp932") {
        return ZipArchive::EncodedAsShiftJIS();
    }
    if (name == "utf8") {
        return ZipArchive::EncodedAsUnicode();
    }
    if (name == "cp437") {
        return ZipArchive::EncodedAsDOSLatinUS();
    }
    return std::nullopt;
}
