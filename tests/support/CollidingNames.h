#pragma once

// Archives whose entries land on fewer destinations than they have names: names that
// decode alike, a character stored under two codes, ":" shown as "-", the same name
// twice. Every way of extracting must write one entry per destination and report each of
// the others, never write one over another in silence. Each entry holds its own bytes
// ("#" and its position), so what landed tells which entry it came from.

#include "platform/TextEncoding.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct CollidingShape {
    std::string label;
    std::vector<ZipBuilderEntry> entries;
    TextEncoding encoding;
    size_t files; // on disk after extracting into an empty folder
};

inline std::vector<CollidingShape> CollidingShapes() {
    const auto shape = [](std::string label, const std::vector<std::string>& names, TextEncoding encoding,
                          size_t files, uint16_t flags = 0) {
        CollidingShape s{std::move(label), {}, std::move(encoding), files};
        for (const std::string& name : names) {
            ZipBuilderEntry e;
            e.name = name;
            e.data = std::string("#").append(std::to_string(s.entries.size()));
            e.flags = flags;
            e.externalAttributes = 0100644u << 16;
            s.entries.push_back(e);
        }
        return s;
    };
    return {
        // UTF-8 bytes (flag bit 11 set, which the reader does not look at) read as code
        // page 932: the kana's third byte is a lead byte without a trail, so "か" and "き"
        // differ only where the decoder gives up.
        shape("UTF-8 names read as code page 932",
              {"\xE3\x81\x8B.txt", "\xE3\x81\x8D.txt", "\xE3\x81\x8F.txt", "\xE3\x82\xA2.txt"},
              TextEncoding::ShiftJIS(), 2, 0x0800),
        shape("bytes that are no UTF-8", {"\xFF.txt", "\xFE.txt", "ok.txt"}, TextEncoding::UTF8(), 2),
        shape("undecodable bytes beside an underscore", {"_.txt", "\x80.txt", "\xFD.txt"},
              TextEncoding::ShiftJIS(), 2),
        shape("NEC and IBM codes of one character", {"\x87\x54.txt", "\xFA\x4A.txt"},
              TextEncoding::ShiftJIS(), 1),
        shape("DOS letters that Windows Latin 1 lacks", {"\xEA.txt", "\xE4.txt", "\xE3.txt", "_.txt"},
              TextEncoding::DOSLatinUS(), 4),
        shape("DOS letters as folder names", {"\xE4/a.txt", "\xEA/a.txt"}, TextEncoding::DOSLatinUS(), 2),
        shape("colon shown as hyphen", {"a:b.txt", "a-b.txt"}, TextEncoding::UTF8(), 1),
        shape("the same name twice", {"d/twice.txt", "d/other.txt", "d/twice.txt"}, TextEncoding::UTF8(), 2),
        shape("folders that differ in letter case", {"Docs/readme.txt", "docs/readme.txt", "DOCS/other.txt"},
              TextEncoding::UTF8(), 3),
    };
}

// Every file below folder by its path, with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder)) {
        return files;
    }
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files[std::filesystem::relative(item.path(), folder).string()] = ReadFile(item.path().string());
        }
    }
    return files;
}
