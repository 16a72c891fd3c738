#pragma once

// Builds ZIP archives byte by byte for reading tests: every field can be set, including
// the ones a sound writer never writes (names with NUL or "..", sizes that lie, modes
// with set-id bits, links).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

struct ZipBuilderEntry {
    std::string name;
    std::string data;    // uncompressed bytes
    uint16_t method = 8; // 0 stored, 8 deflated
    uint16_t flags = 0;  // bit 3: sizes in a data descriptor
    uint32_t externalAttributes = 0;
    uint8_t host = 3;
    std::string extra;                      // local and central
    std::optional<uint32_t> declaredSize;   // instead of data.size() (both headers)
    std::optional<uint32_t> declaredCrc;    // instead of the real CRC (both headers)
    std::optional<std::string> storedBytes; // instead of the compressed data
    uint16_t dosTime = 0x6000;              // 12:00:00
    uint16_t dosDate = 0x5821;              // 2024-01-01
    uint16_t versionNeeded = 20;            // both headers; some writers put their host in the high byte
    // The central record points here instead of at a local header of its own, which is then
    // not written: records that share a header or point into another member's data.
    std::optional<uint32_t> localHeaderOffset;
};

inline std::string ZbLe16(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string ZbLe32(uint32_t v) { return ZbLe16(v & 0xFFFF) + ZbLe16(v >> 16); }

// Raw deflate of bytes, as ZIP entries hold it.
inline std::string RawDeflate(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t ZbCrc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string BuildZip(const std::vector<ZipBuilderEntry>& entries, const std::string& comment = {}) {
    std::string out;
    std::string central;
    for (const ZipBuilderEntry& e : entries) {
        const std::string stored =
            e.storedBytes ? *e.storedBytes : (e.method == 8 ? RawDeflate(e.data) : e.data);
        const uint32_t crc = e.declaredCrc ? *e.declaredCrc : ZbCrc(e.data);
        const uint32_t size = e.declaredSize ? *e.declaredSize : static_cast<uint32_t>(e.data.size());
        const auto csize = static_cast<uint32_t>(stored.size());
        const bool descriptor = (e.flags & 8) != 0;
        const auto offset = e.localHeaderOffset ? *e.localHeaderOffset : static_cast<uint32_t>(out.size());
        if (!e.localHeaderOffset) {
            out += ZbLe32(0x04034B50) + ZbLe16(e.versionNeeded) + ZbLe16(e.flags) + ZbLe16(e.method) +
                   ZbLe16(e.dosTime) + ZbLe16(e.dosDate) + ZbLe32(descriptor ? 0 : crc) +
                   ZbLe32(descriptor ? 0 : csize) + ZbLe32(descriptor ? 0 : size) +
                   ZbLe16(static_cast<uint32_t>(e.name.size())) +
                   ZbLe16(static_cast<uint32_t>(e.extra.size())) + e.name + e.extra + stored;
            if (descriptor) {
                out += ZbLe32(0x08074B50) + ZbLe32(crc) + ZbLe32(csize) + ZbLe32(size);
            }
        }
        central += ZbLe32(0x02014B50) + ZbLe16(20u | (uint32_t{e.host} << 8)) + ZbLe16(e.versionNeeded) +
                   ZbLe16(e.flags) + ZbLe16(e.method) + ZbLe16(e.dosTime) + ZbLe16(e.dosDate) + ZbLe32(crc) +
                   ZbLe32(csize) + ZbLe32(size) + ZbLe16(static_cast<uint32_t>(e.name.size())) +
                   ZbLe16(static_cast<uint32_t>(e.extra.size())) + ZbLe16(0) + ZbLe16(0) + ZbLe16(0) +
                   ZbLe32(e.externalAttributes) + ZbLe32(offset) + e.name + e.extra;
    }
    const auto dirOffset = static_cast<uint32_t>(out.size());
    out += central;
    out += ZbLe32(0x06054B50) + ZbLe16(0) + ZbLe16(0) + ZbLe16(static_cast<uint32_t>(entries.size())) +
           ZbLe16(static_cast<uint32_t>(entries.size())) + ZbLe32(static_cast<uint32_t>(central.size())) +
           ZbLe32(dirOffset) + ZbLe16(static_cast<uint32_t>(comment.size())) + comment;
    return out;
}

// A 128-byte MacBinary III header for a data fork and a resource fork.
std::string MacBinaryHeader(const std::string& name, const std::string& typeCreator, uint32_t dataLength,
                            uint32_t rsrcLength, uint32_t modifiedMacSeconds = 0, uint8_t finderHigh = 0);
// A MacBinary stream: header, data and fork each padded to 128 bytes.
std::string MacBinaryStream(const std::string& name, const std::string& typeCreator, const std::string& data,
                            const std::string& fork);
// An AppleDouble companion as a Mac writes it beside a file: Finder info at 50, the fork after.
std::string AppleDoubleBytes(const std::string& typeCreator, uint16_t finderFlags, const std::string& fork,
                             std::optional<uint32_t> claimedForkLength = std::nullopt);
