#pragma once

// An item named by a path that may be longer than the system takes in one call (PATH_MAX,
// 4,096 bytes: 17 nested folders of 85 Japanese characters reach it). A shorter path is
// used as it is, at no cost. A longer one is reached folder by folder, each step opened
// relative to the folder before it, and the item is then named by its last component
// relative to its parent's open handle. Every call that takes a path takes these two
// (fstatat, openat, readlinkat, faccessat, unlinkat, ...), so depth never makes an item
// unreadable.
//
// Each thread keeps the last parent it reached open: the next item in the same folder
// costs nothing, one a level further down costs one step, so a walk down a deep tree does
// not go down from the root again for every item.

#include <memory>
#include <string>

class PathAt {
public:
    explicit PathAt(const std::string& path);
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // The folder to name the item relative to: AT_FDCWD for a short path, else the
    // parent's handle; -1 when the parent could not be reached (errno is set then, and
    // every call made with it fails with EBADF).
    int Dir() const { return mDir; }
    // The whole path when it is short, else the last component.
    const char* Name() const { return mName.c_str(); }
    // 0, or the errno of reaching the parent.
    int Error() const { return mError; }

    // An open folder handle, closed when the last user lets go of it.
    class Handle;

private:
    std::shared_ptr<const Handle> mHandle;
    int mDir;
    int mError = 0;
    std::string mName;
};
