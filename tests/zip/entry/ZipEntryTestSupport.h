#pragma once

// Helpers of the entry-layer tests: a pinned time zone, little-endian byte builders and a
// minimal central-directory scanner for archives made by peer tools (reading archives is
// the engine's job; the tests only need the records).

#include "platform/MemoryBlock.h"
#include "support/TestSupport.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16));
}

inline uint32_t ReadLe(std::string_view bytes, size_t offset, size_t width) {
    if (offset + width > bytes.size()) {
        throw std::out_of_range("test scanner read past the end");
    }
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

struct ScannedRecord {
    MemoryBlock record; // 46 bytes, little-endian
    std::string name;
    std::string extra;
    std::string comment;
};

// The central records of a whole archive file, in directory order.
inline std::vector<ScannedRecord> ScanCentralDirectory(const std::string& archive) {
    const size_t tailStart = archive.size() > ZipConfig::kEndRecordSearchSpan
                                 ? archive.size() - ZipConfig::kEndRecordSearchSpan
                                 : 0;
    const std::optional<size_t> end = ZipConfig::FindEndRecord(std::string_view(archive).substr(tailStart));
    if (!end) {
        throw std::runtime_error("no end record");
    }
    const size_t eocd = tailStart + *end;
    const uint32_t count = ReadLe(archive, eocd + ZipConfig::kEndTotalEntriesOffset, 2);
    size_t pos = ReadLe(archive, eocd + ZipConfig::kEndCentralDirectoryOffsetOffset, 4);
    std::vector<ScannedRecord> out;
    using Central = ZipConfig::LongFileHeader;
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadLe(archive, pos, 4) != Central::kSignature) {
            throw std::runtime_error("bad central signature");
        }
        ScannedRecord r;
        r.record = MemoryBlock(std::string_view(archive).substr(pos, Central::kSize));
        r.record.SetLittleEndian(true);
        const size_t n = r.record.UInt16Value(Central::kNameLengthOffset);
        const size_t m = r.record.UInt16Value(Central::kExtraLengthOffset);
        const size_t k = r.record.UInt16Value(Central::kCommentLengthOffset);
        r.name = archive.substr(pos + Central::kSize, n);
        r.extra = archive.substr(pos + Central::kSize + n, m);
        r.comment = archive.substr(pos + Central::kSize + n + m, k);
        pos += Central::kSize + n + m + k;
        out.push_back(std::move(r));
    }
    return out;
}

// The extra field of the local header at offset.
inline std::string LocalExtra(const std::string& archive, size_t offset) {
    using Local = ZipConfig::ShortFileHeader;
    const size_t n = ReadLe(archive, offset + Local::kNameLengthOffset, 2);
    const size_t m = ReadLe(archive, offset + Local::kExtraLengthOffset, 2);
    return archive.substr(offset + Local::kSize + n, m);
}

// Archive state that is cleaned up at the end of a test, as a closing archive does, so
// that the entry <-> state cycle does not outlive the test.
struct ScopedArchiveData {
    std::shared_ptr<ZipArchiveData> d = std::make_shared<ZipArchiveData>();
    ScopedArchiveData() = default;
    explicit ScopedArchiveData(const TextEncoding& encoding) { d->setArchiveEncoding(encoding); }
    ~ScopedArchiveData() {
        try {
            d->cleanup();
        } catch (...) {
        }
    }
    ScopedArchiveData(const ScopedArchiveData&) = delete;
    ScopedArchiveData& operator=(const ScopedArchiveData&) = delete;
    ZipArchiveData* operator->() const { return d.get(); }
};

// Names parameterised rows after their label field.
struct LabelName {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        std::string name = row.param.label;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};
