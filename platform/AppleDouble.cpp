/*
 * Reads, edits and writes AppleDouble companions. Parse and ReadEntries both check the header and
 * descriptors through EntryCount and ParseDescriptors before any entry is used, then fill
 * mEntries, which the getters and setters work on by id. Head computes every offset afresh from
 * the entries' current lengths, so an edit never has to adjust one. An entry may be held in part:
 * ReadForUpdate keeps the source file in mSource so that WriteTo can copy the rest, while
 * CheckWritable refuses an object whose bytes were left with no source kept. Save needs that check
 * to pass before it creates a file.
 */
#include "platform/AppleDouble.h"

#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/PathAt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// AppleDouble dates count from 2000-01-01 00:00 UTC.
constexpr int64_t kUnixTimeOf2000 = 946684800;

// The caller must make sure that offset + 4 lies within bytes; nothing is checked here. The cast
// to uint8_t keeps a byte such as 0xFF from being sign-extended and spoiling the higher bits.
uint32_t GetU32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

uint16_t GetU16(std::string_view bytes, size_t offset) {
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) |
                                 static_cast<uint8_t>(bytes[offset + 1]));
}

void PutU32(std::string& out, uint32_t value) {
    // The shift must be signed, since the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutU16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// One row of the table as stored. Offset and length come from the file and can be used only after
// ParseDescriptors has compared them with the file size.
struct Descriptor {
    uint32_t id;
    uint32_t offset;
    uint32_t length;
};

// The entry count found in a header of at least kHeaderSize bytes, or nullopt when the
// magic number is wrong.
std::optional<size_t> EntryCount(std::string_view header) {
    // The size test comes first, so the reads at 0 and 24 stay inside the header.
    if (header.size() < AppleDouble::kHeaderSize || GetU32(header, 0) != AppleDouble::kMagic)
        return std::nullopt;
    return GetU16(header, 24);
}

// Checks the descriptors (which follow the header in bytes) against the file size.
std::optional<std::vector<Descriptor>> ParseDescriptors(std::string_view bytes, size_t count,
                                                        uint64_t fileSize) {
    // The count is at most 65535, so the table ends at byte 786446 at the latest and this sum
    // cannot overflow.
    size_t tableEnd = AppleDouble::kHeaderSize + count * AppleDouble::kDescriptorSize;
    if (bytes.size() < tableEnd || fileSize < tableEnd)
        return std::nullopt;
    std::vector<Descriptor> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        size_t at = AppleDouble::kHeaderSize + i * AppleDouble::kDescriptorSize;
        Descriptor d{GetU32(bytes, at), GetU32(bytes, at + 4), GetU32(bytes, at + 8)};
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
        // bits and pass as being inside the file.
        if (static_cast<uint64_t>(d.offset) + d.length > fileSize)
            return std::nullopt;
        // Later code reads and replaces fixed positions in the Finder info and the dates, and
        // ReadEntries holds exactly 32 and 16 bytes of them, so a shorter entry makes the whole
        // companion malformed.
        if (d.id == AppleDouble::kFinderInfoId && d.length < AppleDouble::kFinderInfoSize)
            return std::nullopt;
        if (d.id == AppleDouble::kFileDatesId && d.length < AppleDouble::kFileDatesSize)
            return std::nullopt;
        out.push_back(d);
    }
    return out;
}

// 0 when all length bytes at offset were read, -1 when the file ended first, else errno.
int ReadExact(int fd, uint64_t offset, size_t length, std::string& out) {
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's own position alone, so objects that share one source file
        // do not disturb each other. It may return fewer bytes than asked, hence the loop.
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes at the descriptor's current position, so successive calls append to one another. A short
// write goes on from where it stopped, and the result is 0 or an errno.
int WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The full length, including bytes that are still in the source file. Sizes and offsets must use
// this rather than data.size(), or a partly held entry would be described too short.
uint64_t EntryLength(const AppleDouble::Entry& entry) { return entry.data.size() + entry.leftLength; }

uint64_t SerializedSize(const std::vector<AppleDouble::Entry>& entries) {
    uint64_t size = AppleDouble::kHeaderSize + entries.size() * AppleDouble::kDescriptorSize;
    for (const auto& e : entries)
        size += EntryLength(e);
    return size;
}

// The header and the descriptors. A streamed fork is described after the entries, where
// Set keeps a fork, but its bytes are left to the caller.
std::string Head(const std::vector<AppleDouble::Entry>& entries, std::optional<uint64_t> streamedFork) {
    const size_t count = entries.size() + (streamedFork ? 1 : 0);
    const uint64_t forkLength = streamedFork.value_or(0);
    // SerializedSize counts one descriptor for each entry held; the streamed fork needs one more,
    // which moves every entry's data 12 bytes further on.
    const uint64_t size = SerializedSize(entries) + (streamedFork ? AppleDouble::kDescriptorSize : 0);
    // The fork's length is tested before it is added, so the 64-bit sum cannot wrap. The total is
    // limited to 32 bits because every offset below is narrowed to that.
    if (count > std::numeric_limits<uint16_t>::max() || forkLength > std::numeric_limits<uint32_t>::max() ||
        size + forkLength > std::numeric_limits<uint32_t>::max())
        throw OutOfBoundsException("AppleDouble companion too large");
    std::string out;
    out.reserve(AppleDouble::kHeaderSize + count * AppleDouble::kDescriptorSize);
    PutU32(out, AppleDouble::kMagic);
    PutU32(out, AppleDouble::kVersion);
    // The filler brings the count to byte 24, where EntryCount reads it.
    out.append(16, '\0');
    PutU16(out, static_cast<uint16_t>(count));
    // Data starts right after the table. With a 32-byte Finder info and a streamed fork of 100
    // bytes, the table ends at 26 + 24 = 50, so the Finder info is at 50, the fork at 82, and the
    // file ends at 182.
    uint64_t offset = AppleDouble::kHeaderSize + count * AppleDouble::kDescriptorSize;
    for (const auto& e : entries) {
        PutU32(out, e.id);
        PutU32(out, static_cast<uint32_t>(offset));
        PutU32(out, static_cast<uint32_t>(EntryLength(e)));
        offset += EntryLength(e);
    }
    if (streamedFork) {
        PutU32(out, AppleDouble::kResourceForkId);
        PutU32(out, static_cast<uint32_t>(offset));
        PutU32(out, static_cast<uint32_t>(forkLength));
    }
    return out;
}

// The head and every entry's bytes, all of them held.
std::string Layout(const std::vector<AppleDouble::Entry>& entries, std::optional<uint64_t> streamedFork) {
    std::string out = Head(entries, streamedFork);
    out.reserve(static_cast<size_t>(SerializedSize(entries)));
    for (const auto& e : entries)
        out += e.data;
    return out;
}

// When a companion repeats an id, the first entry counts; the getters all follow this rule.
const AppleDouble::Entry* FirstEntry(const std::vector<AppleDouble::Entry>& entries, uint32_t id) {
    for (const auto& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

// How much of each entry a read holds in memory; the rest stays in the file.
enum class Hold {
    Everything,
    AllButFork,
    FinderInfoAndDates, // their first 32 and 16 bytes, which the Finder flags and dates are in
};

// Reads the entries of the companion open as fd, a regular file of fileSize bytes.
AppleDouble::Status ReadEntries(int fd, uint64_t fileSize, Hold hold, std::vector<AppleDouble::Entry>& out,
                                int& errorNumber) {
    using Status = AppleDouble::Status;
    if (fileSize < AppleDouble::kHeaderSize)
        return Status::Invalid;
    std::string header;
    int r = ReadExact(fd, 0, AppleDouble::kHeaderSize, header);
    auto count = r == 0 ? EntryCount(header) : std::nullopt;
    if (r == 0 && count) {
        size_t tableSize = *count * AppleDouble::kDescriptorSize;
        // Tested before the table is read, so a count that the file has no room for allocates
        // nothing.
        if (fileSize < AppleDouble::kHeaderSize + tableSize)
            return Status::Invalid;
        std::string table;
        r = ReadExact(fd, AppleDouble::kHeaderSize, tableSize, table);
        // Joined to the header because ParseDescriptors counts its positions from the start of the
        // file.
        header += table;
    }
    // A failed read is told apart from a file that ended early: the first is an IOError with its
    // errno, the second, like a wrong magic number, makes the companion Invalid.
    if (r > 0) {
        errorNumber = r;
        return Status::IOError;
    }
    if (r < 0 || !count)
        return Status::Invalid;
    auto descriptors = ParseDescriptors(header, *count, fileSize);
    if (!descriptors)
        return Status::Invalid;

    // Collected apart from out, which stays as it was unless every entry could be read.
    std::vector<AppleDouble::Entry> entries;
    entries.reserve(descriptors->size());
    for (const auto& d : *descriptors) {
        uint32_t held = d.length;
        if (hold == Hold::AllButFork && d.id == AppleDouble::kResourceForkId)
            held = 0;
        if (hold == Hold::FinderInfoAndDates)
            held = d.id == AppleDouble::kFinderInfoId  ? AppleDouble::kFinderInfoSize
                   : d.id == AppleDouble::kFileDatesId ? AppleDouble::kFileDatesSize
                                                       : 0;
        // The part left behind starts where the held part ends. A Finder info entry of 3810 bytes
        // at offset 50, read for update, holds 32 bytes and leaves 3778 from offset 82. With
        // nothing held, ReadExact returns 0 without touching the file.
        AppleDouble::Entry entry{d.id, {}, uint64_t{d.offset} + held, d.length - held};
        r = ReadExact(fd, d.offset, held, entry.data);
        if (r > 0) {
            errorNumber = r;
            return Status::IOError;
        }
        if (r < 0)
            return Status::Invalid; // shrank while we read it
        entries.push_back(std::move(entry));
    }
    out = std::move(entries);
    return Status::Ok;
}

// Twelve hex digits mixed from the clock, the process id and a counter that sets apart calls
// within one clock tick. A clash remains possible, so Save creates the file exclusively and tries
// another name when it is taken.
std::string TempName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t value =
        stamp ^ (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i, value >>= 4)
        out.push_back(kHex[value & 0xF]);
    return out;
}

} // namespace

// "a/b" gives "a/._b" and "b" gives "._b". A path that ends in a slash has no name and gives an
// empty string.
std::string AppleDouble::CompanionPath(std::string_view itemPath) {
    size_t slash = itemPath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? itemPath : itemPath.substr(slash + 1);
    if (name.empty())
        return {};
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : itemPath.substr(0, slash + 1);
    std::string out(folder);
    out += "._";
    out += name;
    return out;
}

std::optional<AppleDouble> AppleDouble::Parse(std::string_view bytes) {
    auto count = EntryCount(bytes);
    if (!count)
        return std::nullopt;
    auto descriptors = ParseDescriptors(bytes, *count, bytes.size());
    if (!descriptors)
        return std::nullopt;
    AppleDouble out;
    // ParseDescriptors has checked each range against bytes.size(), so substr neither throws nor
    // cuts an entry short.
    for (const auto& d : *descriptors)
        out.mEntries.push_back({d.id, std::string(bytes.substr(d.offset, d.length))});
    return out;
}

std::string AppleDouble::Serialize() const {
    // Refused even when mSource is kept, because Layout puts together held bytes only; WriteTo is
    // the way to write such an object.
    if (LeftBytes())
        throw UnsupportedOperationException("bytes of this companion were left in its file");
    return Layout(mEntries, std::nullopt);
}

std::string AppleDouble::SerializeBeforeFork(uint64_t forkLength) const {
    // A second fork entry would come after the held one, and lookups stop at the first, so the
    // streamed bytes would never be found.
    if (Find(kResourceForkId))
        throw UnsupportedOperationException("this companion holds a resource fork already");
    if (LeftBytes())
        throw UnsupportedOperationException("bytes of this companion were left in its file");
    return Layout(mEntries, forkLength);
}

bool AppleDouble::WriteTo(int fd, int& errorNumber) const {
    errorNumber = 0;
    // Throws before anything is written. Once it has passed, an entry with bytes left over implies
    // that mSource is set, which the copy loop relies on.
    CheckWritable();
    // The same limits as in Head, tested here so that a companion that is too large ends in EFBIG
    // rather than an exception.
    if (mEntries.size() > std::numeric_limits<uint16_t>::max() ||
        SerializedSize(mEntries) > std::numeric_limits<uint32_t>::max()) {
        errorNumber = EFBIG;
        return false;
    }
    errorNumber = WriteAll(fd, Head(mEntries, std::nullopt));
    constexpr size_t kPiece = size_t{256} << 10;
    std::string piece;
    for (const auto& e : mEntries) {
        if (errorNumber == 0)
            errorNumber = WriteAll(fd, e.data);
        for (uint64_t done = 0; errorNumber == 0 && done < e.leftLength;) {
            // At most 256 KiB is in memory at a time: 600 KiB left over is copied as 256, 256 and
            // 88. The first error stops this loop and turns the remaining entries into no-ops.
            const size_t length = static_cast<size_t>(std::min<uint64_t>(kPiece, e.leftLength - done));
            const int r = ReadExact(mSource->Get(), e.leftOffset + done, length, piece);
            // A file that shrank since it was read has lost what was to be kept.
            errorNumber = r < 0 ? EIO : r;
            if (errorNumber == 0)
                errorNumber = WriteAll(fd, piece);
            done += length;
        }
    }
    return errorNumber == 0;
}

AppleDouble::Status AppleDouble::Read(const std::string& path, AppleDouble& out, int& errorNumber,
                                      bool withResourceFork) {
    out = AppleDouble();
    errorNumber = 0;
    if (path.empty() || path.find('\0') != std::string::npos)
        return Status::Missing;
    // O_NONBLOCK: a FIFO planted under the companion's name must not hang the caller.
    const PathAt at(path);
    const FileDescriptor fd(::openat(at.Dir(), at.Name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        int e = errno;
        // A name of 254 or 255 bytes leaves no room for the "._": no companion can exist.
        if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG)
            return Status::Missing;
        if (e == ELOOP || e == ENXIO)
            return Status::Invalid; // a link or a socket: not a companion
        errorNumber = e;
        return Status::IOError;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the type and size belong to the very file that is
    // read even if the path is replaced meanwhile. A directory can be opened for reading and is
    // turned away by the type test.
    if (::fstat(fd.Get(), &st) != 0) {
        errorNumber = errno;
        return Status::IOError;
    }
    if (!S_ISREG(st.st_mode))
        return Status::Invalid;
    // The descriptor closes on return and mSource stays unset, so a non-empty fork that was
    // skipped can be measured but makes CheckWritable throw.
    return ReadEntries(fd.Get(), static_cast<uint64_t>(st.st_size),
                       withResourceFork ? Hold::Everything : Hold::AllButFork, out.mEntries, errorNumber);
}

AppleDouble::Status AppleDouble::ReadForUpdate(FileDescriptor file, AppleDouble& out, int& errorNumber) {
    out = AppleDouble();
    errorNumber = 0;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        errorNumber = errno;
        return Status::IOError;
    }
    if (!S_ISREG(st.st_mode))
        return Status::Invalid;
    AppleDouble result;
    const Status status = ReadEntries(file.Get(), static_cast<uint64_t>(st.st_size), Hold::FinderInfoAndDates,
                                      result.mEntries, errorNumber);
    if (status != Status::Ok)
        return status;
    // The file is handed over only after the entries were read from it. Copies of the object share
    // this one descriptor, and it still reaches the old contents after Save has renamed a new file
    // over the path.
    result.mSource = std::make_shared<const FileDescriptor>(std::move(file));
    out = std::move(result);
    return Status::Ok;
}

AppleDouble::Status AppleDouble::ReadResourceFork(const std::string& path, std::string& fork,
                                                  int& errorNumber) {
    AppleDouble companion;
    Status status = Read(path, companion, errorNumber, true);
    // A companion without a fork gives Ok and an empty string, so the status alone does not tell
    // whether there is one.
    fork = status == Status::Ok ? companion.ResourceFork() : std::string();
    return status;
}

bool AppleDouble::Save(const std::string& path, const AppleDouble& companion, int& errorNumber) {
    errorNumber = 0;
    size_t slash = path.rfind('/');
    // Without a slash, npos + 1 wraps to 0, which never equals the size of a non-empty path, so
    // only a path ending in a slash is refused here.
    if (path.empty() || path.find('\0') != std::string::npos || slash + 1 == path.size()) {
        errorNumber = EINVAL;
        return false;
    }
    if (companion.Empty()) {
        // A companion that is already gone is the wanted result, so ENOENT counts as success.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            errorNumber = errno;
            return false;
        }
        return true;
    }
    if (companion.mEntries.size() > std::numeric_limits<uint16_t>::max() ||
        SerializedSize(companion.mEntries) > std::numeric_limits<uint32_t>::max()) {
        errorNumber = EFBIG;
        return false;
    }
    // Must come before the temporary file is created: an exception thrown from WriteTo later on
    // would leave that file behind.
    companion.CheckWritable();

    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        // In the same folder as the target, because rename cannot move a file to another file
        // system.
        temp = folder + ".~" + name + "." + TempName();
        fd = FileDescriptor(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Only a name already taken is worth another try; any other error would come back each
        // time.
        if (!fd.Valid() && errno != EEXIST) {
            errorNumber = errno;
            return false;
        }
    }
    if (!fd.Valid()) {
        errorNumber = EEXIST;
        return false;
    }
    int e = 0;
    companion.WriteTo(fd.Get(), e);
    // Closed here and checked: a write-back whose close fails is not saved.
    if (!fd.Close() && e == 0)
        e = errno;
    // rename replaces whatever is at path, a link included, without following it.
    if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        e = errno;
    // Whichever step failed, the temporary file goes and the companion at path is still the old
    // one.
    if (e != 0) {
        ::unlink(temp.c_str());
        errorNumber = e;
        return false;
    }
    return true;
}

// The pointer is into mEntries and lasts only until the entries change. For an entry held in part,
// the string is just its first bytes.
const std::string* AppleDouble::Find(uint32_t id) const {
    const Entry* entry = FirstEntry(mEntries, id);
    return entry ? &entry->data : nullptr;
}

// Dropping the later duplicates keeps a stale copy from being written back beside the changed
// entry. The pointer is good until mEntries next changes.
AppleDouble::Entry* AppleDouble::FirstOnly(uint32_t id) {
    const auto first =
        std::find_if(mEntries.begin(), mEntries.end(), [id](const Entry& e) { return e.id == id; });
    if (first == mEntries.end())
        return nullptr;
    const auto index = static_cast<size_t>(first - mEntries.begin());
    mEntries.erase(std::remove_if(first + 1, mEntries.end(), [id](const Entry& e) { return e.id == id; }),
                   mEntries.end());
    return &mEntries[index];
}

bool AppleDouble::LeftBytes() const {
    return std::any_of(mEntries.begin(), mEntries.end(), [](const Entry& e) { return e.leftLength > 0; });
}

void AppleDouble::CheckWritable() const {
    if (!mSource && LeftBytes())
        throw UnsupportedOperationException("bytes of this companion were not read");
}

void AppleDouble::Set(uint32_t id, std::string data) {
    // A fresh Entry also clears leftOffset and leftLength, so the tail of the old contents is not
    // copied behind the new data. The entry keeps its place in the order.
    if (Entry* entry = FirstOnly(id)) {
        *entry = Entry{id, std::move(data)};
        return;
    }
    // The fork stays last, where a Mac keeps it so that it can grow.
    auto at = mEntries.end();
    if (id != kResourceForkId && !mEntries.empty() && mEntries.back().id == kResourceForkId)
        at = std::prev(at);
    // Adding Finder info to dates and a fork thus gives dates, Finder info, fork.
    mEntries.insert(at, Entry{id, std::move(data)});
}

void AppleDouble::Remove(uint32_t id) {
    // Removes duplicates too; otherwise a later entry with the same id would come to light as the
    // first.
    std::erase_if(mEntries, [id](const Entry& e) { return e.id == id; });
}

std::string AppleDouble::FinderInfo() const {
    const std::string* info = Find(kFinderInfoId);
    return info ? info->substr(0, kFinderInfoSize) : std::string(kFinderInfoSize, '\0');
}

void AppleDouble::SetFinderInfo(std::string_view info) {
    if (info.size() != kFinderInfoSize)
        throw InvalidArgumentException("Finder info must be 32 bytes");
    // The bytes beyond the 32, held or left in the file, are kept.
    if (Entry* entry = FirstOnly(kFinderInfoId)) {
        // For an entry read for update, exactly 32 held bytes are swapped for 32 new ones, so
        // leftOffset and leftLength still describe what follows.
        entry->data.replace(0, std::min(entry->data.size(), kFinderInfoSize), info);
        return;
    }
    Set(kFinderInfoId, std::string(info));
}

std::string AppleDouble::FileType() const { return FinderInfo().substr(0, 4); }

std::string AppleDouble::FileCreator() const { return FinderInfo().substr(4, 4); }

uint16_t AppleDouble::FinderFlags() const { return GetU16(FinderInfo(), 8); }

void AppleDouble::SetFinderFlags(uint16_t flags) {
    // Starts from the current 32 bytes so that type, creator and the other fields survive. Without
    // Finder info it starts from zeros, and the call creates the entry.
    std::string info = FinderInfo();
    info[8] = static_cast<char>(flags >> 8);
    info[9] = static_cast<char>(flags & 0xFF);
    SetFinderInfo(info);
}

std::optional<int64_t> AppleDouble::CreationUnixTime() const {
    const std::string* dates = Find(kFileDatesId);
    if (!dates)
        return std::nullopt;
    // The first of the four dates, read as signed so that dates before 2000 work: 0xFFFFFFFF is -1
    // and gives 946684799, one second before the start of 2000.
    auto value = static_cast<int32_t>(GetU32(*dates, 0));
    if (value == kUnknownDate)
        return std::nullopt;
    return kUnixTimeOf2000 + value;
}

void AppleDouble::SetCreationUnixTime(int64_t seconds) {
    int64_t value = seconds - kUnixTimeOf2000;
    // Outside 1932-2068 the field cannot hold the date: record it as unknown.
    if (value <= std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        value = kUnknownDate;
    std::string field;
    PutU32(field, static_cast<uint32_t>(static_cast<int32_t>(value)));
    if (Entry* dates = FirstOnly(kFileDatesId)) {
        // Only the first date is replaced; the other three in an existing entry stay. 946684801 is
        // stored as the bytes 0, 0, 0, 1.
        dates->data.replace(0, std::min<size_t>(dates->data.size(), 4), field);
        return;
    }
    // A new entry needs all 16 bytes, or ParseDescriptors would reject the companion when it is
    // read back; the three dates not given are marked unknown.
    for (int i = 0; i < 3; ++i)
        PutU32(field, static_cast<uint32_t>(kUnknownDate));
    Set(kFileDatesId, std::move(field));
}

// Counts bytes left in the file as well, so the length is right even when ResourceFork returns
// nothing.
uint64_t AppleDouble::ResourceForkLength() const {
    const Entry* fork = FirstEntry(mEntries, kResourceForkId);
    return fork ? EntryLength(*fork) : 0;
}

std::string AppleDouble::ResourceFork() const {
    const Entry* fork = FirstEntry(mEntries, kResourceForkId);
    // A fork held only in part gives an empty string rather than a truncated fork;
    // ResourceForkLength tells that case from having no fork.
    return fork && fork->leftLength == 0 ? fork->data : std::string();
}

void AppleDouble::SetResourceFork(std::string fork) {
    if (fork.empty())
        Remove(kResourceForkId);
    else
        Set(kResourceForkId, std::move(fork));
}
