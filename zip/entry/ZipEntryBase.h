#pragma once

// The state of one archive member: its 46-byte central-directory record (little-endian,
// held in place: writes through z_Header change the record the directory writer writes),
// its stored name and comment as archive bytes and as text, its central extra field, and
// the path components split from the name.
//
// Only the engine makes entries (through ZipEntry's constructor): when it writes an item,
// reads a central directory or adds a duplicate record. Every ZipEntryBase is a ZipEntry.
//
// The reading, Mac-metadata and extraction operations of an entry build on the fields
// below: recovery and endsPrematurely for the data reader, appleDoubleEntry, lockFiles and
// supportMB1 for the Mac metadata, errmsg for every failure text.

#include "platform/MemoryBlock.h"
#include "zip/entry/ZipEncodedString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZipArchiveData;
class ZipEntry;
class ZipExtraField;

class ZipEntryBase {
public:
    // The offset that tells the constructor to take the record's own 32-bit field.
    static constexpr uint64_t kOffsetFromRecord = UINT64_MAX;
    // The zlib header that goes in front of an entry's raw deflate data when it is read
    // through a zlib-format inflater.
    static constexpr std::array<uint8_t, 2> zlib_prefix{0x78, 0x9C};

    virtual ~ZipEntryBase() = default;
    ZipEntryBase(const ZipEntryBase&) = delete;
    ZipEntryBase& operator=(const ZipEntryBase&) = delete;

    // The 16-bit checksum of MacBinary headers over the block's first length bytes.
    static int64_t z_CRC(const MemoryBlock& block, int64_t length);
    // The central record itself, not a copy.
    MemoryBlock& z_Header() { return header; }
    const MemoryBlock& z_Header() const { return header; }
    const ZipEncodedString& z_origEncodedComment() const { return zipEncComment; }
    const ZipEncodedString& z_origEncodedName() const { return zipEncName; }
    // This entry adopts companion, its AppleDouble entry.
    void z_setAppleDoubleEntry(const std::shared_ptr<ZipEntry>& companion);
    // A 32-bit number read as signed, as its unsigned value (-1 gives 4294967295).
    static double z_ulongToDouble(int64_t value);

    // Offset of the local header in the archive stream, 64 bits wide; the record keeps
    // only its low 32 bits. Setting kOffsetFromRecord reloads it from the record.
    uint64_t localHeaderOffset() const;
    void SetLocalHeaderOffset(uint64_t offset);

    // The name looks like an AppleDouble companion: its last component begins with "._",
    // or its first component is "__MACOSX" (exactly, letter case included).
    bool HasDittoName() const { return z_hasDittoName; }

protected:
    // d must not be null. record: the 46-byte central record, or an empty block for a new
    // zeroed one. extra: null gives an empty one; every extra field taken is locked.
    // A name, comment or record that a ZIP record cannot hold raises
    // UnsupportedFormatException (longer than 65,535 bytes) or OutOfBoundsException (a record
    // that is not 46 bytes).
    ZipEntryBase(std::shared_ptr<ZipArchiveData> archive, MemoryBlock record, const std::string& storedName,
                 std::shared_ptr<ZipExtraField> extraField, const std::string& storedComment, bool foundByRecovery,
                 uint64_t offset);

    // Splits sysEncName into path, isFolder and z_hasDittoName.
    void z_checkRawPath();
    void z_setup();

    std::shared_ptr<ZipEntry> appleDoubleEntry;
    std::shared_ptr<ZipArchiveData> d;
    bool endsPrematurely = false;
    std::string errmsg;
    std::shared_ptr<ZipExtraField> extra;
    MemoryBlock header;
    bool isFolder = false;
    bool lockFiles = false;
    std::vector<std::string> path;
    bool supportMB1 = false;
    std::string sysEncComment; // text
    std::string sysEncName;    // text; a folder's ends with "/"
    bool thisIsTheAppleDoubleEntry = false;
    ZipEncodedString zipEncComment;
    ZipEncodedString zipEncName;
    bool z_hasDittoName = false;
    bool recovery = false;
    mutable uint64_t mLocalHeaderOffset = kOffsetFromRecord;
};
