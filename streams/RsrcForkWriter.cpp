#include "streams/RsrcForkWriter.h"

#include "platform/AppleDouble.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

namespace {
// The companion addresses its entries with 32-bit offsets; keep room for the header and
// the other entries' descriptors.
constexpr uint64_t kMaxForkLength = 0xFFFFFFFFull - 0x10000;
} // namespace

RsrcForkWriter::RsrcForkWriter(std::shared_ptr<FolderItem> file) : f(std::move(file)) {}

RsrcForkWriter::~RsrcForkWriter() {
    try {
        Close();
    } catch (...) {
    }
}

void RsrcForkWriter::RequireOpen() const {
    if (!mOpen)
        throw RuntimeException();
}

// Writes fork into the companion as it is now on disk, so entries that others wrote since
// Open are kept. 0 or a negative errno.
int64_t RsrcForkWriter::Store(const std::string& fork) const {
    const std::string path = AppleDouble::CompanionPath(f->NativePath());
    AppleDouble companion;
    int errorNumber = 0;
    switch (AppleDouble::Read(path, companion, errorNumber, true)) {
    case AppleDouble::Status::Ok:
        break;
    case AppleDouble::Status::Missing:
        if (fork.empty())
            return 0;
        break;
    case AppleDouble::Status::Invalid:
        // Something that is not a companion (a link, a user's own file) is not ours to
        // replace.
        return -EINVAL;
    case AppleDouble::Status::IOError:
        return -errorNumber;
    }
    if (fork.empty() && !companion.Find(AppleDouble::kResourceForkId))
        return 0;
    companion.SetResourceFork(fork);
    return AppleDouble::Save(path, companion, errorNumber) ? 0 : -errorNumber;
}

bool RsrcForkWriter::Open() {
    if (mOpen)
        return true;
    ClearError();
    mFork.clear();
    mDirty = false;
    if (!f)
        throw NilObjectException();
    const std::string& path = f->NativePath();
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        errCode = -(path.empty() ? ENOENT : errno);
        return false;
    }
    errCode = Store(std::string());
    mOpen = errCode == 0;
    return mOpen;
}

bool RsrcForkWriter::Grow(uint64_t count) {
    if (count > kMaxForkLength - mFork.size()) {
        errCode = -EFBIG;
        return false;
    }
    mDirty = true;
    return true;
}

bool RsrcForkWriter::Write(std::string_view bytes) {
    if (errCode != 0)
        return false;
    RequireOpen();
    if (!Grow(bytes.size()))
        return false;
    try {
        mFork.append(bytes);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryException();
    }
    return true;
}

bool RsrcForkWriter::Skip(uint64_t count) {
    if (errCode != 0)
        return false;
    RequireOpen();
    if (!Grow(count))
        return false;
    try {
        mFork.append(static_cast<size_t>(count), '\0');
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryException();
    }
    return true;
}

bool RsrcForkWriter::Flush() {
    RequireOpen();
    if (errCode == 0 && mDirty) {
        errCode = Store(mFork);
        mDirty = errCode != 0;
    }
    return errCode == 0;
}

bool RsrcForkWriter::Close() {
    if (!mOpen)
        return errCode == 0;
    mOpen = false;
    // A stream that failed leaves the companion as it was, rather than half a fork.
    if (errCode == 0 && mDirty)
        errCode = Store(mFork);
    mDirty = false;
    mFork.clear();
    mFork.shrink_to_fit();
    return errCode == 0;
}

void RsrcForkWriter::GetErrorDescription(int64_t& code, std::string& text) {
    code = errCode;
    text = errCode != 0 ? "open or write error" : "";
}
