/*
 * Parses a zip's central directory straight from a string and builds the entry objects over it.
 * The constructor locates the end record, takes the entry count and directory offset from it, then
 * walks the records one after another, adding each entry to the shared archive data and to a name
 * index. That index exists only for the pairing step, which therefore has to wait until the last
 * record is read. The destructor runs the archive data's cleanup.
 */
#pragma once

// An archive held in memory and read into entries the way opening does (central records,
// AppleDouble companions paired), for tests of what entries do with their data.

#include "ZipBuilder.h"
#include "platform/BinaryStream.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <memory>
#include <stdexcept>
#include <string>

class LoadedArchive {
public:
    // Throws when there is no end record, and also when an offset points beyond the bytes. With
    // pair set to false the entries stay as the directory lists them.
    explicit LoadedArchive(const std::string& bytes, const TextEncoding& encoding = TextEncoding::UTF8(),
                           bool pair = true) {
        d->setArchiveEncoding(encoding);
        d->zipStream = std::make_shared<BinaryStream>(bytes);
        d->zipStream->SetLittleEndian(true);
        const auto end = ZipConfig::FindEndRecord(bytes);
        if (!end) {
            throw std::runtime_error("no end record");
        }
        // Reads width bytes, lowest first, by starting at the highest: 34 12 gives 0x12, then
        // 0x1234. A width above 4 would overflow v, and at() throws past the end.
        auto le = [&](size_t at, int width) {
            uint32_t v = 0;
            for (int i = width - 1; i >= 0; --i) {
                v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
            }
            return v;
        };
        const uint32_t count = le(*end + ZipConfig::kEndTotalEntriesOffset, 2);
        size_t pos = le(*end + ZipConfig::kEndCentralDirectoryOffsetOffset, 4);
        ZipNameIndex index;
        using Central = ZipConfig::LongFileHeader;
        for (uint32_t i = 0; i < count; ++i) {
            MemoryBlock record(std::string_view(bytes).substr(pos, Central::kSize));
            // Zip fields are little-endian, so this must be set before the lengths below are read.
            record.SetLittleEndian(true);
            const size_t n = record.UInt16Value(Central::kNameLengthOffset);
            const size_t m = record.UInt16Value(Central::kExtraLengthOffset);
            const size_t k = record.UInt16Value(Central::kCommentLengthOffset);
            const std::string name = bytes.substr(pos + Central::kSize, n);
            // Name, extra field and comment follow the fixed part in this order, so each one
            // starts where the lengths before it end.
            auto extra = std::make_shared<ZipExtraField>(d, bytes.substr(pos + Central::kSize + n, m));
            auto entry = std::make_shared<ZipEntry>(d, record, name, extra,
                                                    bytes.substr(pos + Central::kSize + n + m, k), false,
                                                    ZipEntryBase::kOffsetFromRecord);
            d->AppendEntry(entry);
            // When two names share a key, the later entry takes the place in the index, though
            // both were appended to d.
            index[ZipArchiveData::NameIndexKey(name)] = entry;
            // A step that missed one of the three lengths would make the next round read its
            // record from the middle of this one.
            pos += Central::kSize + n + m + k;
        }
        if (pair) {
            d->mergeDittoEntries(index);
        }
    }
    ~LoadedArchive() {
        // An exception leaving a destructor would end the whole test program, so a failing cleanup
        // is swallowed.
        try {
            d->cleanup();
        } catch (...) {
        }
    }
    LoadedArchive(const LoadedArchive&) = delete;
    LoadedArchive& operator=(const LoadedArchive&) = delete;

    int64_t Count() const { return d->EntryCount(); }
    std::shared_ptr<ZipEntry> Entry(int64_t index) const { return d->Entry(index); }

    // Initialised before the constructor body runs, which uses it from its first line.
    std::shared_ptr<ZipArchiveData> d = std::make_shared<ZipArchiveData>();
};
