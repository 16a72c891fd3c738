#pragma once

// The command line the archive-reading benchmarks share:
//
//   [--encoding cp932|utf8|cp437] [--recover] [--mac] [--tree] PATH...
//
// --mac and --tree only where the benchmark extracts. The encoding is that of the stored names
// (default cp932).

#include "zip/archive/ZipArchive.h"

#include <optional>
#include <string>
#include <vector>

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

struct BenchReadOptions {
    TextEncoding encoding = ZipArchive::EncodedAsShiftJIS();
    bool recover = false;
    bool mac = false;
    bool tree = false;
    std::vector<std::string> paths;
};

// The options, or nullopt for an unknown option, an unknown encoding, or other than
// pathCount paths: the caller then prints its usage.
inline std::optional<BenchReadOptions> ParseBenchReadOptions(int argc, char** argv, bool extracts,
                                                             size_t pathCount) {
    BenchReadOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--encoding" && i + 1 < argc) {
            const std::optional<TextEncoding> named = EncodingNamed(argv[++i]);
            if (!named) {
                return std::nullopt;
            }
            options.encoding = *named;
        } else if (arg == "--recover") {
            options.recover = true;
        } else if (arg == "--mac" && extracts) {
            options.mac = true;
        } else if (arg == "--tree" && extracts) {
            options.tree = true;
        } else if (!arg.empty() && arg[0] != '-' && options.paths.size() < pathCount) {
            options.paths.push_back(arg);
        } else {
            return std::nullopt;
        }
    }
    if (options.paths.size() != pathCount) {
        return std::nullopt;
    }
    return options;
}
