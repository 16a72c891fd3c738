#pragma once

// The byte layouts of every ZIP record the engine writes and reads, MS-DOS dates, the two
// checksum shortcuts and the short text of an exception that error messages quote.
//
// Archives are PKWARE ZIP with 32-bit sizes and offsets on one disk, methods 0 (stored)
// and 8 (deflated), no encryption and no ZIP64. Every multi-byte field is little-endian
// and unsigned. Names, extra fields and comments follow the fixed part of a record; their
// lengths are 16-bit byte counts, so none of them can be longer than kMaxFieldLength.
//
// The general-purpose flag bit 11 (names in UTF-8) is never written and never looked at:
// names are always in the archive's own name encoding.

#include "platform/Date.h"
#include "platform/MemoryBlock.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

class ZipConfig {
public:
    // Names keep the rules of the live code: "/" and "\" in an item name become "-", ":"
    // in a stored name becomes "-". The Finder's own renaming is not emulated.
    static constexpr bool EmulateOSXRenaming = false;
    // The record writer leaves bit 0 of the external attributes alone whatever the
    // encoding of the name.
    static constexpr bool EnableZipIt2_2_2_UnicodeSupport = false;

    // Largest name, extra field or comment a record can describe.
    static constexpr size_t kMaxFieldLength = 0xFFFF;

    static constexpr uint16_t kVersion20 = 20;
    static constexpr uint16_t kMethodStored = 0;
    static constexpr uint16_t kMethodDeflated = 8;
    static constexpr uint16_t kFlagEncrypted = 0x0001;
    static constexpr uint16_t kFlagDataDescriptor = 0x0008;
    static constexpr uint8_t kHostMSDOS = 0;
    static constexpr uint8_t kHostUnix = 3;
    static constexpr uint32_t kDosAttrReadOnly = 0x01;
    static constexpr uint32_t kDosAttrHidden = 0x02;
    static constexpr uint32_t kDosAttrFolder = 0x10;

    // The local file header, 30 bytes, followed by the name and the extra field.
    struct ShortFileHeader {
        static constexpr size_t kSize = 30;
        static constexpr uint32_t kSignature = 0x04034B50; // "PK" 03 04
        static constexpr size_t kSignatureOffset = 0;
        static constexpr size_t kVersionNeededOffset = 4;
        static constexpr size_t kFlagsOffset = 6;
        static constexpr size_t kCompressionMethodOffset = 8;
        static constexpr size_t kLastModTimeOffset = 10;
        static constexpr size_t kLastModDateOffset = 12;
        static constexpr size_t kCrcOffset = 14;
        static constexpr size_t kCompressedSizeOffset = 18;
        static constexpr size_t kUncompressedSizeOffset = 22;
        static constexpr size_t kNameLengthOffset = 26;
        static constexpr size_t kExtraLengthOffset = 28;

        uint32_t signature = 0;
        uint16_t versionNeeded = 0;
        uint16_t flags = 0;
        uint16_t compressionMethod = 0;
        uint16_t lastModTime = 0;
        uint16_t lastModDate = 0;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint16_t nameLength = 0;
        uint16_t extraLength = 0;

        // The 30 bytes, each field little-endian, or big-endian when littleEndian is false.
        std::string StringValue(bool littleEndian) const;
        // Fills the fields from exactly kSize bytes; OutOfBoundsException for any other size.
        void SetStringValue(bool littleEndian, std::string_view bytes);
        // Reverses the bytes of every field.
        void EndianSwap();
        // Calls visit(offset, field) for each field in record order; serves both the
        // const and the mutable header.
        template <class Self, class Visit> static void Fields(Self& h, Visit&& visit) {
            visit(kSignatureOffset, h.signature);
            visit(kVersionNeededOffset, h.versionNeeded);
            visit(kFlagsOffset, h.flags);
            visit(kCompressionMethodOffset, h.compressionMethod);
            visit(kLastModTimeOffset, h.lastModTime);
            visit(kLastModDateOffset, h.lastModDate);
            visit(kCrcOffset, h.crc);
            visit(kCompressedSizeOffset, h.compressedSize);
            visit(kUncompressedSizeOffset, h.uncompressedSize);
            visit(kNameLengthOffset, h.nameLength);
            visit(kExtraLengthOffset, h.extraLength);
        }
    };

    // The central-directory record, 46 bytes, followed by the name, the extra field and the
    // comment. An entry keeps its record as a 46-byte little-endian MemoryBlock addressed
    // through these offsets.
    struct LongFileHeader {
        static constexpr size_t kSize = 46;
        static constexpr uint32_t kSignature = 0x02014B50; // "PK" 01 02
        static constexpr size_t kSignatureOffset = 0;
        static constexpr size_t kVersionMadeByOffset = 4; // low byte: version 20
        static constexpr size_t kHostSystemOffset = 5;    // high byte of versionMadeBy
        static constexpr size_t kVersionNeededOffset = 6;
        static constexpr size_t kFlagsOffset = 8;
        static constexpr size_t kCompressionMethodOffset = 10;
        static constexpr size_t kLastModTimeOffset = 12;
        static constexpr size_t kLastModDateOffset = 14;
        static constexpr size_t kCrcOffset = 16;
        static constexpr size_t kCompressedSizeOffset = 20;
        static constexpr size_t kUncompressedSizeOffset = 24;
        static constexpr size_t kNameLengthOffset = 28;
        static constexpr size_t kExtraLengthOffset = 30;
        static constexpr size_t kCommentLengthOffset = 32;
        static constexpr size_t kDiskNumberStartOffset = 34;
        static constexpr size_t kInternalAttributesOffset = 36;
        static constexpr size_t kExternalAttributesOffset = 38;
        static constexpr size_t kLocalHeaderOffsetOffset = 42;

        uint32_t signature = 0;
        uint16_t versionMadeBy = 0; // host system << 8 | version
        uint16_t versionNeeded = 0;
        uint16_t flags = 0;
        uint16_t compressionMethod = 0;
        uint16_t lastModTime = 0;
        uint16_t lastModDate = 0;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint16_t nameLength = 0;
        uint16_t extraLength = 0;
        uint16_t commentLength = 0;
        uint16_t diskNumberStart = 0;
        uint16_t internalAttributes = 0;
        uint32_t externalAttributes = 0;
        uint32_t localHeaderOffset = 0;

        std::string StringValue(bool littleEndian) const;
        void SetStringValue(bool littleEndian, std::string_view bytes);
        void EndianSwap();
        // A fresh 46-byte little-endian block holding the record, as an entry keeps it.
        MemoryBlock AsRecord() const;
        // Calls visit(offset, field) for each field in record order; serves both the
        // const and the mutable header.
        template <class Self, class Visit> static void Fields(Self& h, Visit&& visit) {
            visit(kSignatureOffset, h.signature);
            visit(kVersionMadeByOffset, h.versionMadeBy);
            visit(kVersionNeededOffset, h.versionNeeded);
            visit(kFlagsOffset, h.flags);
            visit(kCompressionMethodOffset, h.compressionMethod);
            visit(kLastModTimeOffset, h.lastModTime);
            visit(kLastModDateOffset, h.lastModDate);
            visit(kCrcOffset, h.crc);
            visit(kCompressedSizeOffset, h.compressedSize);
            visit(kUncompressedSizeOffset, h.uncompressedSize);
            visit(kNameLengthOffset, h.nameLength);
            visit(kExtraLengthOffset, h.extraLength);
            visit(kCommentLengthOffset, h.commentLength);
            visit(kDiskNumberStartOffset, h.diskNumberStart);
            visit(kInternalAttributesOffset, h.internalAttributes);
            visit(kExternalAttributesOffset, h.externalAttributes);
            visit(kLocalHeaderOffsetOffset, h.localHeaderOffset);
        }
    };

    // End-of-central-directory record, 22 bytes, followed by the archive comment. The
    // engine writes it field by field; these are its offsets.
    static constexpr size_t kEndRecordSize = 22;
    static constexpr uint32_t kEndRecordSignature = 0x06054B50; // "PK" 05 06
    static constexpr size_t kEndDiskNumberOffset = 4;
    static constexpr size_t kEndCentralDirectoryDiskOffset = 6;
    static constexpr size_t kEndEntriesOnDiskOffset = 8;
    static constexpr size_t kEndTotalEntriesOffset = 10;
    static constexpr size_t kEndCentralDirectorySizeOffset = 12;
    static constexpr size_t kEndCentralDirectoryOffsetOffset = 16;
    static constexpr size_t kEndCommentLengthOffset = 20;
    // The end record is looked for at every position from kEndRecordSize bytes before the
    // end of the file back over this many more bytes, so a record followed by the longest
    // comment is still found: the search covers the last 65,582 bytes.
    static constexpr uint64_t kEndRecordSearchDistance = 65560;
    static constexpr uint64_t kEndRecordSearchSpan = kEndRecordSearchDistance + kEndRecordSize;

    // Data descriptor, 16 bytes, behind an entry's data when flag bit 3 is set.
    static constexpr size_t kDataDescriptorSize = 16;
    static constexpr uint32_t kDataDescriptorSignature = 0x08074B50; // "PK" 07 08
    static constexpr size_t kDescriptorCrcOffset = 4;
    static constexpr size_t kDescriptorCompressedSizeOffset = 8;
    static constexpr size_t kDescriptorUncompressedSizeOffset = 12;

    // Where the end record starts in tail, the last bytes of an archive (at most
    // kEndRecordSearchSpan of them are looked at): the first position, counted from the
    // end, that holds its signature. nullopt when there is none, so the file is no archive.
    static std::optional<size_t> FindEndRecord(std::string_view tail);

    struct DosDateTime {
        uint16_t time = 0;
        uint16_t date = 0;
    };
    // MS-DOS time and date of a local date; both 0 without a date. Odd seconds round down;
    // a date before 1980 is stored as 1980-01-01 00:00:00, one after 2107 as 2107-12-31
    // 23:59:58, the first and last moments the fields hold.
    static DosDateTime ToDosDateTime(const std::optional<Date>& date);
    // The local date of MS-DOS fields; nullopt when both are 0. Field values out of range
    // (month 0, day 0, hour 25) are normalised as the calendar does.
    static std::optional<Date> FromDosDateTime(uint16_t time, uint16_t date);

    // The CRC-32 continued over bytes (start with 0).
    static uint32_t CRC32(uint32_t crc, std::string_view bytes);
    // CRC-16/XMODEM of the block's first length bytes, as MacBinary headers carry it.
    static uint16_t CRC16(const MemoryBlock& block, int64_t length);

    // Short text of an exception for error messages: a fixed text for the common kinds of
    // run-time error, otherwise the class name without its "Exception" ending; then the
    // message in parentheses when there is one. "<null>" without an exception.
    static std::string ShortDescription(const std::exception* error);
    static std::string ShortDescription(const std::exception& error) { return ShortDescription(&error); }
};
