/*
 * Answers queries about one archive member from fixed offsets in its central record, and setters
 * write straight back into the same record, so a getter called afterwards sees the new value. The
 * local header is the exception: ExtraField reads it from the archive stream on each call.
 * Comments and central extra fields live outside the record's fixed bytes and are replaced whole.
 * Calls that need the archive go through Data(), which raises once the archive is gone.
 */
#include "zip/entry/ZipEntry.h"

#include "platform/Exceptions.h"
#include "zip/entry/StreamPositionGuard.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipExtraField.h"

#include <ctime>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr const char* kInvalidLocalHeader =
    "Invalid Local File Header signature (archive appears to be severely corrupted)";
constexpr const char* kTruncatedLocalHeader =
    "Local File Header runs past the end of the archive (archive appears to be severely corrupted)";

// Starts at the last byte, which is the most significant: 34 12 with width 2 gives 0x12, then
// 0x1234. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended. Bounds are
// not checked, so the caller must know that offset + width bytes are there.
uint32_t LittleEndian(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

} // namespace

bool ZipEntry::CanExtract() const {
    const int64_t method = CompressionMethod();
    if (method != ZipConfig::kMethodStored && method != ZipConfig::kMethodDeflated) {
        return false;
    }
    if (IsEncrypted()) {
        return false;
    }
    return !IsDirectory();
}

uint32_t ZipEntry::CompressedSize() const { return header.UInt32Value(Central::kCompressedSizeOffset); }

int64_t ZipEntry::CompressionMethod() const { return header.UInt16Value(Central::kCompressionMethodOffset); }

int64_t ZipEntry::ExternalFileAttributes() const {
    return header.UInt32Value(Central::kExternalAttributesOffset);
}

std::shared_ptr<ZipExtraField> ZipEntry::ExtraField() {
    BinaryStream* stream = Data()->zipStream.get();
    if (stream == nullptr || !stream->IsOpen()) {
        errmsg = "Archive is closed";
        return nullptr;
    }
    // Taken before the first seek, so that the early returns below also put the stream back.
    StreamPositionGuard keep(*stream);
    const uint64_t start = localHeaderOffset();
    stream->SetPosition(start);
    const std::string fixed = stream->Read(static_cast<int64_t>(Local::kSize));
    // The size test comes first because LittleEndian would read past a shorter string. Twenty
    // bytes that begin with the signature get past this test and are reported as truncated below;
    // three bytes are reported as an invalid header.
    if (fixed.size() < 4 || LittleEndian(fixed, 0, 4) != Local::kSignature) {
        errmsg = kInvalidLocalHeader;
        return nullptr;
    }
    if (fixed.size() < Local::kSize) {
        errmsg = kTruncatedLocalHeader;
        return nullptr;
    }
    // The lengths come from the local header itself, since its name and extra field may differ in
    // length from those of the central record.
    const uint32_t nameLength = LittleEndian(fixed, Local::kNameLengthOffset, 2);
    const uint32_t extraLength = LittleEndian(fixed, Local::kExtraLengthOffset, 2);
    // The 30 bytes were there, so start + 30 cannot overflow.
    stream->SetPosition(start + Local::kSize + nameLength);
    const std::string bytes = stream->Read(extraLength);
    if (bytes.size() != extraLength) {
        errmsg = kTruncatedLocalHeader;
        return nullptr;
    }
    auto field = std::make_shared<ZipExtraField>(Data(), bytes);
    field->Lock();
    return field;
}

std::shared_ptr<ZipExtraField> ZipEntry::ExtraFieldInCentralDir() const {
    // extra is not tested for null: the constructor and SetExtraFieldInCentralDir both put an
    // empty field in place of a null one.
    if (!extra->IsLocked()) {
        throw RuntimeException();
    }
    return extra;
}

bool ZipEntry::IsEncrypted() const {
    return (header.UInt16Value(Central::kFlagsOffset) & ZipConfig::kFlagEncrypted) != 0;
}

bool ZipEntry::IsTextFile() const {
    return (header.UInt16Value(Central::kInternalAttributesOffset) & 1) != 0;
}

std::string ZipEntry::Name() const {
    std::vector<std::string> components = path();
    // An empty name and "./" give no component and raise; "/" gives one empty component, so the
    // result is an empty string.
    if (components.empty()) {
        throw OutOfBoundsException("the entry's name has no path component");
    }
    return std::move(components.back());
}

int64_t ZipEntry::OSMadeBy() const { return header.UInt8Value(Central::kHostSystemOffset); }

bool ZipEntry::SameRawPath(std::string_view text) const {
    return ZipArchiveData::sameStoredName(Data()->encodeForZip(text), zipEncName);
}

bool ZipEntry::SetComment(std::string_view text) {
    ZipEncodedString stored = Data()->encodeForZip(text);
    // The limit applies to the encoded bytes, whose number can differ from that of the UTF-8 text.
    if (stored.Size() > ZipConfig::kMaxFieldLength) {
        errmsg = "The comment is " + std::to_string(stored.Size()) +
                 " bytes long in the archive, more than the 65,535 a ZIP record can hold";
        return false;
    }
    // The text is copied before the old comment is destroyed, so a view of the current Comment()
    // may be passed in.
    StoreComment(std::string(text), std::move(stored));
    Data()->dirty = true;
    return true;
}

void ZipEntry::SetExternalFileAttributes(int64_t value) {
    // Keeps the low 32 bits: -1 is stored as 0xFFFFFFFF and reads back as 4294967295.
    header.SetUInt32Value(Central::kExternalAttributesOffset, static_cast<uint32_t>(value & 0xFFFFFFFF));
}

void ZipEntry::SetExtraFieldInCentralDir(std::shared_ptr<ZipExtraField> extraField) {
    if (!extraField) {
        extraField = std::make_shared<ZipExtraField>(Data(), std::string_view{});
    }
    // The caller's own pointer refers to the same field, so it sees the field locked too.
    extraField->Lock();
    extra = std::move(extraField);
    // The field's constructor refuses more than 65,535 bytes, so the length fits.
    header.SetUInt16Value(Central::kExtraLengthOffset, static_cast<uint16_t>(extra->Length()));
    Data()->dirty = true;
}

void ZipEntry::SetOSMadeBy(int64_t value) {
    // Keeps the low 8 bits, so 259 is stored as 3.
    header.SetUInt8Value(Central::kHostSystemOffset, static_cast<uint8_t>(value & 0xFF));
}

void ZipEntry::SetTextFileFlag(bool isText) {
    const uint16_t attributes = header.UInt16Value(Central::kInternalAttributesOffset);
    // Only bit 0 changes: clearing the flag in 0x0005 leaves 0x0004.
    header.SetUInt16Value(Central::kInternalAttributesOffset,
                          static_cast<uint16_t>(isText ? (attributes | 1u) : (attributes & ~1u)));
}

uint32_t ZipEntry::Size() const { return header.UInt32Value(Central::kUncompressedSizeOffset); }

std::optional<Date> ZipEntry::Time() const {
    return ZipConfig::FromDosDateTime(header.UInt16Value(Central::kLastModTimeOffset),
                                      header.UInt16Value(Central::kLastModDateOffset));
}

int64_t ZipEntry::UTCOffsetInMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds and includes daylight saving time in force now, not at the entry's
    // date. Three and a half hours behind UTC is -12600, which gives -210.
    return static_cast<int64_t>(local.tm_gmtoff) / 60;
}
