/*
 * Serves a resource fork from memory: Open loads it whole into mFork, and Read and Skip then move
 * bytesRead through it without touching the disk. The position stays between 0 and mLength, which
 * the casts to unsigned rely on. Close frees the bytes but keeps the length and any error.
 */
#include "streams/RsrcForkReader.h"

#include "platform/AppleDouble.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

RsrcForkReader::RsrcForkReader(std::shared_ptr<FolderItem> file) : f(std::move(file)) {}

RsrcForkReader::~RsrcForkReader() { Close(); }

void RsrcForkReader::RequireOpen() const {
    if (!mOpen)
        throw RuntimeException();
}

bool RsrcForkReader::Open() {
    if (mOpen)
        return true;
    ClearError();
    mLength = 0;
    bytesRead = 0;
    mFork.clear();
    if (!f)
        throw NilObjectException();
    const std::string& path = f->NativePath();
    struct stat st {};
    // Checking the item first tells a missing item, which is an error, from an item without a
    // companion, which has an empty fork.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        errCode = -(path.empty() ? ENOENT : errno);
        return false;
    }
    int errorNumber = 0;
    std::string fork;
    if (AppleDouble::ReadResourceFork(AppleDouble::CompanionPath(path), fork, errorNumber) ==
        AppleDouble::Status::IOError) {
        errCode = -errorNumber;
        return false;
    }
    mFork = std::move(fork);
    mLength = static_cast<int64_t>(mFork.size());
    mOpen = true;
    return true;
}

std::string RsrcForkReader::Read(int64_t count) {
    // The error test precedes RequireOpen, so reading after a failed Open gives "" and throws only
    // once the error is cleared.
    if (errCode != 0)
        return {};
    RequireOpen();
    // With 10 bytes and 7 read, Read(5) returns 3. A negative count ends in the empty result
    // below.
    int64_t n = std::min(count, mLength - bytesRead);
    if (n < 1)
        return {};
    std::string out = mFork.substr(static_cast<size_t>(bytesRead), static_cast<size_t>(n));
    bytesRead += n;
    return out;
}

bool RsrcForkReader::Skip(uint64_t count) {
    if (errCode != 0)
        return false;
    RequireOpen();
    if (count > static_cast<uint64_t>(mLength - bytesRead)) {
        bytesRead = mLength;
        return false;
    }
    bytesRead += static_cast<int64_t>(count);
    return true;
}

bool RsrcForkReader::Eof() { return !mOpen || bytesRead >= mLength; }

void RsrcForkReader::Close() {
    mOpen = false;
    mFork.clear();
    // clear alone may keep the capacity of a large fork allocated.
    mFork.shrink_to_fit();
}

void RsrcForkReader::GetErrorDescription(int64_t& code, std::string& text) {
    code = errCode;
    text = errCode != 0 ? "open or read error (" + std::to_string(errCode) + ")" : std::string();
}
