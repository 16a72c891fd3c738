#pragma once

// Which file, in which state: the file system object (device and inode), its length and its
// modification time to the nanosecond. Two status reads that give the same identity saw the
// same bytes, as far as a reader can tell without reading them.

#include <cstdint>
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
};
