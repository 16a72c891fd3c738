#pragma once

// One run of the archive fuzz target, shared by the libFuzzer program and the replay test
// of the seed corpus: the first byte chooses the name encoding, recovery and AppleDouble
// pairing; the rest is the archive. It is opened read-only from memory, and every entry is
// verified, asked for its Mac header and extracted to memory with and without Mac data.
// Anything but a result (a crash, a sanitizer report, an exception that escapes) is a
// finding.

#include "platform/BinaryStream.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline void RunArchiveFuzzInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return;
    }
    const uint8_t selector = data[0];
    TextEncoding encoding = TextEncoding::UTF8();
    switch ((selector >> 2) % 3) {
    case 1:
        encoding = TextEncoding::ShiftJIS();
        break;
    case 2:
        encoding = TextEncoding::DOSLatinUS();
        break;
    default:
        break;
    }
    // Inputs are small; what they inflate to is bounded by the deflate ratio, and memory
    // extraction by this limit.
    ZipEntry::SetMemoryExtractionLimit(uint64_t{1} << 20);
    auto stream =
        std::make_shared<BinaryStream>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    ZipArchive zar;
    if (!zar.Open(stream, false, encoding, (selector & 1) != 0, (selector & 2) != 0)) {
        return;
    }
    const int64_t count = std::min<int64_t>(zar.EntryCount(), 512);
    for (int64_t i = 1; i <= count; ++i) {
        const std::shared_ptr<ZipEntry> entry = zar.Entry(i);
        entry->Verify();
        std::optional<MemoryBlock> header;
        entry->GetMacBinaryHeader(header);
        entry->Extract(false);
        entry->Extract(true);
    }
    zar.Close();
}
