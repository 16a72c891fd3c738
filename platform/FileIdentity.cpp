/*
 * Opens a file for reading only if it is still the object that an earlier status read described.
 * Type and identity are checked on the open descriptor, not on the path, so a swap at the path
 * after the open cannot change the answer.
 */
#include "platform/FileIdentity.h"

#include "platform/Exceptions.h"
#include "platform/PathAt.h"

#include <cerrno>
#include <fcntl.h>

namespace {

[[noreturn]] void ThrowChanged(const std::string& reason, int errorNumber, const std::string& path) {
    throw ItemChangedException(reason, errorNumber, "cannot open", path);
}

} // namespace

FileDescriptor OpenSeenFile(const std::string& path, const FileIdentity& seen) {
    const PathAt at(path);
    FileDescriptor fd(::openat(at.Dir(), at.Name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int number = errno;
        if (number == ELOOP) {
            ThrowChanged("it is a symbolic link now", number, path);
        }
        if (number == ENXIO) {
            // What opening a socket without blocking says.
            ThrowChanged("it is not a regular file now", number, path);
        }
        ThrowIOException(number, "cannot open", path);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        ThrowIOException(errno, "cannot open", path);
    }
    // A FIFO opens for reading without waiting, so it gets this far and is refused here. No system
    // call failed, hence the fixed EINVAL.
    if (!S_ISREG(status.st_mode)) {
        ThrowChanged("it is not a regular file now", EINVAL, path);
    }
    // Length and time are not compared: a file rewritten in place still opens.
    if (!seen.SameObject(status)) {
        ThrowChanged("another file is in its place now", EINVAL, path);
    }
    // Non-blocking served the open only; reads of the file wait for their bytes as usual.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ThrowIOException(errno, "cannot open", path);
    }
    return fd;
}
