/*
 * Reads a symbolic link's target into memory when opened and then serves it as a forward-only byte
 * sequence. Open fetches the text and puts the read offset at its start; Read and Skip move that
 * offset, and Eof compares it with the text's length. While the reader is open the offset never
 * passes that length, which the unsigned subtractions in Read and Skip depend on.
 */
#include "streams/SymlinkReader.h"

#include "platform/Exceptions.h"
#include "platform/PathAt.h"
#include "streams/KasFolderItem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SymlinkReader::SymlinkReader(std::shared_ptr<KasFolderItem> link, std::optional<uint64_t> walkedLength)
    : f(std::move(link)), mWalkedLength(walkedLength) {}

SymlinkReader::~SymlinkReader() { Close(); }

void SymlinkReader::RequireOpen() const {
    if (!mOpened)
        throw RuntimeException();
}

namespace {
// The whole target text, or false. lstat gives the size; a buffer that comes back full
// means the link was replaced by a longer one meanwhile, so try again with more room.
bool ReadTarget(const std::string& path, std::string& out) {
    struct stat st {};
    if (path.empty())
        return false;
    const PathAt at(path);
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // One byte more than the reported size lets a complete read be told from a cut one: for a
    // 10-byte target the buffer has 11, and a result of 10 proves nothing is missing. Links that
    // report size 0 start at 256.
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::string buffer(size, '\0');
        ssize_t n = ::readlinkat(at.Dir(), at.Name(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            out = std::move(buffer);
            return true;
        }
    }
    return false;
}
} // namespace

// Opening an open reader returns true and leaves the offset where it is.
bool SymlinkReader::Open() {
    if (mOpened)
        return true;
    if (!f)
        throw NilObjectException();
    try {
        std::string target;
        if (ReadTarget(f->UnixPath(), target)) {
            // Only growth counts as a change: with a walked length of 10, a target of 12 bytes
            // throws while one of 8 opens.
            if (mWalkedLength && target.size() > *mWalkedLength) {
                throw ItemChangedException("it points elsewhere now", EINVAL, "cannot read", f->UnixPath());
            }
            mSymlinkData = std::move(target);
            mReadOfs = 0;
            mOpened = true;
        }
    } catch (const ItemChangedException&) {
        // This handler must precede the general one, which would turn the change into a plain
        // failed Open.
        throw;
    } catch (const std::exception&) {
        // A failed allocation is a failed Open, like any other.
    }
    error = !mOpened;
    return mOpened;
}

std::string SymlinkReader::Read(int64_t count) {
    RequireOpen();
    if (count <= 0)
        return {};
    uint64_t k = std::min(static_cast<uint64_t>(count), mSymlinkData.size() - mReadOfs);
    std::string out = mSymlinkData.substr(static_cast<size_t>(mReadOfs), static_cast<size_t>(k));
    mReadOfs += k;
    return out;
}

bool SymlinkReader::Skip(uint64_t count) {
    RequireOpen();
    // Comparing with the bytes left, rather than adding to the offset, cannot overflow. Skipping
    // exactly to the end is allowed.
    if (count > mSymlinkData.size() - mReadOfs)
        return false;
    mReadOfs += count;
    return true;
}

bool SymlinkReader::Eof() { return !mOpened || mSymlinkData.size() <= mReadOfs; }

// The error flag survives closing, so its description can still be fetched afterwards.
void SymlinkReader::Close() {
    mOpened = false;
    mSymlinkData.clear();
    mSymlinkData.shrink_to_fit();
}

void SymlinkReader::GetErrorDescription(int64_t& code, std::string& text) {
    code = error ? -1 : 0;
    text = error ? "open or read error" : "";
}
