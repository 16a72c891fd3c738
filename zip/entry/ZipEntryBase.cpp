/*
 * Builds an entry from a central record and stored byte strings, then keeps the record, the name,
 * the comment and the local-header offset consistent with each other. The constructor rejects
 * sizes a record cannot hold, prepares the record, decodes the name and comment through the
 * archive, and finally derives the folder and companion flags from the decoded name. Later calls
 * split the path afresh and load the offset on first use. The archive is reached through a weak
 * pointer that Data() locks for each use.
 */
#include "zip/entry/ZipEntryBase.h"

#include "platform/Exceptions.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

// The stored form of a missing comment: no bytes, in the encoding the entry's name was
// read in. One per encoding, shared by every entry without a comment.
const ZipEncodedString& NoComment(const TextEncoding& encoding) {
    static std::mutex mutex;
    static std::deque<ZipEncodedString> known; // a deque keeps references valid as it grows
    // The list is shared by all archives in the process, so the lock covers both search and
    // append; otherwise two threads could add one encoding twice or search while the list grows.
    // Elements are not removed, so a returned reference stays valid after the lock is released.
    const std::lock_guard<std::mutex> lock(mutex);
    for (const ZipEncodedString& none : known) {
        if (none.Encoding() == encoding) {
            return none;
        }
    }
    return known.emplace_back(std::string(), encoding);
}

void RequireFieldLength(const std::string& what, size_t length) {
    // The limit itself is allowed: 65,535 bytes pass and 65,536 raise.
    if (length > ZipConfig::kMaxFieldLength) {
        throw UnsupportedFormatException("the " + what + " is " + std::to_string(length) +
                                         " bytes long, more than the 65,535 a ZIP record can hold");
    }
}

} // namespace

std::shared_ptr<ZipArchiveData> ZipEntryBase::Data() const {
    std::shared_ptr<ZipArchiveData> shared = mData.lock();
    if (!shared) {
        throw NilObjectException("the entry's archive is gone");
    }
    return shared;
}

ZipEntryBase::ZipEntryBase(const std::shared_ptr<ZipArchiveData>& archive, MemoryBlock record,
                           const std::string& storedName, std::shared_ptr<ZipExtraField> extraField,
                           const std::string& storedComment, bool foundByRecovery, uint64_t offset)
    : extra(std::move(extraField)), header(std::move(record)), recovery(foundByRecovery), mData(archive) {
    if (!archive) {
        throw NilObjectException("an entry needs the archive's shared state");
    }
    // The parameter has been moved from, so the checks look at the member. Size 0 stands for a new
    // entry and is filled in by z_setup.
    if (header.Size() != 0 && header.Size() != ZipConfig::LongFileHeader::kSize) {
        throw OutOfBoundsException("a central record is 46 bytes, not " + std::to_string(header.Size()));
    }
    RequireFieldLength("name", storedName.size());
    RequireFieldLength("comment", storedComment.size());
    // Must come before SetLocalHeaderOffset, which writes into the record and needs its 46 bytes
    // and byte order in place.
    z_setup();
    SetLocalHeaderOffset(offset);
    zipEncName = Data()->decodeFromZip(storedName);
    // For example, a name stored as the byte E9 in Latin-1 reads as C3 A9, so the text is kept
    // separately.
    if (std::string text = zipEncName.Text(); text != zipEncName.Bytes()) {
        mNameText = std::make_unique<const std::string>(std::move(text));
    }
    // An empty comment leaves mComment null, and zipEncComment then answers with the shared empty
    // value.
    if (!storedComment.empty()) {
        ZipEncodedString comment = Data()->decodeFromZip(storedComment);
        std::string text = comment.Text();
        StoreComment(std::move(text), std::move(comment));
    }
    if (!extra) {
        extra = std::make_shared<ZipExtraField>(Data(), std::string_view{});
    }
    extra->Lock();
    // Comes last because it reads sysEncName, which depends on both zipEncName and mNameText.
    z_checkRawPath();
}

void ZipEntryBase::z_setup() {
    if (header.Size() == 0) {
        header = MemoryBlock(ZipConfig::LongFileHeader::kSize);
    }
    // Applies to a record passed in as well: the 16-bit and 32-bit accessors depend on this order.
    header.SetLittleEndian(true);
}

std::vector<std::string> ZipEntryBase::path() const {
    // Byte by byte is safe: neither "/" nor ":" occurs inside a multi-byte UTF-8 character.
    const std::string& name = sysEncName();
    std::vector<std::string> components;
    std::string current;
    for (const char c : name) {
        if (c == '/') {
            // "a/./b:c/" gives "a" and "b-c": the "." is dropped at its slash, and nothing is left
            // over after the last one.
            if (current != ".") {
                components.push_back(std::move(current));
            }
            // Needed on both paths: a skipped "." is still in current, and a moved-from string has
            // unspecified contents.
            current.clear();
        } else if (c == ':') {
            current += '-';
        } else {
            current += c;
        }
    }
    // A final "." has no slash after it and is kept, so "a/." gives "a" and ".".
    if (!current.empty()) {
        components.push_back(std::move(current));
    }
    return components;
}

void ZipEntryBase::z_checkRawPath() {
    const std::string& name = sysEncName();
    isFolder = !name.empty() && name.back() == '/';
    const std::vector<std::string> components = path();
    // The component after the last "/": none for a folder.
    const bool lastIsCompanion = !isFolder && !components.empty() && components.back().rfind("._", 0) == 0;
    // "dir/._a" matches by its last component and "__MACOSX/" by its first, although it is a
    // folder. A folder "._x/" matches neither test.
    if (lastIsCompanion || (!components.empty() && components.front() == "__MACOSX")) {
        z_hasDittoName = true;
    }
}

const std::string& ZipEntryBase::sysEncComment() const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string kNone;
    return mComment ? mComment->text : kNone;
}

const ZipEncodedString& ZipEntryBase::zipEncComment() const {
    if (mComment) {
        return mComment->stored;
    }
    return NoComment(zipEncName.Encoding());
}

void ZipEntryBase::StoreComment(std::string text, ZipEncodedString stored) {
    // Replaces text and bytes together so they cannot drift apart. References obtained earlier
    // from sysEncComment or zipEncComment to a previous comment become invalid.
    mComment = std::make_unique<const Comment>(Comment{std::move(text), std::move(stored)});
}

int64_t ZipEntryBase::z_CRC(const MemoryBlock& block, int64_t length) {
    return ZipConfig::CRC16(block, length);
}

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
    // Adds 2^32 in two halves: -2147483648 becomes 0, then 2147483648. A negative value must lie
    // in the signed 32-bit range for the result to be its unsigned reading.
    return (maxIntPlus1 + static_cast<double>(value)) + maxIntPlus1;
}

uint64_t ZipEntryBase::localHeaderOffset() const {
    // Loaded once and then cached, so a later write to this field through z_Header goes unnoticed
    // until SetLocalHeaderOffset is called with kOffsetFromRecord.
    if (mLocalHeaderOffset == kOffsetFromRecord) {
        mLocalHeaderOffset = header.UInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset);
    }
    return mLocalHeaderOffset;
}

void ZipEntryBase::SetLocalHeaderOffset(uint64_t offset) {
    mLocalHeaderOffset = offset;
    if (offset != kOffsetFromRecord) {
        // An offset of 0x100000010 puts 0x10 in the record while the member keeps the full value;
        // reloading from the record would then lose the high bits.
        header.SetUInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset,
                              static_cast<uint32_t>(offset & 0xFFFFFFFFu));
    }
}
