/*
 * Scans the extra field once, in the constructor, and remembers where a ZipIt record starts or
 * which times a lone Unix record holds. The getters answer from those results and never walk the
 * bytes again. GetTypeCreatorName goes back to the remembered offset and needs the archive's
 * shared state to decode the name, so it can throw once the archive is gone. MakeZipItData is the
 * reverse path: it builds bytes in the layout that the constructor and GetTypeCreatorName read.
 */
#include "zip/entry/ZipExtraField.h"

#include "platform/Exceptions.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"

#include <utility>

namespace {

constexpr std::string_view kZipItSignature = "ZPIT";
constexpr size_t kRecordHeader = 4; // id and size

std::string FourBytes(std::string_view code) {
    std::string out(code.substr(0, 4));
    out.resize(4, '\0');
    return out;
}

} // namespace

std::shared_ptr<ZipArchiveData> ZipExtraField::Data() const {
    std::shared_ptr<ZipArchiveData> shared = mData.lock();
    if (!shared) {
        throw NilObjectException("the extra field's archive is gone");
    }
    return shared;
}

ZipExtraField::ZipExtraField(const std::shared_ptr<ZipArchiveData>& archive, std::string_view bytes)
    : mData(archive) {
    if (!archive) {
        throw NilObjectException("an extra field needs the archive's shared state");
    }
    if (bytes.size() > ZipConfig::kMaxFieldLength) {
        throw UnsupportedFormatException("an extra field of " + std::to_string(bytes.size()) +
                                         " bytes is longer than the 65,535 a ZIP record can hold");
    }
    if (bytes.empty()) {
        return;
    }
    data = MemoryBlock(bytes);
    data.SetLittleEndian(true);
    const size_t length = data.Size();
    size_t offset = 0;
    // The strict comparison leaves out a bare header at the very end, and it keeps both 16-bit
    // reads inside the data.
    while (offset + kRecordHeader < length) {
        const uint16_t id = data.UInt16Value(offset);
        const uint16_t size = data.UInt16Value(offset + 2);
        if (size == 0 || offset + kRecordHeader + size > length) {
            break;
        }
        // Twelve bytes are the least that hold signature, type and creator. The walk goes on after
        // a match, so the last ZipIt record wins.
        if (size >= 12 && data.StringValue(offset + 4, 4) == kZipItSignature &&
            (id == kZipItWithName || id == kZipItWithoutName)) {
            zpit_rec = static_cast<int64_t>(offset);
        }
        offset += kRecordHeader + size;
    }
    // The length of 12 is the 4-byte header plus two 4-byte times, so a UX record with any
    // neighbour is not taken.
    if (zpit_rec < 0 && length == 12 && data.UInt16Value(0) == kUnixType1 && data.UInt16Value(2) == 8) {
        hasUXonly = true;
        // The cast to a signed 32-bit value comes before widening, so 0xFFFFFFFF is read as -1,
        // one second before 1970.
        accTime = static_cast<int32_t>(data.UInt32Value(4));
        modTime = static_cast<int32_t>(data.UInt32Value(8));
    }
}

std::string ZipExtraField::AsData() const { return data.ToString(); }

bool ZipExtraField::GetTypeCreatorName(std::string& type, std::string& creator,
                                       ZipEncodedString& name) const {
    if (data.Size() == 0 || zpit_rec < 0) {
        return false;
    }
    const auto offset = static_cast<size_t>(zpit_rec);
    const uint16_t id = data.UInt16Value(offset);
    const uint16_t size = data.UInt16Value(offset + 2);
    if (!((id == kZipItWithName && size >= 13) || (id == kZipItWithoutName && size >= 12))) {
        return false;
    }
    // The walk made sure the record lies inside the data; what it holds must lie inside it.
    const size_t recordEnd = offset + kRecordHeader + size;
    size_t k = 0;
    std::string nameBytes;
    if (id == kZipItWithName) {
        const uint8_t nameLength = data.UInt8Value(offset + 8);
        // k is the room taken by the length byte and the name. With a 5-byte name k is 6, so type
        // starts at offset + 14, creator at offset + 18, and the record must reach offset + 22,
        // which means a size of at least 18.
        k = size_t{nameLength} + 1;
        if (offset + 8 + k + 8 > recordEnd) {
            return false;
        }
        nameBytes = data.StringValue(offset + 9, nameLength);
    }
    type = data.StringValue(offset + 8 + k, 4);
    creator = data.StringValue(offset + 12 + k, 4);
    name = Data()->decodeFromZip(nameBytes);
    return true;
}

bool ZipExtraField::GetUnixTimes(int64_t& accessTime, int64_t& modificationTime) const {
    // Zero doubles as the mark for no times found, since accTime is set only for a lone UX record.
    if (accTime == 0) {
        return false;
    }
    accessTime = accTime;
    modificationTime = modTime;
    return true;
}

std::string ZipExtraField::MakeZipItData(std::string_view type, std::string_view creator,
                                         std::string_view name) {
    if (name.size() > 255) {
        throw UnsupportedFormatException("a Mac file name of " + std::to_string(name.size()) +
                                         " bytes does not fit the 255 of a ZipIt record");
    }
    // n counts the length byte too, and is 0 without a name. A 5-byte name gives n = 6: 22 bytes
    // in all, with 18 in the size field because the 4-byte header is not counted.
    const size_t n = name.empty() ? 0 : name.size() + 1;
    MemoryBlock record(16 + n);
    record.SetLittleEndian(true);
    record.SetUInt16Value(0, name.empty() ? kZipItWithoutName : kZipItWithName);
    record.SetUInt16Value(2, static_cast<uint16_t>(12 + n));
    record.SetStringValue(4, kZipItSignature);
    if (n > 0) {
        record.SetUInt8Value(8, static_cast<uint8_t>(name.size()));
        record.SetStringValue(9, name);
    }
    record.SetStringValue(8 + n, FourBytes(type));
    record.SetStringValue(12 + n, FourBytes(creator));
    return record.ToString();
}
