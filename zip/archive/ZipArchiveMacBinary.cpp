/*
 * Builds the metadata that carries a file's Mac type, creator, name and dates in two forms: a
 * MacBinary header and a ZIP extra field. The MakeMacBinaryHeader overloads differ in where the
 * lengths, name and codes come from, and all end in z_makeMBHdr, which lays out the bytes and
 * closes them with a CRC. The MakeZipExtraField overloads pass from item to name to codes and end
 * in the one that wraps raw bytes. The methods are const and hand back new objects, or null where
 * there is nothing to record.
 */
#include "platform/Exceptions.h"
#include "platform/TextEncoding.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cmath>

namespace {

// MacBinary III layout, big-endian.
constexpr size_t kNameLengthOffset = 1;
constexpr size_t kNameOffset = 2;
// A name starts at offset 2, so 63 bytes fill offsets 2 to 64 and stop right before the type code
// at 65.
constexpr size_t kMaxNameLength = 63;
constexpr size_t kTypeOffset = 65;
constexpr size_t kCreatorOffset = 69;
constexpr size_t kFinderFlagsHighOffset = 73;
constexpr size_t kProtectedOffset = 81;
constexpr size_t kDataLengthOffset = 83;
constexpr size_t kRsrcLengthOffset = 87;
constexpr size_t kCreationDateOffset = 91;
constexpr size_t kModificationDateOffset = 95;
constexpr size_t kSignatureOffset = 102;
constexpr size_t kVersionOffset = 122;
constexpr size_t kMinimumVersionOffset = 123;
constexpr size_t kCRCOffset = 124;
// Invisible is bit 0x4000 of the 16-bit Finder flags, so within their high byte it is 0x40.
constexpr uint8_t kFinderInvisibleHigh = 0x40;
constexpr uint8_t kMacBinaryIII = 130;
constexpr uint8_t kMacBinaryIIReader = 129;

// Type and creator codes are four bytes; other lengths are cut or padded with zero bytes.
std::string FourBytes(const std::string& code) {
    // Starting at 0 is valid even for an empty string, so an empty code comes out as four zero
    // bytes and does not throw.
    std::string out = code.substr(0, 4);
    out.resize(4, '\0');
    return out;
}

const std::string& NullType() {
    static const std::string kNullType(4, '\0');
    return kNullType;
}

} // namespace

int64_t ZipArchiveBase::z_dblToLong(double value) {
    // Out of range as well as in it: the caller keeps the low 32 bits.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return 0;
    }
    // Fractions are dropped toward zero: -1.5 gives -1, whose low 32 bits are 0xFFFFFFFF.
    return static_cast<int64_t>(std::trunc(value));
}

// Shifts put the most significant byte first whatever the host's byte order: 0x54455854 gives
// "TEXT".
std::string ZipArchiveBase::z_ostype(uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>((code >> 16) & 0xFF),
            static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

// Throws on an empty name. A null item is allowed and leaves the locked and invisible marks unset;
// a missing date leaves its field unwritten.
MemoryBlock ZipArchiveBase::z_makeMBHdr(uint64_t dataLength, int64_t rsrcLength, const std::string& name,
                                        const std::string& type, const std::string& creator,
                                        const std::optional<Date>& created,
                                        const std::optional<Date>& modified, const FolderItem* item) const {
    if (name.empty()) {
        throw RuntimeException("a MacBinary header needs a name");
    }
    MemoryBlock header(static_cast<size_t>(kMacBinaryHeaderSize));
    // Must come before the integer setters, since the byte order governs how they store the dates,
    // lengths and CRC.
    header.SetLittleEndian(false);
    // The name's bytes as they are; the header has no room for more than 63.
    const size_t nameLength = std::min(name.size(), kMaxNameLength);
    // Takes the length after the cut, so a 100-byte name is recorded as 63, matching the bytes
    // stored next.
    header.SetUInt8Value(kNameLengthOffset, static_cast<uint8_t>(nameLength));
    header.SetStringValue(kNameOffset, std::string_view(name).substr(0, nameLength));
    header.SetStringValue(kTypeOffset, FourBytes(type));
    header.SetStringValue(kCreatorOffset, FourBytes(creator));
    if (created) {
        header.SetUInt32Value(
            kCreationDateOffset,
            static_cast<uint32_t>(z_dblToLong(static_cast<double>(created->TotalSeconds())) & 0xFFFFFFFF));
    }
    if (modified) {
        header.SetUInt32Value(
            kModificationDateOffset,
            static_cast<uint32_t>(z_dblToLong(static_cast<double>(modified->TotalSeconds())) & 0xFFFFFFFF));
    }
    if (item) {
        if (item->Locked()) {
            header.SetUInt8Value(kProtectedOffset, 1);
        }
        if (!item->Visible()) {
            header.SetUInt8Value(kFinderFlagsHighOffset, kFinderInvisibleHigh);
        }
    }
    // Lengths wrap at 32 bits: 0x100000005 is stored as 5.
    header.SetUInt32Value(kDataLengthOffset, static_cast<uint32_t>(dataLength & 0xFFFFFFFF));
    header.SetUInt32Value(kRsrcLengthOffset,
                          static_cast<uint32_t>(static_cast<uint64_t>(rsrcLength) & 0xFFFFFFFF));
    header.SetStringValue(kSignatureOffset, "mBIN");
    header.SetUInt8Value(kVersionOffset, kMacBinaryIII);
    header.SetUInt8Value(kMinimumVersionOffset, kMacBinaryIIReader);
    // Has to stay last: the CRC is taken over the 124 bytes in front of its own field, so a field
    // changed afterwards would no longer match it.
    header.SetUInt16Value(kCRCOffset, ZipConfig::CRC16(header, static_cast<int64_t>(kCRCOffset)));
    return header;
}

MemoryBlock ZipArchiveBase::MakeMacBinaryHeader(const FolderItem& item) const {
    // A fork that cannot be measured counts as none rather than as 4 GiB.
    const int64_t rsrcLength = std::max<int64_t>(KasFolderItem::ResourceForkLength(item), 0);
    return z_makeMBHdr(item.Length(), rsrcLength, item.Name(), KasFolderItem::GetMacType(item),
                       KasFolderItem::MacCreator(item), item.CreationDate(), item.ModificationDate(), &item);
}

// Lengths and name are the caller's, while type, creator, dates and the locked and invisible marks
// still come from the item.
MemoryBlock ZipArchiveBase::MakeMacBinaryHeader(const FolderItem& item, uint64_t dataLength,
                                                int64_t rsrcLength, const std::string& name) const {
    return z_makeMBHdr(dataLength, rsrcLength, name, KasFolderItem::GetMacType(item),
                       KasFolderItem::MacCreator(item), item.CreationDate(), item.ModificationDate(), &item);
}

MemoryBlock ZipArchiveBase::MakeMacBinaryHeader(uint64_t dataLength, int64_t rsrcLength,
                                                const std::string& name, const std::string& type,
                                                const std::string& creator,
                                                const std::optional<Date>& created,
                                                const std::optional<Date>& modified) const {
    // With no item behind the values, null skips the locked and invisible marks.
    return z_makeMBHdr(dataLength, rsrcLength, name, type, creator, created, modified, nullptr);
}

std::shared_ptr<ZipExtraField> ZipArchiveBase::MakeZipExtraField(const FolderItem& item) const {
    return MakeZipExtraField(item, item.Name());
}

std::shared_ptr<ZipExtraField> ZipArchiveBase::MakeZipExtraField(const FolderItem& item,
                                                                 const std::string& name) const {
    const std::string type = KasFolderItem::GetMacType(item);
    const std::string creator = KasFolderItem::MacCreator(item);
    // Without a name, a folder or a file whose type and creator are both four zero bytes has
    // nothing to record. A name alone is enough to get a field, even for a folder.
    if (name.empty() && (item.IsFolder() || (type == NullType() && creator == NullType()))) {
        return nullptr;
    }
    return MakeZipExtraField(type, creator, name);
}

std::shared_ptr<ZipExtraField> ZipArchiveBase::MakeZipExtraField(std::string_view rawBytes) const {
    return std::make_shared<ZipExtraField>(d, rawBytes);
}

std::shared_ptr<ZipExtraField> ZipArchiveBase::MakeZipExtraField(const std::string& type,
                                                                 const std::string& creator,
                                                                 const std::string& name) const {
    // Text goes into the archive's name encoding; bytes of another Japanese encoding stay
    // as they are.
    std::string nameBytes = name;
    // The guess is made on the bytes of the name itself; an empty name skips both the guess and
    // the conversion.
    if (!name.empty() && TextEncoding::GuessJapanese(name).IsUnicode()) {
        nameBytes = d->encodeForZip(name).Bytes();
    }
    return MakeZipExtraField(ZipExtraField::MakeZipItData(type, creator, nameBytes));
}
