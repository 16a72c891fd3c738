#include "zip/entry/ZipEntryBase.h"

#include "platform/Exceptions.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <utility>

namespace {

void RequireFieldLength(const std::string& what, size_t length) {
    if (length > ZipConfig::kMaxFieldLength) {
        throw UnsupportedFormatException("the " + what + " is " + std::to_string(length) +
                                         " bytes long, more than the 65,535 a ZIP record can hold");
    }
}

} // namespace

ZipEntryBase::ZipEntryBase(std::shared_ptr<ZipArchiveData> archive, MemoryBlock record, const std::string& storedName,
                           std::shared_ptr<ZipExtraField> extraField, const std::string& storedComment,
                           bool foundByRecovery, uint64_t offset)
    : d(std::move(archive)), extra(std::move(extraField)), header(std::move(record)), recovery(foundByRecovery) {
    if (!d) {
        throw NilObjectException("an entry needs the archive's shared state");
    }
    if (header.Size() != 0 && header.Size() != ZipConfig::LongFileHeader::kSize) {
        throw OutOfBoundsException("a central record is 46 bytes, not " + std::to_string(header.Size()));
    }
    RequireFieldLength("name", storedName.size());
    RequireFieldLength("comment", storedComment.size());
    z_setup();
    SetLocalHeaderOffset(offset);
    zipEncName = d->decodeFromZip(storedName);
    zipEncComment = d->decodeFromZip(storedComment);
    sysEncName = zipEncName.Text();
    sysEncComment = zipEncComment.Text();
    if (!extra) {
        extra = std::make_shared<ZipExtraField>(d, std::string_view{});
    }
    extra->Lock();
    z_checkRawPath();
}

void ZipEntryBase::z_setup() {
    if (header.Size() == 0) {
        header = MemoryBlock(ZipConfig::LongFileHeader::kSize);
    }
    header.SetLittleEndian(true);
}

void ZipEntryBase::z_checkRawPath() {
    // Byte by byte is safe: neither "/" nor ":" occurs inside a multi-byte UTF-8 character.
    path.clear();
    isFolder = false;
    std::string current;
    for (size_t i = 0; i < sysEncName.size(); ++i) {
        const char c = sysEncName[i];
        if (c == '/') {
            if (i + 1 == sysEncName.size()) {
                isFolder = true;
            }
            if (current != ".") {
                path.push_back(current);
            }
            current.clear();
        } else if (c == ':') {
            current += '-';
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        path.push_back(current);
    }
    if (current.rfind("._", 0) == 0 || (!path.empty() && path.front() == "__MACOSX")) {
        z_hasDittoName = true;
    }
}

int64_t ZipEntryBase::z_CRC(const MemoryBlock& block, int64_t length) { return ZipConfig::CRC16(block, length); }

void ZipEntryBase::z_setAppleDoubleEntry(const std::shared_ptr<ZipEntry>& companion) {
    appleDoubleEntry = companion;
    if (companion) {
        static_cast<ZipEntryBase&>(*companion).thisIsTheAppleDoubleEntry = true;
    }
}

double ZipEntryBase::z_ulongToDouble(int64_t value) {
    constexpr double maxIntPlus1 = 2147483648.0;
    if (value >= 0) {
        return static_cast<double>(value);
    }
    return (maxIntPlus1 + static_cast<double>(value)) + maxIntPlus1;
}

uint64_t ZipEntryBase::localHeaderOffset() const {
    if (mLocalHeaderOffset == kOffsetFromRecord) {
        mLocalHeaderOffset = header.UInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset);
    }
    return mLocalHeaderOffset;
}

void ZipEntryBase::SetLocalHeaderOffset(uint64_t offset) {
    mLocalHeaderOffset = offset;
    if (offset != kOffsetFromRecord) {
        header.SetUInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset,
                              static_cast<uint32_t>(offset & 0xFFFFFFFFu));
    }
}
