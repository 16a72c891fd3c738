#include "platform/FolderItem.h"

#include "platform/AppleDouble.h"
#include "platform/Exceptions.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::optional<AppleDouble> Companion(const std::string& path) {
    AppleDouble companion;
    int errorNumber = 0;
    if (AppleDouble::Read(AppleDouble::CompanionPath(path), companion, errorNumber, false) !=
        AppleDouble::Status::Ok)
        return std::nullopt;
    return companion;
}

std::string ChildPath(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out != "/")
        out += '/';
    out += name;
    return out;
}

class Dir {
public:
    explicit Dir(DIR* dir) : mDir(dir) {}
    ~Dir() {
        if (mDir)
            ::closedir(mDir);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* Get() const { return mDir; }

private:
    DIR* mDir;
};

} // namespace

FolderItem::FolderItem(std::string path) : mPath(MakeAbsolute(path)) {}

FolderItem::FolderItem(const FolderItem& other) : mPath(other.mPath) {}

FolderItem& FolderItem::operator=(const FolderItem& other) {
    if (this != &other) {
        mPath = other.mPath;
        mLastError = 0;
        mChildren.reset();
    }
    return *this;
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
    struct stat st {};
    return Lstat(mPath, st);
}

bool FolderItem::IsFolder() const {
    struct stat st {};
    return Lstat(mPath, st) && S_ISDIR(st.st_mode);
}

bool FolderItem::IsSymlink() const {
    struct stat st {};
    return Lstat(mPath, st) && S_ISLNK(st.st_mode);
}

uint64_t FolderItem::Length() const {
    struct stat st {};
    // A link's own st_size is the length of its target text, the bytes a link stream yields.
    if (!Lstat(mPath, st) || S_ISDIR(st.st_mode) || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint32_t FolderItem::Mode() const {
    struct stat st {};
    return Lstat(mPath, st) ? static_cast<uint32_t>(st.st_mode) : 0;
}

bool FolderItem::IsWriteable() const {
    struct stat st {};
    if (!Lstat(mPath, st))
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    // The permission bits first: for root, access() says yes to a file nobody may write.
    return (st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, mPath.c_str(), W_OK, AT_EACCESS) == 0;
}

bool FolderItem::Locked() const {
    struct stat st {};
    return Lstat(mPath, st) && !S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0;
}

std::optional<Date> FolderItem::ModificationDate() const {
    struct stat st {};
    if (!Lstat(mPath, st))
        return std::nullopt;
    return Date::FromUnixTime(static_cast<int64_t>(st.st_mtime));
}

std::optional<Date> FolderItem::CreationDate() const {
    auto companion = Companion(mPath);
    if (!companion)
        return std::nullopt;
    auto seconds = companion->CreationUnixTime();
    if (!seconds)
        return std::nullopt;
    return Date::FromUnixTime(*seconds);
}

bool FolderItem::Alias() const {
    struct stat st {};
    // Only a plain file can be an alias file; a link with the flag is still a link.
    return Lstat(mPath, st) && S_ISREG(st.st_mode) && (FinderFlags() & AppleDouble::kIsAlias) != 0;
}

bool FolderItem::Visible() const {
    std::string name = Name();
    if (!name.empty() && name.front() == '.')
        return false;
    return (FinderFlags() & AppleDouble::kIsInvisible) == 0;
}

std::string FolderItem::MacType() const {
    auto companion = IsFolder() ? std::nullopt : Companion(mPath);
    return companion ? companion->FileType() : std::string(4, '\0');
}

std::string FolderItem::MacCreator() const {
    auto companion = IsFolder() ? std::nullopt : Companion(mPath);
    return companion ? companion->FileCreator() : std::string(4, '\0');
}

uint16_t FolderItem::FinderFlags() const {
    auto companion = Companion(mPath);
    return companion ? companion->FinderFlags() : 0;
}

void FolderItem::LoadChildren() const {
    if (mChildren || mPath.empty())
        return;
    // O_NOFOLLOW: a link to a folder is a link, and a walk never goes through it.
    int fd = ::open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorCode(errno);
        return;
    }
    Dir dir(::fdopendir(fd));
    if (!dir.Get()) {
        SetLastErrorCode(errno);
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir.Get())) {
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

int64_t FolderItem::Count() const {
    LoadChildren();
    return mChildren ? static_cast<int64_t>(mChildren->size()) : 0;
}

FolderItemPtr FolderItem::Child(int64_t index) const {
    LoadChildren();
    if (!mChildren || index < 1 || index > static_cast<int64_t>(mChildren->size()))
        return nullptr;
    return Make(ChildPath(mPath, (*mChildren)[static_cast<size_t>(index - 1)]));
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
    int result = S_ISDIR(st.st_mode) ? ::rmdir(mPath.c_str()) : ::unlink(mPath.c_str());
    if (result != 0) {
        SetLastErrorCode(errno);
        return false;
    }
    // The item is gone; a companion left behind would only be an orphan.
    std::string companion = AppleDouble::CompanionPath(mPath);
    if (!companion.empty())
        ::unlink(companion.c_str());
    SetLastErrorCode(0);
    return true;
}

bool FolderItem::CreateAsFolder() {
    if (mPath.empty() || ::mkdir(mPath.c_str(), 0777) != 0) {
        SetLastErrorCode(mPath.empty() ? ENOENT : errno);
        return false;
    }
    SetLastErrorCode(0);
    return true;
}
