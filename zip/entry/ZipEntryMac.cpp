/*
 * Moves Mac metadata between archive bytes, a 128-byte MacBinary header held in memory, and the
 * "._" companion on disk. The header is the common form: the probe at the start of a Mac stream is
 * either recognised as one or, for AppleDouble, recoded into one, and the read loop takes its fork
 * lengths from there. The helpers in ZipMac then carry header fields into Finder information,
 * dates and file names. Both on-disk operations work relative to an open folder descriptor and put
 * their result in place by a rename.
 */
#include "platform/Exceptions.h"
#include "platform/SafePath.h"
#include "platform/TextEncoding.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipEntryMacSupport.h"
#include "zip/entry/ZipExtraField.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMBIN = 0x6D42494E;
// Seconds from 1 January 1904 to 1 January 1970: 24107 days of 86400 seconds.
constexpr int64_t kMacToUnixEpoch = 2082844800;
constexpr size_t kMacBinaryHeaderSize = 128;

// A value with its top bit set comes out negative, which the callers use to turn away lengths and
// offsets above 2147483647.
int32_t Be32Signed(const MemoryBlock& block, size_t offset) {
    return static_cast<int32_t>(ZipMac::Be32(block, offset));
}

} // namespace

namespace ZipMac {

// Four bytes must lie at offset, as the indexing below checks nothing. Each goes through uint8_t
// first, since a plain char of 0x80 or more could be sign-extended over the higher bytes. Bytes 00
// 00 01 02 give 258.
uint32_t Be32(const MemoryBlock& block, size_t offset) {
    const std::string bytes = block.StringValue(offset, 4);
    return (uint32_t{static_cast<uint8_t>(bytes[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(bytes[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[3])};
}

void SetBe32(MemoryBlock& block, size_t offset, uint32_t value) {
    const std::string bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                            static_cast<char>(value >> 8), static_cast<char>(value)};
    block.SetStringValue(offset, bytes);
}

int64_t MacToUnixTime(uint32_t macSeconds) {
    Date date = Date::FromUnixTime(0);
    date.SetTotalSeconds(static_cast<int64_t>(macSeconds));
    return date.UnixTime();
}

std::optional<int64_t> ModificationUnixTime(const MemoryBlock& header) {
    const uint32_t modified = Be32(header, 95);
    if (modified == 0) {
        return std::nullopt;
    }
    return MacToUnixTime(modified);
}

// Unlike the modification date, a 0 here is converted like any other value.
int64_t CreationUnixTime(const MemoryBlock& header) { return MacToUnixTime(Be32(header, 91)); }

void PutFinderInfo(std::string& info, const MemoryBlock& header, bool isFolder) {
    // Bytes already in info survive unless set below, so 10 to 23 and 26 to 31 keep what the
    // companion had, and a folder keeps its first eight too.
    info.resize(AppleDouble::kFinderInfoSize, '\0');
    const std::string typeCreator = header.StringValue(65, 8);
    if (!isFolder && typeCreator != std::string(8, '\0')) {
        info.replace(0, 8, typeCreator);
    }
    // The header splits the flag word, high byte at 73 and low byte at 101. The mask clears bits 0
    // and 4 of the high byte: 0x31 becomes 0x20.
    info[8] = static_cast<char>(header.UInt8Value(73) & 0xEE);
    info[9] = static_cast<char>(header.UInt8Value(101));
    info[24] = static_cast<char>(header.UInt8Value(106));
    info[25] = static_cast<char>(header.UInt8Value(107));
}

bool UpdateCompanion(int dir, const std::string& name, const std::function<void(AppleDouble&)>& change,
                     struct stat* written) {
    const std::string companionName = "._" + name;
    if (!SafePath::IsSafeComponent(companionName)) {
        errno = EINVAL;
        return false;
    }
    // Only the Finder info and the dates are read: the rest of the companion, a fork of any
    // size, is copied from the old file into the new one.
    AppleDouble companion;
    // O_NOFOLLOW makes a link fail with ELOOP, handled below, and O_NONBLOCK keeps a FIFO from
    // stalling the open. The type is then tested on the descriptor, so the file judged is the file
    // read.
    FileDescriptor old(::openat(dir, companionName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (old.Valid()) {
        struct stat st {};
        if (::fstat(old.Get(), &st) != 0) {
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        int error = 0;
        // One that is not well formed holds no metadata: a new companion replaces it.
        if (AppleDouble::ReadForUpdate(std::move(old), companion, error) == AppleDouble::Status::IOError) {
            errno = error;
            return false;
        }
    } else if (errno != ENOENT && errno != ELOOP) {
        // A link holds no metadata and is replaced, as a companion written anew replaces it.
        return false;
    }
    change(companion);
    // A companion left with nothing in it is deleted, and one that never existed counts as
    // success. written is not filled in then.
    if (companion.Empty()) {
        if (::unlinkat(dir, companionName.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
        return true;
    }
    std::string temp;
    FileDescriptor fd = SafePath::CreateTemporaryFile(dir, temp, 0666);
    if (!fd.Valid()) {
        return false;
    }
    int error = 0;
    struct stat status {};
    // The status is taken before Close, while the descriptor is still valid, and the rename comes
    // last, so a failed write leaves the old companion in place.
    if (!companion.WriteTo(fd.Get(), error) || ::fstat(fd.Get(), &status) != 0 || !fd.Close() ||
        ::renameat(dir, temp.c_str(), dir, companionName.c_str()) != 0) {
        // Saved before the clean-up, because unlinkat may overwrite errno.
        const int saved = error != 0 ? error : errno;
        ::unlinkat(dir, temp.c_str(), 0);
        errno = saved;
        return false;
    }
    if (written) {
        *written = status;
    }
    return true;
}

// Bit 7 of script says whether the low seven bits count: 0x01 is read as Mac Roman, 0x81 as
// Japanese, and 0x82 gives nullopt.
std::optional<std::string> MacNameOnDisk(const std::string& macName, int64_t script) {
    std::optional<TextEncoding> encoding;
    // Without the script bit the name is in the system font's encoding, taken as Mac Roman.
    if ((script & 0x80) == 0 || (script & 0x7F) == 0) {
        encoding = TextEncoding::MacRoman();
    } else if ((script & 0x7F) == 1) {
        // Mac Japanese has no converter of its own here; Shift_JIS is its core.
        encoding = TextEncoding::ShiftJIS();
    }
    if (!encoding) {
        return std::nullopt;
    }
    std::string text = encoding->DecodeLossy(macName);
    // Must come before the component check, which judges the name as it will stand on disk.
    for (char& c : text) {
        if (c == '/') {
            c = ':';
        }
    }
    if (!SafePath::IsSafeComponent(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace ZipMac

// The result grows with the evidence: 0 is no header, 1 a plausible one whose checksum does not
// match, 2 a matching checksum, 3 or 4 the signature at 102 as well. Level 1 is given only with
// supportMB1 set and a name under 32 bytes.
int64_t ZipEntryBase::z_MBHdrLevel(const MemoryBlock& hdr) const {
    if (hdr.Size() < kMacBinaryHeaderSize) {
        return 0;
    }
    if (hdr.UInt8Value(0) != 0 || hdr.UInt8Value(82) != 0 || hdr.UInt8Value(126) != 0 ||
        hdr.UInt8Value(127) != 0) {
        return 0;
    }
    if (Be32Signed(hdr, 83) < 0 || Be32Signed(hdr, 87) < 0) {
        return 0;
    }
    const uint8_t nameLength = hdr.UInt8Value(1);
    // This also turns away a block of zeros, which passes the tests above.
    if (nameLength < 1 || nameLength > 63) {
        return 0;
    }
    const auto stored = static_cast<int64_t>((uint32_t{hdr.UInt8Value(124)} << 8) | hdr.UInt8Value(125));
    if (z_CRC(hdr, 124) == stored) {
        if (ZipMac::Be32(hdr, 102) == kMBIN) {
            return hdr.UInt8Value(123) > 130 ? 4 : 3;
        }
        return 2;
    }
    return (supportMB1 && nameLength < 32) ? 1 : 0;
}

// False means a malformed AppleDouble header only. A MacBinary probe that finds nothing returns
// true with macHeader left as it was, and z_splitMacHeader then treats the bytes as ordinary data.
bool ZipEntryBase::z_unzipMBHdr(bool isAppleDouble, std::string_view bytes,
                                std::optional<MemoryBlock>& macHeader, int64_t& forkOffset) {
    if (!isAppleDouble) {
        // A short probe (a recovery read near the end of the archive) is padded with
        // zeros rather than read past.
        MemoryBlock block(kMacBinaryHeaderSize);
        block.SetStringValue(0, bytes.substr(0, std::min(bytes.size(), kMacBinaryHeaderSize)));
        if (z_MBHdrLevel(block) < 1) {
            return true;
        }
        // The header's 128 bytes plus the data fork rounded up to a multiple of 128: a length of 0
        // gives 128, 1 gives 256, 129 gives 384. The sum is made in 64 bits so it cannot wrap.
        forkOffset = static_cast<int64_t>((uint64_t{ZipMac::Be32(block, 83)} + 255) & ~uint64_t{0x7F});
        macHeader = std::move(block);
        return true;
    }

    // Set before the checks, so a failure leaves a partial header behind; z_readCompanion drops it
    // when bad metadata is ignored.
    macHeader = MemoryBlock(kMacBinaryHeaderSize);
    MemoryBlock& hdr = *macHeader;
    const MemoryBlock block(bytes);
    if (block.Size() < AppleDouble::kHeaderSize || ZipMac::Be32(block, 0) != AppleDouble::kMagic) {
        errmsg = "Invalid AppleDouble header";
        return false;
    }
    int64_t count = static_cast<int16_t>((uint16_t{block.UInt8Value(24)} << 8) | block.UInt8Value(25));
    size_t position = AppleDouble::kHeaderSize;
    // Only descriptors within the probed bytes are seen; a count that promises more is no error,
    // and one of 0x8000 or above is negative and skips the loop.
    while (count > 0 && position + AppleDouble::kDescriptorSize <= block.Size()) {
        const int32_t id = Be32Signed(block, position);
        const int64_t offset = Be32Signed(block, position + 4);
        const int64_t length = Be32Signed(block, position + 8);
        if (id == static_cast<int32_t>(AppleDouble::kFinderInfoId)) {
            if (length < 32) {
                errmsg = "Invalid AppleDouble FInfo entry";
                return false;
            }
            // The 32 bytes must lie within the probe: in a block of 256, offset 224 passes and 225
            // fails.
            if (offset < 0 || static_cast<int64_t>(block.Size()) < offset + 32) {
                errmsg = "Inaccessible AppleDouble FInfo entry";
                return false;
            }
            const auto at = static_cast<size_t>(offset);
            hdr.SetStringValue(65, block.StringValue(at, 16));
            hdr.SetUInt8Value(106, block.UInt8Value(at + 24));
            hdr.SetUInt8Value(107, block.UInt8Value(at + 25));
            // The 16 bytes copied to 65 put the low flag byte at 74, but MacBinary keeps it at
            // 101. It has to be moved before 74 is cleared.
            hdr.SetUInt8Value(101, hdr.UInt8Value(74));
            hdr.SetUInt8Value(74, 0);
        } else if (id == static_cast<int32_t>(AppleDouble::kResourceForkId)) {
            // Kept as read, even if negative; z_splitMacHeader tests the sign. The data fork
            // length at 83 is not set here but by z_readCompanion.
            forkOffset = offset;
            ZipMac::SetBe32(hdr, 87, static_cast<uint32_t>(length));
        }
        --count;
        position += AppleDouble::kDescriptorSize;
    }
    int64_t accessTime = 0;
    int64_t modificationTime = 0;
    // Mac dates are local time, hence the offset: Unix time 0 at 60 minutes gives 2082848400.
    // Creation and modification both get the modification time.
    if (extra && extra->GetUnixTimes(accessTime, modificationTime)) {
        const int64_t t =
            modificationTime + kMacToUnixEpoch + static_cast<ZipEntry&>(*this).UTCOffsetInMinutes() * 60;
        ZipMac::SetBe32(hdr, 91, static_cast<uint32_t>(t & 0xFFFFFFFF));
        ZipMac::SetBe32(hdr, 95, static_cast<uint32_t>(t & 0xFFFFFFFF));
    }
    return true;
}

// Best effort: any doubt or failed rename leaves the item under its present name without an error,
// and currentName changes only once the item has moved.
void ZipEntryBase::z_adjustMacFilename(const std::string& macName, int64_t script, int dir,
                                       std::string& currentName) {
    if (macName.empty()) {
        return;
    }
    const std::optional<std::string> name = ZipMac::MacNameOnDisk(macName, script);
    if (!name || currentName == *name) {
        return;
    }
    // The Mac name as text, "/" included, is what the archive path was cleaned from.
    std::optional<TextEncoding> encoding =
        (script & 0x80) != 0 && (script & 0x7F) == 1 ? TextEncoding::ShiftJIS() : TextEncoding::MacRoman();
    const std::string cleaned = ZipArchiveData::cleanName(encoding->DecodeLossy(macName));
    const std::vector<std::string> components = path();
    // An item whose name is no longer the one derived from the archive path is left alone.
    if (components.empty() || currentName != cleaned || currentName != components.back()) {
        return;
    }
    // Within the folder only, never over another item; the companion moves along.
    const std::string oldCompanion = "._" + currentName;
    const std::string newCompanion = "._" + *name;
    const bool companionMoved =
        SafePath::IsSafeComponent(newCompanion) &&
        ::renameat2(dir, oldCompanion.c_str(), dir, newCompanion.c_str(), RENAME_NOREPLACE) == 0;
    if (::renameat2(dir, currentName.c_str(), dir, name->c_str(), RENAME_NOREPLACE) != 0) {
        // Undone so that item and companion keep matching names.
        if (companionMoved) {
            ::renameat2(dir, newCompanion.c_str(), dir, oldCompanion.c_str(), RENAME_NOREPLACE);
        }
        return;
    }
    currentName = *name;
}

bool ZipEntry::GetMacBinaryHeader(std::optional<MemoryBlock>& macHeader) {
    macHeader.reset();
    try {
        std::optional<MemoryBlock> found;
        bool aborted = false;
        if (!z_unzip(nullptr, nullptr, {.macMeta = true, .metaOnly = true}, found, aborted)) {
            return false;
        }
        // With errmsg empty, a false result means the entry has no Mac header; after a failure
        // errmsg gives the reason.
        errmsg.clear();
        macHeader = std::move(found);
        return macHeader.has_value();
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = "Internal error (exception)";
    return false;
}
