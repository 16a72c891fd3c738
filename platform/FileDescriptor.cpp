#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace {

void CloseQuietly(int fd) {
    if (fd < 0) {
        return;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

FileDescriptor::~FileDescriptor() { CloseQuietly(mFd); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        CloseQuietly(mFd);
        mFd = other.Release();
    }
    return *this;
}

bool FileDescriptor::Close() {
    if (mFd < 0) {
        return true;
    }
    // The descriptor is gone whatever close says (Linux frees it even on EINTR), so it is
    // never closed twice.
    return ::close(Release()) == 0;
}
