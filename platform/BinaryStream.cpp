/*
 * Gives one position for reading and writing over either an open descriptor or a string in memory,
 * and a negative mFd selects the string wherever the two differ. File writes collect in a single
 * contiguous buffer, which goes out through pwrite when it fills, when a write lands elsewhere,
 * when a read overlaps it, or on Flush, SetLength and Close. Reads use pread, so the kernel's own
 * file offset plays no part. The first failed write stays in mWriteError, and Write, Flush and
 * Close raise it again until Restore clears it.
 */
#include "platform/BinaryStream.h"

#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FolderItem.h"
#include "platform/PathAt.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a deflated entry reaches the disk in few system calls, small enough
// that memory stays flat however big the archive grows.
constexpr size_t kWriteBufferSize = 1 << 20;

// The framework's error number for "file exists" on Create without overwrite.
constexpr int kFileExistsError = 104;

int OpenOrThrow(const std::string& path, int flags, mode_t mode = 0) {
    const PathAt at(path);
    FileDescriptor fd(::openat(at.Dir(), at.Name(), flags | O_CLOEXEC, mode));
    if (!fd.Valid())
        ThrowIOException(errno, "cannot open", path);
    // A read-only open of a directory succeeds, so the type is checked here rather than left to
    // fail at the first read. Until Release, fd closes the descriptor if either check throws.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        ThrowIOException(S_ISDIR(st.st_mode) ? EISDIR : errno, "cannot open", path);
    return fd.Release();
}

} // namespace

BinaryStream::BinaryStream(std::string bytes) : mMemory(std::move(bytes)) {}

BinaryStream::BinaryStream(int fd, bool writable, std::string path)
    : mFd(fd), mPath(std::move(path)), mWritable(writable) {
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        mFileLength = static_cast<uint64_t>(st.st_size);
}

// A writable open refuses a link as the last path component, while a read-only open follows it.
// The constructor that takes a descriptor is private and so out of reach of make_shared, hence the
// plain new here and in the other factories.
std::shared_ptr<BinaryStream> BinaryStream::Open(const FolderItem& file, bool writable) {
    int flags = writable ? (O_RDWR | O_NOFOLLOW) : O_RDONLY;
    int fd = OpenOrThrow(file.NativePath(), flags);
    return std::shared_ptr<BinaryStream>(new BinaryStream(fd, writable, file.NativePath()));
}

std::shared_ptr<BinaryStream> BinaryStream::OpenSeen(const FolderItem& file, const FileIdentity& seen) {
    FileDescriptor fd = OpenSeenFile(file.NativePath(), seen);
    return std::shared_ptr<BinaryStream>(new BinaryStream(fd.Release(), false, file.NativePath()));
}

std::shared_ptr<BinaryStream> BinaryStream::Create(const FolderItem& file, bool overwrite) {
    const std::string& path = file.NativePath();
    // O_EXCL makes the test for an existing item and the creation one atomic step. The mode 0666
    // is narrowed by the process's umask.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | (overwrite ? O_TRUNC : O_EXCL);
    const PathAt at(path);
    int fd = ::openat(at.Dir(), at.Name(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST && !overwrite)
            throw IOException("cannot create " + path + ": the file exists", kFileExistsError);
        ThrowIOException(errno, "cannot create", path);
    }
    return std::shared_ptr<BinaryStream>(new BinaryStream(fd, true, path));
}

// A virtual call made during destruction runs this class's Close, not an override in a derived
// class.
BinaryStream::~BinaryStream() {
    try {
        Close();
    } catch (...) {
        // Destruction is the quiet fallback; callers that care have called Close.
    }
}

void BinaryStream::Close() {
    if (!mOpen)
        return;
    // Marked closed before anything can throw, so a second Close, or the destructor after a failed
    // one, returns at once and cannot close the descriptor number again.
    mOpen = false;
    if (mFd < 0)
        return;
    int fd = mFd;
    try {
        // FlushBuffer returns early on an empty buffer, so a write that failed outside the buffer
        // has to be reported from here.
        RequireNoWriteError();
        FlushBuffer();
    } catch (...) {
        mFd = -1;
        mBuffer.clear();
        ::close(fd);
        throw;
    }
    // Forgotten before close is called, because the descriptor counts as gone even when close
    // reports an error.
    mFd = -1;
    if (::close(fd) != 0)
        ThrowIOException(errno, "cannot close", mPath);
}

void BinaryStream::RequireOpen() const {
    if (!mOpen)
        throw IOException("stream is closed", EBADF);
}

void BinaryStream::RequireWritable() const {
    RequireOpen();
    if (!mWritable)
        throw IOException("stream is read-only: " + mPath, EBADF);
}

// Moves no data and checks no bounds: a position past the end is allowed, where Read returns
// nothing and Write leaves a gap of zeros.
void BinaryStream::SetPosition(uint64_t position) { mPosition = position; }

uint64_t BinaryStream::Length() const {
    if (mFd < 0)
        return mMemory.size();
    return std::max(mFileLength, mBufferStart + mBuffer.size());
}

void BinaryStream::SetLength(uint64_t length) {
    RequireWritable();
    if (mFd < 0) {
        mMemory.resize(length);
        return;
    }
    // Buffered bytes go out before the cut. Left until later, those beyond the new end would be
    // written after it and make the file longer again.
    FlushBuffer();
    if (::ftruncate(mFd, static_cast<off_t>(length)) != 0)
        ThrowIOException(errno, "cannot set the length of", mPath);
    mFileLength = length;
}

bool BinaryStream::Reserve(uint64_t end) {
    RequireWritable();
    if (mFd < 0) {
        return false;
    }
    const uint64_t length = Length();
    if (end <= length) {
        return true;
    }
    // With Length() at 100 and end at 300 this asks for 200 bytes from offset 100.
    if (::fallocate(mFd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(length), static_cast<off_t>(end - length)) ==
        0) {
        return true;
    }
    // Lack of support is an answer, not a failure; other errors, a full disk among them, are
    // raised below.
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        return false;
    }
    ThrowIOException(errno, "cannot set space aside for", mPath);
}

void BinaryStream::Restore(uint64_t length) {
    RequireWritable();
    // Dropped without flushing, since these are the bytes being undone. The position stays where
    // it was, so a caller that writes on from length sets it first.
    mBuffer.clear();
    mWriteError = 0;
    if (mFd < 0) {
        mMemory.resize(length);
        return;
    }
    // Space set aside past the end goes too: the file system lets it go whenever the file
    // is cut, to its own length included.
    if (::ftruncate(mFd, static_cast<off_t>(length)) != 0)
        ThrowIOException(errno, "cannot set the length of", mPath);
    mFileLength = length;
}

void BinaryStream::FlushBuffer() {
    if (mBuffer.empty())
        return;
    // Cleared, not swapped out: the buffer keeps its capacity from one fill to the next.
    WriteRaw(mBufferStart, mBuffer);
    mBuffer.clear();
}

// Keeps the errno of the first failure alive across calls, so that a caller who swallowed one
// exception still cannot finish with a file that lacks bytes.
void BinaryStream::RequireNoWriteError() const {
    if (mWriteError != 0)
        ThrowIOException(mWriteError, "an earlier write failed on", mPath);
}

// pwrite may take only part of the bytes, so the loop goes on from done until all are written. On
// failure some of them may already be in the file, and mFileLength is left as it was.
void BinaryStream::WriteRaw(uint64_t position, std::string_view bytes) {
    RequireNoWriteError();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(mFd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno and would keep the loop spinning, so it is treated as a
            // full disk.
            mWriteError = n < 0 ? errno : ENOSPC;
            ThrowIOException(mWriteError, "cannot write", mPath);
        }
        done += static_cast<size_t>(n);
    }
    mFileLength = std::max(mFileLength, position + bytes.size());
}

// Returns fewer than count bytes only when the file ends first; an interrupted call is repeated.
// The write buffer is not consulted, so callers deal with overlapping buffered bytes beforehand.
std::string BinaryStream::ReadRaw(uint64_t position, size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(mFd, out.data() + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowIOException(errno, "cannot read", mPath);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

std::string BinaryStream::Read(int64_t count) {
    RequireOpen();
    uint64_t length = Length();
    if (count <= 0 || mPosition >= length)
        return {};
    // The minimum is taken in 64 bits before narrowing: at position 90 of 100, a count of 50 gives
    // 10.
    size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), length - mPosition));
    std::string out;
    if (mFd < 0) {
        out = mMemory.substr(static_cast<size_t>(mPosition), n);
    } else {
        // With the buffer holding 1000 to 1500, reading 200 bytes at 900 flushes it, while reading
        // 50 bytes at 100 leaves it alone.
        if (!mBuffer.empty() && mPosition < mBufferStart + mBuffer.size() && mPosition + n > mBufferStart)
            FlushBuffer();
        out = ReadRaw(mPosition, n);
    }
    // Advances by what was read, which is less than n if the file has shrunk meanwhile.
    mPosition += out.size();
    return out;
}

// A closed stream counts as ended here, whereas Read on it throws.
bool BinaryStream::Eof() { return !mOpen || mPosition >= Length(); }

bool BinaryStream::EndsAt(uint64_t position) {
    RequireOpen();
    if (mFd < 0) {
        return position >= mMemory.size();
    }
    if (!mBuffer.empty() && position < mBufferStart + mBuffer.size()) {
        return false; // bytes written there are still on their way
    }
    return ReadRaw(position, 1).empty();
}

uint64_t BinaryStream::LengthNow() const {
    RequireOpen();
    if (mFd < 0) {
        return mMemory.size();
    }
    struct stat st {};
    if (::fstat(mFd, &st) != 0) {
        ThrowIOException(errno, "cannot read the length of", mPath);
    }
    return std::max(static_cast<uint64_t>(st.st_size), mBufferStart + mBuffer.size());
}

// Takes the low byte first and places it by byte order: 0x1234 in two bytes becomes 34 12 when
// little-endian and 12 34 otherwise.
std::string BinaryStream::Encode(uint64_t value, size_t width) const {
    std::string out(width, '\0');
    for (size_t i = 0; i < width; ++i) {
        size_t index = mLittleEndian ? i : width - 1 - i;
        out[index] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

uint64_t BinaryStream::Decode(const std::string& bytes) const {
    uint64_t value = 0;
    size_t width = bytes.size();
    for (size_t i = 0; i < width; ++i) {
        size_t index = mLittleEndian ? width - 1 - i : i;
        // Takes the most significant byte first, undoing Encode. The cast to uint8_t keeps a byte
        // of 0x80 or more from being sign-extended over the higher bits.
        value = (value << 8) | static_cast<uint8_t>(bytes[index]);
    }
    return value;
}

// Past the end the framework reads zeros; callers check lengths before they parse.
uint8_t BinaryStream::ReadUInt8() {
    std::string b = Read(1);
    return b.size() == 1 ? static_cast<uint8_t>(b[0]) : 0;
}
uint16_t BinaryStream::ReadUInt16() {
    std::string b = Read(2);
    return b.size() == 2 ? static_cast<uint16_t>(Decode(b)) : 0;
}
// With only three bytes left this returns 0, yet the position still moves past those three.
uint32_t BinaryStream::ReadUInt32() {
    std::string b = Read(4);
    return b.size() == 4 ? static_cast<uint32_t>(Decode(b)) : 0;
}
uint64_t BinaryStream::ReadUInt64() {
    std::string b = Read(8);
    return b.size() == 8 ? Decode(b) : 0;
}

void BinaryStream::Write(std::string_view bytes) {
    RequireWritable();
    RequireNoWriteError();
    if (bytes.empty())
        return;
    if (mFd < 0) {
        size_t pos = static_cast<size_t>(mPosition);
        // A write past the end fills the gap with zeros: 3 bytes at position 10 of a 4-byte string
        // make it 13 long, with 4 to 9 zero.
        if (mMemory.size() < pos + bytes.size())
            mMemory.resize(pos + bytes.size());
        mMemory.replace(pos, bytes.size(), bytes);
        mPosition += bytes.size();
        return;
    }
    // The buffer describes one unbroken range, so a write that does not continue it exactly must
    // push the old range out first.
    if (!mBuffer.empty() && mPosition != mBufferStart + mBuffer.size())
        FlushBuffer();
    if (mBuffer.empty()) {
        mBufferStart = mPosition;
        if (mBuffer.capacity() < kWriteBufferSize && bytes.size() < kWriteBufferSize)
            mBuffer.reserve(kWriteBufferSize);
    }
    if (mBuffer.size() + bytes.size() > kWriteBufferSize) {
        FlushBuffer();
        // A block at least as large as the buffer gains nothing from being copied, so it goes
        // straight to the file. The buffer has just been flushed, so the order of writes holds.
        if (bytes.size() >= kWriteBufferSize) {
            WriteRaw(mPosition, bytes);
            mPosition += bytes.size();
            return;
        }
        mBufferStart = mPosition;
    }
    mBuffer.append(bytes);
    mPosition += bytes.size();
}

void BinaryStream::WriteUInt8(uint8_t value) { Write(Encode(value, 1)); }
void BinaryStream::WriteUInt16(uint16_t value) { Write(Encode(value, 2)); }
void BinaryStream::WriteUInt32(uint32_t value) { Write(Encode(value, 4)); }
void BinaryStream::WriteUInt64(uint64_t value) { Write(Encode(value, 8)); }

// With the buffer holding 1000 to 1500, 200 bytes at 900 split in two: the last 100 replace buffer
// bytes 0 to 99, and the first 100 are written to the file at 900.
void BinaryStream::WriteAt(uint64_t position, std::string_view bytes) {
    RequireWritable();
    if (mFd < 0) {
        uint64_t saved = mPosition;
        mPosition = position;
        Write(bytes);
        mPosition = saved;
        return;
    }
    // The part that falls inside the write buffer is patched there; the rest goes straight
    // to the file, so patching a header never forces the buffered data out.
    uint64_t bufEnd = mBufferStart + mBuffer.size();
    uint64_t end = position + bytes.size();
    uint64_t lo = std::max(position, mBufferStart);
    uint64_t hi = std::min(end, bufEnd);
    if (mBuffer.empty() || lo >= hi) {
        WriteRaw(position, bytes);
        return;
    }
    // The buffered copy must be the one changed: written to the file instead, these bytes would be
    // overwritten by the old ones at the next flush.
    mBuffer.replace(static_cast<size_t>(lo - mBufferStart), static_cast<size_t>(hi - lo),
                    bytes.substr(static_cast<size_t>(lo - position), static_cast<size_t>(hi - lo)));
    if (position < lo)
        WriteRaw(position, bytes.substr(0, static_cast<size_t>(lo - position)));
    if (hi < end)
        WriteRaw(hi, bytes.substr(static_cast<size_t>(hi - position)));
}

// Hands buffered bytes to the kernel without an fsync. For a stream in memory only the open check
// applies.
void BinaryStream::Flush() {
    RequireOpen();
    if (mFd >= 0) {
        RequireNoWriteError();
        FlushBuffer();
    }
}
