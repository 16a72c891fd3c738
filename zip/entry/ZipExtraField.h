#pragma once

// The extra-field bytes of one entry (of its local header or of its central record), with
// readers for the two records the engine knows: the ZipIt Macintosh record (Mac type,
// creator and optionally the Mac file name) and the Info-ZIP Unix "UX" record (access and
// modification times). The bytes never change after construction; Lock marks the field as
// belonging to an entry, and only a locked field is written into a central directory.
//
// Extra-field format: records of a 2-byte id, a 2-byte size and size bytes, little-endian.
// A malformed walk never fails: a record of size 0, or one running past the end, ends the
// walk and the records before it count. Every length inside a record is checked against
// the bytes that are there.

#include "platform/MemoryBlock.h"
#include "zip/entry/ZipEncodedString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ZipArchiveData;

class ZipExtraField {
public:
    static constexpr uint16_t kZipItWithName = 0x2605;
    static constexpr uint16_t kZipItWithoutName = 0x2705;
    static constexpr uint16_t kUnixType1 = 0x5855; // "UX"

    // d must not be null (NilObjectException). More than 65,535 bytes cannot be an extra
    // field and raise UnsupportedFormatException.
    ZipExtraField(const std::shared_ptr<ZipArchiveData>& d, std::string_view bytes);

    // The bytes as given; empty for an empty extra field.
    std::string AsData() const;
    size_t Length() const { return data.Size(); }
    // True with the four type bytes, the four creator bytes and the Mac name (empty without
    // one), tagged with the archive's name encoding, when a valid ZipIt record is present;
    // false leaves the three untouched. A record whose name length byte reaches beyond the
    // record is not valid.
    bool GetTypeCreatorName(std::string& type, std::string& creator, ZipEncodedString& name) const;
    // True with both times (seconds since 1970, UTC) when the field is one short "UX" record
    // whose access time is not 0.
    bool GetUnixTimes(int64_t& accessTime, int64_t& modificationTime) const;
    bool IsLocked() const { return locked; }
    bool IsUnixType1Only() const { return hasUXonly; }
    void Lock() { locked = true; }

    // The bytes of a ZipIt Macintosh extra field holding one record: id 0x2605 with the
    // name as a length-prefixed string, or 0x2705 when name is empty; then type and creator.
    // type and creator are fitted to four bytes (cut, or padded with zero bytes). name is
    // in the archive's name encoding already; more than 255 bytes do not fit the length
    // byte and raise UnsupportedFormatException.
    static std::string MakeZipItData(std::string_view type, std::string_view creator, std::string_view name);

private:
    int64_t accTime = 0;
    // Held weakly, as by the entry this field belongs to.
    std::weak_ptr<ZipArchiveData> mData;
    std::shared_ptr<ZipArchiveData> Data() const;
    MemoryBlock data; // little-endian; empty for an empty extra field
    bool hasUXonly = false;
    bool locked = false;
    int64_t modTime = 0;
    int64_t zpit_rec = -1; // offset of the ZipIt record in data
};
