#include "platform/FolderItem.h"

#include "platform/AppleDouble.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/PathAt.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Absolute, with empty and "." components dropped. ".." stays: resolving it by text would
// give a different item when the component before it is a link.
std::string MakeAbsolute(const std::string& path) {
    if (path.empty())
        return {};
    if (path.find('\0') != std::string::npos)
        throw InvalidArgumentException("path contains a NUL byte");
    std::string full;
    if (path.front() != '/') {
        std::string cwd(256, '\0');
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE)
                ThrowIOException(errno, "cannot read the current folder");
            cwd.resize(cwd.size() * 2);
        }
        full = cwd.c_str();
        full += '/';
    }
    full += path;

    std::string out;
    size_t at = 0;
    while (at < full.size()) {
        size_t end = full.find('/', at);
        if (end == std::string::npos)
            end = full.size();
        std::string_view part(full.data() + at, end - at);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        at = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

bool Lstat(const std::string& path, struct stat& st) {
    if (path.empty())
        return false;
    const PathAt at(path);
    return ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string ChildPath(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out != "/")
        out += '/';
    out += name;
    return out;
}

// A folder stream: closedir, not close, ends it (and the descriptor it took over).
struct CloseFolderStream {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderStream = std::unique_ptr<DIR, CloseFolderStream>;

} // namespace

FolderItem::FolderItem(const std::string& path) : mPath(MakeAbsolute(path)) {}

FolderItem::FolderItem(const FolderItem& other)
    : mPath(other.mPath), mCompanionState(other.mCompanionState), mMacInfo(other.mMacInfo) {}

FolderItem& FolderItem::operator=(const FolderItem& other) {
    if (this != &other) {
        mPath = other.mPath;
        mLastError = 0;
        mChildren.reset();
        mCompanionState = other.mCompanionState;
        mMacInfo = other.mMacInfo;
    }
    return *this;
}

bool FolderItem::ReadStatus(Status& status) const {
    struct stat st {};
    if (!Lstat(mPath, st))
        return false;
    status.mode = static_cast<uint32_t>(st.st_mode);
    status.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    status.modified = static_cast<int64_t>(st.st_mtime);
    return true;
}

const FolderItem::MacInfo* FolderItem::Companion() const {
    if (mCompanionState == CompanionState::Unknown) {
        AppleDouble companion;
        int errorNumber = 0;
        mCompanionState = CompanionState::Absent;
        if (AppleDouble::Read(AppleDouble::CompanionPath(mPath), companion, errorNumber, false) ==
            AppleDouble::Status::Ok) {
            const std::string info = companion.FinderInfo();
            mMacInfo.finderFlags = companion.FinderFlags();
            std::copy_n(info.begin(), 4, mMacInfo.type.begin());
            std::copy_n(info.begin() + 4, 4, mMacInfo.creator.begin());
            mMacInfo.created = companion.CreationUnixTime();
            mCompanionState = CompanionState::Present;
        }
    }
    return mCompanionState == CompanionState::Present ? &mMacInfo : nullptr;
}

void FolderItem::ForgetCompanion() const {
    mCompanionState = CompanionState::Unknown;
    mMacInfo = MacInfo();
}

std::string FolderItem::Name() const {
    if (mPath.empty() || mPath == "/")
        return mPath;
    return mPath.substr(mPath.rfind('/') + 1);
}

std::string FolderItem::DisplayName() const { return Utf8::Repair(Name()); }

FolderItemPtr FolderItem::Parent() const {
    if (mPath.empty() || mPath == "/")
        return nullptr;
    size_t slash = mPath.rfind('/');
    return Make(slash == 0 ? std::string("/") : mPath.substr(0, slash));
}

bool FolderItem::Exists() const {
    Status status;
    return ReadStatus(status);
}

bool FolderItem::IsFolder() const {
    Status status;
    return ReadStatus(status) && S_ISDIR(status.mode);
}

bool FolderItem::IsSymlink() const {
    Status status;
    return ReadStatus(status) && S_ISLNK(status.mode);
}

uint64_t FolderItem::Length() const {
    Status status;
    // A link's own st_size is the length of its target text, the bytes a link stream yields.
    if (!ReadStatus(status) || S_ISDIR(status.mode))
        return 0;
    return status.size;
}

uint32_t FolderItem::Mode() const {
    Status status;
    return ReadStatus(status) ? status.mode : 0;
}

bool FolderItem::IsWriteable() const {
    Status status;
    if (!ReadStatus(status))
        return false;
    if (S_ISLNK(status.mode))
        return true;
    // The permission bits first: for root, access() says yes to a file nobody may write.
    if ((status.mode & 0222) == 0)
        return false;
    const PathAt at(mPath);
    return ::faccessat(at.Dir(), at.Name(), W_OK, AT_EACCESS) == 0;
}

bool FolderItem::Locked() const {
    Status status;
    return ReadStatus(status) && !S_ISLNK(status.mode) && (status.mode & 0222) == 0;
}

std::optional<Date> FolderItem::ModificationDate() const {
    Status status;
    if (!ReadStatus(status))
        return std::nullopt;
    return Date::FromUnixTime(status.modified);
}

std::optional<Date> FolderItem::CreationDate() const {
    const MacInfo* info = Companion();
    if (!info || !info->created)
        return std::nullopt;
    return Date::FromUnixTime(*info->created);
}

bool FolderItem::Alias() const {
    // The flag first: it costs nothing once the companion is known. Only a plain file can
    // be an alias file; a link with the flag is still a link.
    if ((FinderFlags() & AppleDouble::kIsAlias) == 0)
        return false;
    Status status;
    return ReadStatus(status) && S_ISREG(status.mode);
}

bool FolderItem::Visible() const {
    std::string name = Name();
    if (!name.empty() && name.front() == '.')
        return false;
    return (FinderFlags() & AppleDouble::kIsInvisible) == 0;
}

std::string FolderItem::MacType() const {
    const MacInfo* info = Companion();
    // A folder's Finder info has no type, whatever its first bytes hold.
    if (!info || IsFolder())
        return std::string(4, '\0');
    return std::string(info->type.data(), info->type.size());
}

std::string FolderItem::MacCreator() const {
    const MacInfo* info = Companion();
    if (!info || IsFolder())
        return std::string(4, '\0');
    return std::string(info->creator.data(), info->creator.size());
}

uint16_t FolderItem::FinderFlags() const {
    const MacInfo* info = Companion();
    return info ? info->finderFlags : 0;
}

void FolderItem::LoadChildren() const {
    if (mChildren || mPath.empty())
        return;
    // O_NOFOLLOW: a link to a folder is a link, and a walk never goes through it.
    const PathAt at(mPath);
    const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorCode(errno);
        return;
    }
    LoadChildrenFrom(fd);
}

void FolderItem::LoadChildrenFrom(int folderFd) const {
    FileDescriptor fd(folderFd);
    const FolderStream dir(::fdopendir(fd.Get()));
    if (!dir) {
        SetLastErrorCode(errno);
        return;
    }
    fd.Release(); // the stream closes it now
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0) {
        SetLastErrorCode(errno);
        return;
    }
    // std::string compares as unsigned bytes: the order is the same on every machine.
    std::sort(names.begin(), names.end());
    mChildren = std::move(names);
}

int64_t FolderItem::CountIn(int folderFd) const {
    if (!mChildren) {
        // A descriptor of its own, which the folder stream closes; the caller's stays open.
        const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            SetLastErrorCode(errno);
            return 0;
        }
        LoadChildrenFrom(fd);
    }
    return mChildren ? static_cast<int64_t>(mChildren->size()) : 0;
}

int64_t FolderItem::Count() const {
    LoadChildren();
    return mChildren ? static_cast<int64_t>(mChildren->size()) : 0;
}

FolderItemPtr FolderItem::Child(int64_t index) const {
    LoadChildren();
    if (!mChildren || index < 1 || index > static_cast<int64_t>(mChildren->size()))
        return nullptr;
    const std::string& name = (*mChildren)[static_cast<size_t>(index - 1)];
    FolderItemPtr child = Make(ChildPath(mPath, name));
    // The listing holds every name in the folder: without "._<name>" among them the child
    // has no companion to look for.
    if (!std::binary_search(mChildren->begin(), mChildren->end(), "._" + name))
        child->mCompanionState = CompanionState::Absent;
    return child;
}

FolderItemPtr FolderItem::Child(const std::string& name) const {
    // One component only: a name from outside (an archive, say) must not reach another
    // folder.
    if (mPath.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return nullptr;
    return Make(ChildPath(mPath, name));
}

bool FolderItem::Delete() {
    struct stat st {};
    if (!Lstat(mPath, st)) {
        SetLastErrorCode(mPath.empty() ? ENOENT : errno);
        return false;
    }
    const PathAt at(mPath);
    int result = ::unlinkat(at.Dir(), at.Name(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    if (result != 0) {
        SetLastErrorCode(errno);
        return false;
    }
    // The item is gone; a companion left behind would only be an orphan.
    std::string companion = AppleDouble::CompanionPath(mPath);
    if (!companion.empty()) {
        const PathAt companionAt(companion);
        ::unlinkat(companionAt.Dir(), companionAt.Name(), 0);
    }
    ForgetCompanion();
    SetLastErrorCode(0);
    return true;
}

bool FolderItem::CreateAsFolder() {
    if (mPath.empty()) {
        SetLastErrorCode(ENOENT);
        return false;
    }
    const PathAt at(mPath);
    if (::mkdirat(at.Dir(), at.Name(), 0777) != 0) {
        SetLastErrorCode(errno);
        return false;
    }
    ForgetCompanion();
    SetLastErrorCode(0);
    return true;
}
