#include "platform/Exceptions.h"
#include "platform/PathAt.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <numeric>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr std::string_view kMsgBadSignature =
    "Invalid Local File Header signature (archive appears to be severely corrupted)";
constexpr std::string_view kMsgMismatch = "File Headers mismatch (archive appears to be severely corrupted)";
constexpr std::string_view kMsgOverlap =
    "An entry runs into the next entry or into the directory (archive appears to be severely corrupted)";
constexpr uint16_t kDescriptorFlag = 8;
constexpr int kFileExistsError = 104; // BinaryStream::Create on an existing item

void Step(const char* step) {
    if (ZipArchiveBase::z_compactionStep) {
        ZipArchiveBase::z_compactionStep(step);
    }
}

// A run of decimal digits as a number written by std::to_string: no sign, no leading zero.
std::optional<uint64_t> DecimalNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// A compaction killed before its rename leaves its new file, "<stem><pid>-<n>", beside the
// archive. Removed here: only names of exactly that form, regular files of this user,
// whose process no longer runs (a pid in use again keeps its file). Best effort: whatever
// cannot be looked at stays.
void RemoveStaleTemporaries(const std::string& folderPath, const std::string& stem) {
    const int dirFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) {
            continue;
        }
        const std::string_view rest = name.substr(stem.size());
        const size_t dash = rest.find('-');
        if (dash == std::string_view::npos) {
            continue;
        }
        const std::optional<uint64_t> pid = DecimalNumber(rest.substr(0, dash));
        const std::optional<uint64_t> attempt = DecimalNumber(rest.substr(dash + 1));
        if (!pid || !attempt || *pid == 0 || *pid > static_cast<uint64_t>(INT_MAX)) {
            continue;
        }
        struct stat status {};
        if (::fstatat(dirFd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            continue;
        }
        if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) {
            stale.emplace_back(name);
        }
    }
    for (const std::string& name : stale) {
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// The local header at offset, whole and signed; nullopt when it is not.
std::optional<MemoryBlock> ReadLocalHeader(BinaryStream& stream, uint64_t offset, uint64_t fileLength) {
    stream.SetPosition(offset);
    const std::string bytes = offset < fileLength ? stream.Read(Local::kSize) : std::string();
    if (bytes.size() != Local::kSize) {
        return std::nullopt;
    }
    MemoryBlock header(bytes);
    header.SetLittleEndian(true);
    if (header.UInt32Value(Local::kSignatureOffset) != Local::kSignature) {
        return std::nullopt;
    }
    return header;
}

// A header whose sizes follow the data takes them from its record, and loses bit 3: no
// descriptor follows it once it has moved.
void TakeSizesFromRecord(MemoryBlock& header, const MemoryBlock& record) {
    header.SetUInt32Value(Local::kCrcOffset, record.UInt32Value(Central::kCrcOffset));
    header.SetUInt32Value(Local::kCompressedSizeOffset, record.UInt32Value(Central::kCompressedSizeOffset));
    header.SetUInt32Value(Local::kUncompressedSizeOffset,
                          record.UInt32Value(Central::kUncompressedSizeOffset));
    header.SetUInt16Value(Local::kFlagsOffset,
                          static_cast<uint16_t>(header.UInt16Value(Local::kFlagsOffset) & ~kDescriptorFlag));
}

// Whether the record and the local header agree on method, CRC and sizes.
bool SameMember(const MemoryBlock& header, const MemoryBlock& record) {
    return header.UInt16Value(Local::kCompressionMethodOffset) ==
               record.UInt16Value(Central::kCompressionMethodOffset) &&
           header.UInt32Value(Local::kCrcOffset) == record.UInt32Value(Central::kCrcOffset) &&
           header.UInt32Value(Local::kCompressedSizeOffset) ==
               record.UInt32Value(Central::kCompressedSizeOffset) &&
           header.UInt32Value(Local::kUncompressedSizeOffset) ==
               record.UInt32Value(Central::kUncompressedSizeOffset);
}

// The length of the data descriptor at offset: 16 bytes with its signature, 12 without.
uint64_t DescriptorLength(BinaryStream& stream, uint64_t offset) {
    stream.SetPosition(offset);
    MemoryBlock signature(stream.Read(4));
    signature.SetLittleEndian(true);
    const bool withSignature =
        signature.Size() == 4 && signature.UInt32Value(0) == ZipConfig::kDataDescriptorSignature;
    return withSignature ? 16 : 12;
}

// A new file at prefix followed by the first attempt number not in use; its path in path.
std::shared_ptr<BinaryStream> CreateUnusedFile(const std::string& prefix, std::string& path) {
    for (int attempt = 0;; ++attempt) {
        path = prefix + std::to_string(attempt);
        try {
            return BinaryStream::Create(FolderItem(path), false);
        } catch (const IOException& error) {
            if (error.ErrorNumber() != kFileExistsError || attempt >= 100) {
                throw;
            }
        }
    }
}

void CopyPermissions(const PathAt& from, const std::string& fromPath, const PathAt& to,
                     const std::string& toPath) {
    struct stat status {};
    if (::fstatat(from.Dir(), from.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        ThrowIOException(errno, "stat " + fromPath);
    }
    if (::fchmodat(to.Dir(), to.Name(), status.st_mode & 07777, 0) != 0) {
        ThrowIOException(errno, "chmod " + toPath);
    }
}

// Copies count bytes from one stream at from to the end of another, a chunk at a time.
void CopyAcross(BinaryStream& source, uint64_t from, BinaryStream& target, uint64_t count,
                int64_t chunkSize) {
    while (count > 0) {
        const int64_t chunk = std::min(static_cast<int64_t>(count), chunkSize);
        source.SetPosition(from);
        const std::string bytes = source.Read(chunk);
        if (static_cast<int64_t>(bytes.size()) != chunk) {
            throw IOException("the archive ended inside an entry");
        }
        target.Write(bytes);
        from += bytes.size();
        count -= bytes.size();
        Step("chunk");
    }
}

} // namespace

void (*ZipArchiveBase::z_compactionStep)(const char* step) = nullptr;

void ZipArchiveBase::z_syncItem(const std::string& path, int flags) {
    const PathAt at(path);
    const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        ThrowIOException(errno, "open " + path);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        ThrowIOException(error, "fsync " + path);
    }
}

void ZipArchiveBase::z_copy(int64_t from, int64_t to, int64_t count) {
    if (from == to) {
        return;
    }
    BinaryStream& stream = *d->zipStream;
    while (count > 0) {
        const int64_t chunk = std::min(count, d->copyChunkSize);
        stream.SetPosition(static_cast<uint64_t>(from));
        const std::string bytes = stream.Read(chunk);
        if (static_cast<int64_t>(bytes.size()) != chunk) {
            throw IOException("the archive ended inside an entry");
        }
        stream.SetPosition(static_cast<uint64_t>(to));
        stream.Write(bytes);
        from += chunk;
        to += chunk;
        count -= chunk;
        Step("chunk");
    }
}

void ZipArchiveBase::z_sortForCompaction() {
    const int64_t n = d->EntryCount();
    std::vector<std::shared_ptr<ZipEntry>> entries;
    std::vector<int64_t> offsets;
    entries.reserve(static_cast<size_t>(n));
    offsets.reserve(static_cast<size_t>(n));
    for (int64_t i = 1; i <= n; ++i) {
        const std::shared_ptr<ZipEntry>& entry = d->Entry(i);
        entries.push_back(entry);
        offsets.push_back(static_cast<int64_t>(entry->localHeaderOffset()));
    }
    // By offset, entry order among equal offsets: no quadratic case on many records that
    // share one local header.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&offsets](size_t a, size_t b) {
        return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
    });
    compactEntries.clear();
    compactOffset.clear();
    for (const size_t k : order) {
        compactEntries.push_back(entries[k]);
        compactOffset.push_back(offsets[k]);
    }
}

bool ZipArchiveBase::z_planCompaction(std::vector<CompactGroup>& groups) {
    z_sortForCompaction();
    const uint64_t fileLength = d->zipStream->Length();
    uint64_t writePos = 0;
    for (size_t k = 0; k < compactEntries.size();) {
        size_t end = k + 1;
        while (end < compactEntries.size() && compactOffset[end] == compactOffset[k]) {
            ++end;
        }
        CompactGroup group;
        group.from = static_cast<uint64_t>(compactOffset[k]);
        group.to = writePos;
        group.first = k;
        group.end = end;
        if (!z_planGroup(group, fileLength)) {
            return false;
        }
        writePos += group.length;
        groups.push_back(std::move(group));
        k = end;
    }
    return true;
}

bool ZipArchiveBase::z_planGroup(CompactGroup& group, uint64_t fileLength) {
    BinaryStream& stream = *d->zipStream;
    std::optional<MemoryBlock> header = ReadLocalHeader(stream, group.from, fileLength);
    if (!header) {
        errmsg = kMsgBadSignature;
        return false;
    }
    const uint16_t localFlags = header->UInt16Value(Local::kFlagsOffset);
    group.rewrite = (localFlags & kDescriptorFlag) != 0;
    if (group.rewrite) {
        TakeSizesFromRecord(*header, compactEntries[group.first]->z_Header());
    }
    // Every record that points here must describe this header, not only the first.
    for (size_t j = group.first; j < group.end; ++j) {
        const MemoryBlock& record = compactEntries[j]->z_Header();
        if (!SameMember(*header, record) || (record.UInt16Value(Central::kFlagsOffset) != localFlags &&
                                             !d->isFakeEntry(record, localFlags))) {
            errmsg = kMsgMismatch;
            return false;
        }
    }
    group.length = Local::kSize + header->UInt16Value(Local::kNameLengthOffset) +
                   header->UInt16Value(Local::kExtraLengthOffset) +
                   uint64_t{header->UInt32Value(Local::kCompressedSizeOffset)};
    uint64_t extentEnd = group.from + group.length;
    if (group.rewrite) {
        extentEnd += DescriptorLength(stream, std::min(extentEnd, fileLength));
    }
    // Nothing may reach into the next entry, the directory or past the end: moving
    // would then carry bytes that belong elsewhere, or overwrite bytes not yet moved.
    uint64_t limit = std::min(startOfDirInArchive, fileLength);
    if (group.end < compactEntries.size()) {
        limit = std::min(limit, static_cast<uint64_t>(compactOffset[group.end]));
    }
    if (extentEnd > limit) {
        errmsg = kMsgOverlap;
        return false;
    }
    group.header = std::move(*header);
    return true;
}

void ZipArchiveBase::z_applyCompaction(const CompactGroup& group) {
    for (size_t j = group.first; j < group.end; ++j) {
        ZipEntry& entry = *compactEntries[j];
        entry.SetLocalHeaderOffset(group.to);
        if (group.rewrite) {
            // The header now carries the sizes and no descriptor follows: a record that
            // still announced one would be a header mismatch to strict readers.
            MemoryBlock& record = entry.z_Header();
            record.SetUInt16Value(
                Central::kFlagsOffset,
                static_cast<uint16_t>(record.UInt16Value(Central::kFlagsOffset) & ~kDescriptorFlag));
        }
    }
}

bool ZipArchiveBase::z_compactInPlace(const std::vector<CompactGroup>& groups) {
    BinaryStream& stream = *d->zipStream;
    uint64_t end = 0;
    for (const CompactGroup& group : groups) {
        // An entry already in place and without a descriptor costs nothing.
        if (group.to != group.from || group.rewrite) {
            stream.SetPosition(group.to);
            stream.Write(group.header.ToString());
            z_copy(static_cast<int64_t>(group.from + Local::kSize),
                   static_cast<int64_t>(group.to + Local::kSize),
                   static_cast<int64_t>(group.length - Local::kSize));
        }
        // Each entry takes its new place as soon as it is there, so that a failure later on
        // leaves every record pointing at bytes that hold its entry.
        z_applyCompaction(group);
        end = group.to + group.length;
    }
    startOfDirInArchive = end;
    return true;
}

// What a compaction into a new file changes before the rename: each entry's place and
// flags, the archive's stream and where its directory starts.
struct ZipArchiveBase::CompactUndo {
    std::vector<std::pair<uint64_t, uint16_t>> entries;
    std::shared_ptr<BinaryStream> stream;
    uint64_t dirStart = 0;
};

ZipArchiveBase::CompactUndo ZipArchiveBase::z_compactUndo() const {
    CompactUndo undo;
    undo.entries.reserve(compactEntries.size());
    for (const std::shared_ptr<ZipEntry>& entry : compactEntries) {
        undo.entries.emplace_back(entry->localHeaderOffset(),
                                  entry->z_Header().UInt16Value(Central::kFlagsOffset));
    }
    undo.stream = d->zipStream;
    undo.dirStart = startOfDirInArchive;
    return undo;
}

void ZipArchiveBase::z_undoCompaction(const CompactUndo& undo, BinaryStream& out,
                                      const std::string& tempPath) {
    for (size_t j = 0; j < compactEntries.size(); ++j) {
        compactEntries[j]->SetLocalHeaderOffset(undo.entries[j].first);
        compactEntries[j]->z_Header().SetUInt16Value(Central::kFlagsOffset, undo.entries[j].second);
    }
    d->zipStream = undo.stream;
    startOfDirInArchive = undo.dirStart;
    // The file still has the old directory: the changes made before are still to write.
    d->dirty = true;
    try {
        out.Close();
    } catch (const RuntimeException&) {
        // The file goes anyway.
    }
    const PathAt at(tempPath);
    ::unlinkat(at.Dir(), at.Name(), 0);
}

bool ZipArchiveBase::z_fillCompactFile(const std::vector<CompactGroup>& groups, BinaryStream& old,
                                       const std::shared_ptr<BinaryStream>& out) {
    uint64_t end = 0;
    for (const CompactGroup& group : groups) {
        out->Write(group.header.ToString());
        CopyAcross(old, group.from + Local::kSize, *out, group.length - Local::kSize, d->copyChunkSize);
        end = group.to + group.length;
    }
    for (const CompactGroup& group : groups) {
        z_applyCompaction(group);
    }
    d->zipStream = out;
    startOfDirInArchive = end;
    d->dirty = true;
    return z_writeDirectory();
}

bool ZipArchiveBase::z_compactIntoNewFile(const std::vector<CompactGroup>& groups) {
    const std::string path = d->theFile->NativePath();
    const FolderItemPtr folder = d->theFile->Parent();
    if (!folder) {
        throw NilObjectException("the archive file has no folder");
    }
    const std::string folderPath = folder->NativePath();
    // Hidden, beside the archive (a rename never crosses file systems), and short enough
    // for the file system whatever the archive's own name.
    // Built by appending: GCC 12 at -O2 takes "." + a temporary for an overlapping copy (a
    // false -Wrestrict).
    std::string stem = ".";
    stem += d->theFile->Name().substr(0, 200);
    stem += ".compact-";
    RemoveStaleTemporaries(folderPath, stem);
    std::string tempPath;
    const std::shared_ptr<BinaryStream> out = CreateUnusedFile(
        (folderPath == "/" ? std::string() : folderPath) + "/" + stem + std::to_string(::getpid()) + "-",
        tempPath);
    out->SetLittleEndian(true);

    // To put back if anything fails before the new file has taken the old one's place.
    const CompactUndo undo = z_compactUndo();
    try {
        const PathAt original(path);
        const PathAt temp(tempPath);
        // Keep the original's permissions: the new file takes its place.
        CopyPermissions(original, path, temp, tempPath);
        if (!z_fillCompactFile(groups, *undo.stream, out)) {
            z_undoCompaction(undo, *out, tempPath);
            return false;
        }
        Step("directory");
        z_syncItem(tempPath, O_NOFOLLOW);
        Step("synced");
        if (::renameat(temp.Dir(), temp.Name(), original.Dir(), original.Name()) != 0) {
            ThrowIOException(errno, "rename " + tempPath);
        }
    } catch (...) {
        z_undoCompaction(undo, *out, tempPath);
        throw;
    }
    Step("renamed");
    // The archive is the new file now; the old one's bytes are gone with its name.
    try {
        z_syncItem(folderPath, O_DIRECTORY);
        undo.stream->Close();
    } catch (const RuntimeException&) {
        // The rename has happened: what remains cannot undo it.
    }
    // Close writes the directory again, in place and byte for byte the same.
    d->dirty = true;
    return true;
}

bool ZipArchive::Compact() {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    if (writeSequentially) {
        errmsg = "An archive written to a sequential sink cannot be compacted";
        return false;
    }
    bool ok = false;
    try {
        std::vector<CompactGroup> groups;
        if (z_planCompaction(groups)) {
            marked = false;
            d->dirty = true;
            if (d->theFile && d->zipStream->IsFile()) {
                ok = z_compactIntoNewFile(groups);
            } else {
                ok = z_compactInPlace(groups);
            }
        }
    } catch (const RuntimeException&) {
        errmsg = "Compact() encountered an unexpected error";
        ok = false;
    } catch (const std::bad_alloc&) {
        errmsg = "Compact() encountered an unexpected error";
        ok = false;
    }
    compactEntries.clear();
    compactOffset.clear();
    return ok;
}
