#pragma once

// The one way extraction reaches the file system: folders and files are made relative to
// open folder handles, never through a path string that the kernel would resolve again,
// and never through a symbolic link below the folder extraction was asked to write into.
//
// A path component taken from an archive is refused when it is empty, "." or "..", holds
// a "/" or a NUL byte, or is longer than a file name can be; nothing is created for it.
//
// A DestinationItem names an item below a base folder by the base's path (trusted: the
// caller chose it) and the components below it (untrusted: they came from an archive).
// Opening its folder walks the components one by one from the base with O_NOFOLLOW, so a
// link that an earlier entry made (or that was there before) ends the walk instead of
// leading out of the base folder.

#include "platform/FileDescriptor.h"
#include "platform/FolderItem.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace SafePath {

// True for a name that can stand as one component below a folder.
bool IsSafeComponent(std::string_view name);

// The folder at a trusted path (links in it are followed: the caller named it). Invalid,
// with errno set, on failure. With create, a missing last component is made first.
FileDescriptor OpenFolder(const std::string& path, bool create);
// The folder name inside dir, never through a link: a link, a file or a missing item
// (without create) gives an invalid FileDescriptor with errno set (ELOOP or ENOTDIR for a
// link or a file). With create, a missing folder is made first (mode 0777 less the
// umask). name must pass IsSafeComponent (EINVAL otherwise).
FileDescriptor OpenChildFolder(int dir, const std::string& name, bool create);
// A fresh, unused name for a temporary item in dir, and the new empty file opened for
// writing (O_EXCL, never through a link). Invalid FileDescriptor with errno on failure.
FileDescriptor CreateTemporaryFile(int dir, std::string& name, unsigned mode = 0666);
// A fresh name in dir for something the caller makes itself (a link, a folder).
std::string TemporaryName(int dir);

} // namespace SafePath

// An item below a trusted base folder, reached by untrusted path components.
class DestinationItem : public FolderItem {
public:
    // Every component must pass SafePath::IsSafeComponent (InvalidArgumentException).
    DestinationItem(std::string base, std::vector<std::string> components);

    const std::string& Base() const { return mBase; }
    const std::vector<std::string>& Components() const { return mComponents; }
    // The item's own name; "" for the base itself.
    const std::string& LeafName() const;
    // The folder that holds the item (for the base itself: its own parent is not reached;
    // this is the base), walked from the base without following links; missing folders
    // are made when create is set. Invalid FileDescriptor with errno on failure.
    FileDescriptor OpenParent(bool create) const;
    // The item as a folder, walked the same way (the base when there are no components).
    FileDescriptor OpenSelf(bool create) const;
    // A child of this item, one more component.
    std::shared_ptr<DestinationItem> Below(const std::string& name) const;

private:
    FileDescriptor Walk(size_t count, bool create) const;

    std::string mBase;
    std::vector<std::string> mComponents;
};
