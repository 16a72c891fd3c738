/*
 * Reaches items below a destination folder one component at a time, each opened relative to the
 * descriptor of the folder before it. DestinationItem checks its component names on construction,
 * and Walk then opens the base and goes down from there. A link at the base is followed, but a
 * link below it is refused. Failed opens come back as an invalid descriptor, while an unsafe
 * component throws.
 */
#include "platform/SafePath.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafePath {

bool IsSafeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

FileDescriptor OpenFolder(const std::string& path, bool create) {
    // A NUL would end the C string early and name a different folder.
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return FileDescriptor();
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() && create && errno == ENOENT) {
        // EEXIST means that someone else made it since the first open; the second open then
        // decides whether it is a folder. Only the last component is created, so a missing parent
        // still fails.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            return FileDescriptor();
        }
        fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return fd;
}

FileDescriptor OpenChildFolder(int dir, const std::string& name, bool create) {
    if (!IsSafeComponent(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    // O_NOFOLLOW makes a link in the folder's place an error other than ENOENT, so create does not
    // act on it. The open after mkdirat uses the same flags, for a link put there in between.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor fd(::openat(dir, name.c_str(), kFlags));
    if (!fd.Valid() && create && errno == ENOENT) {
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return FileDescriptor();
        }
        fd = FileDescriptor(::openat(dir, name.c_str(), kFlags));
    }
    return fd;
}

// The name is free only at the moment of the check, so the caller must create it exclusively. The
// process id and the shared atomic counter keep processes and threads from picking the same one.
std::string TemporaryName(int dir) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        std::string name = ".brisvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            return name;
        }
    }
}

FileDescriptor CreateTemporaryFile(int dir, std::string& name, unsigned mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(dir);
        FileDescriptor fd(
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // Only a name taken since the check is worth another try. The name argument holds the last
        // one tried, even on failure.
        if (fd.Valid() || errno != EEXIST) {
            return fd;
        }
    }
    return FileDescriptor();
}

} // namespace SafePath

namespace {

std::string JoinedPath(const std::string& base, const std::vector<std::string>& components) {
    std::string path = base;
    for (const std::string& c : components) {
        // A base of "/" gets no second slash: "/" and "a" give "/a".
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        path += c;
    }
    return path;
}

} // namespace

DestinationItem::DestinationItem(std::string base, std::vector<std::string> components)
    : FolderItem(JoinedPath(base, components)), mBase(std::move(base)), mComponents(std::move(components)) {
    // FolderItem, as the base class, is built first, so it reads both arguments before they are
    // moved from.
    for (const std::string& c : mComponents) {
        if (!SafePath::IsSafeComponent(c)) {
            throw InvalidArgumentException("unsafe path component below the destination folder");
        }
    }
}

const std::string& DestinationItem::LeafName() const {
    // Static, so that the returned reference stays valid when the item is the destination itself.
    static const std::string kNone;
    return mComponents.empty() ? kNone : mComponents.back();
}

// The count must not exceed the number of components; 0 gives the base folder. Folders created
// before a failing step stay.
FileDescriptor DestinationItem::Walk(size_t count, bool create) const {
    FileDescriptor fd = SafePath::OpenFolder(mBase, create);
    for (size_t i = 0; i < count && fd.Valid(); ++i) {
        fd = SafePath::OpenChildFolder(fd.Get(), mComponents[i], create);
    }
    return fd;
}

FileDescriptor DestinationItem::OpenParent(bool create) const {
    // For components a, b, c this walks two. Without components the base itself is opened, as
    // size() - 1 would wrap around.
    return Walk(mComponents.empty() ? 0 : mComponents.size() - 1, create);
}

FileDescriptor DestinationItem::OpenSelf(bool create) const { return Walk(mComponents.size(), create); }

std::shared_ptr<DestinationItem> DestinationItem::Below(const std::string& name) const {
    std::vector<std::string> components = mComponents;
    components.push_back(name);
    // The constructor checks the whole list again, so an unsafe name throws here.
    return std::make_shared<DestinationItem>(mBase, std::move(components));
}
