#pragma once

// Which file, in which state: the file system object (device and inode), its length and its
// modification time to the nanosecond. Two status reads that give the same identity saw the
// same bytes, as far as a reader can tell without reading them.

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t length = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    static FileIdentity Of(const struct stat& status) {
        return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                status.st_size < 0 ? 0 : static_cast<uint64_t>(status.st_size),
                static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int64_t>(status.st_mtim.tv_nsec)};
    }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    // The same file system object, whatever its length and time say now.
    bool SameObject(const struct stat& status) const {
        return device == static_cast<uint64_t>(status.st_dev) &&
               inode == static_cast<uint64_t>(status.st_ino);
    }
};

// Opens for reading the very file a walk saw at path: a regular file with the walk's device
// and inode, its last component not a link. Opening never blocks, so a FIFO, a socket or a
// device put in the file's place is refused instead of waited for. Anything else in its
// place raises ItemChangedException; a file that cannot be opened at all raises
// IOException as any open does.
FileDescriptor OpenSeenFile(const std::string& path, const FileIdentity& seen);
