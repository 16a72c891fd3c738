/*
 * Keeps one status result per item and answers questions about link, alias, mode and identity from
 * it. The accessors call RefreshWhenStale, which runs Update only while mNeedsUpdate is set; a
 * successful Update and SetWalkedStatus both hand over to TakeStatus, which fills the cached
 * fields and clears the flag. Operations that alter the item finish with MarkChanged, so the next
 * question reads the disk again. That refresh also overwrites LastErrorCode, so a caller has to
 * read an operation's code before asking anything else.
 */
#include "streams/KasFolderItem.h"

#include "platform/AppleDouble.h"
#include "platform/PathAt.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A KasFolderItem passed as a plain FolderItem reference brings no cache along: the new wrapper
// starts stale.
KasFolderItem::KasFolderItem(const FolderItem& item) : FolderItem(item) {}

KasFolderItem::KasFolderItem(const std::string& path, int64_t /*pathMode*/) : FolderItem(path) {}

KasFolderItem::KasFolderItem(const KasFolderItem& other) : FolderItem(other) { UpdateFrom(other); }

KasFolderItem& KasFolderItem::operator=(const KasFolderItem& other) {
    if (this != &other) {
        FolderItem::operator=(other);
        UpdateFrom(other);
    }
    return *this;
}

void KasFolderItem::Update() const {
    SetLastErrorCode(0);
    const std::string& path = NativePath();
    struct stat st {};
    if (path.empty()) {
        SetLastErrorCode(ENOENT);
        return;
    }
    const PathAt at(path);
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // mNeedsUpdate stays set here, so the next accessor tries again.
        SetLastErrorCode(errno);
        return;
    }
    TakeStatus(st, 0);
}

void KasFolderItem::SetWalkedStatus(const struct stat& status, int error) { TakeStatus(status, error); }

void KasFolderItem::TakeStatus(const struct stat& status, int error) const {
    SetLastErrorCode(error);
    mStatusError = error;
    // A walk's failure counts as a fresh answer: with the flag cleared, the accessors report zeros
    // and false rather than retry, until MarkChanged makes the item stale.
    if (error != 0) {
        mMode = 0;
        mIsSymlink = false;
        mIsAlias = false;
        mIdentity = FileIdentity{};
        mNeedsUpdate = false;
        return;
    }
    mMode = static_cast<uint16_t>(status.st_mode & 0xFFFF);
    mIsSymlink = S_ISLNK(status.st_mode);
    mIdentity = FileIdentity::Of(status);
    // A link never counts as an alias, whatever its companion says.
    mIsAlias = S_ISREG(status.st_mode) && (FinderFlags() & AppleDouble::kIsAlias) != 0;
    mNeedsUpdate = false;
}

// Staleness is copied too, so a copy of a fresh item needs no status call of its own, and a walk's
// error travels with it.
void KasFolderItem::UpdateFrom(const KasFolderItem& other) {
    mIsAlias = other.mIsAlias;
    mIsSymlink = other.mIsSymlink;
    mNeedsUpdate = other.mNeedsUpdate;
    mMode = other.mMode;
    mIdentity = other.mIdentity;
    mStatusError = other.mStatusError;
}

bool KasFolderItem::ReadStatus(Status& status) const {
    RefreshWhenStale();
    if (mNeedsUpdate || mStatusError != 0) {
        // errno carries the reason to the caller. A failed refresh left it in LastErrorCode; a
        // walk's error was kept in mStatusError, because the item then looks fresh.
        errno = mNeedsUpdate ? static_cast<int>(LastErrorCode()) : mStatusError;
        return false;
    }
    status.mode = mMode;
    status.size = mIdentity.length;
    status.modified = mIdentity.modifiedSeconds;
    return true;
}

void KasFolderItem::MarkChanged() {
    mNeedsUpdate = true;
    // The change may have taken the companion with it, or the item it belonged to.
    ForgetCompanion();
}

bool KasFolderItem::IsMacAlias() const {
    RefreshWhenStale();
    return mIsAlias;
}

bool KasFolderItem::IsSymlink() const {
    RefreshWhenStale();
    return mIsSymlink;
}

std::string KasFolderItem::UnixPath() const {
    RefreshWhenStale();
    return NativePath();
}

uint16_t KasFolderItem::UnixStatMode() const {
    RefreshWhenStale();
    return mMode;
}

FileIdentity KasFolderItem::Identity() const {
    RefreshWhenStale();
    // The mode and link flag keep their old values after a failed refresh, but a stale identity is
    // withheld, since it may describe a file that is no longer there.
    return mNeedsUpdate ? FileIdentity{} : mIdentity;
}

uint16_t KasFolderItem::UnixPermissions() const { return static_cast<uint16_t>(UnixStatMode() & 07777); }

void KasFolderItem::SetUnixPermissions(uint16_t mode) {
    // The mask drops the file type bits: 0100644 becomes 0644, while 04755 keeps its set-id bit.
    const auto m = static_cast<mode_t>(mode & 07777);
    RefreshWhenStale();
    int error = 0;
    if (!mIsSymlink) {
        // Without following a link, so an item swapped for a link meanwhile is not
        // changed through it.
        if (::fchmodat(AT_FDCWD, NativePath().c_str(), m, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
        if (error == EOPNOTSUPP) {
            // The C library says this for a link, and for anything when it has no /proc
            // to change a mode without following links.
            struct stat st {};
            if (::lstat(NativePath().c_str(), &st) != 0)
                error = errno;
            else if (S_ISLNK(st.st_mode))
                error = 0;
            else
                error = ::chmod(NativePath().c_str(), m) != 0 ? errno : 0;
        }
    }
    SetLastErrorCode(error);
    MarkChanged();
}

void KasFolderItem::CreateSymlink(const std::string& target) {
    RefreshWhenStale();
    int error = 0;
    if (target.find('\0') != std::string::npos)
        error = EINVAL; // the text would be cut at the NUL
    else if (::symlink(target.c_str(), NativePath().c_str()) != 0)
        error = errno;
    SetLastErrorCode(error);
    MarkChanged();
}

bool KasFolderItem::Exists() const {
    if (mNeedsUpdate) {
        Update();
        return !mNeedsUpdate;
    }
    struct stat st {};
    const PathAt at(NativePath());
    return ::fstatat(at.Dir(), at.Name(), &st, 0) == 0;
}

bool KasFolderItem::Delete() {
    // The refresh has to come first because mIsSymlink picks the branch; a stale false would send
    // a link to FolderItem::Delete.
    RefreshWhenStale();
    bool gone;
    if (mIsSymlink) {
        const PathAt at(NativePath());
        gone = ::unlinkat(at.Dir(), at.Name(), 0) == 0;
        if (gone) {
            // The companion goes only once the link itself is gone, and the result of removing it
            // is ignored, so a link that never had one still counts as deleted.
            std::string companion = AppleDouble::CompanionPath(NativePath());
            const PathAt companionAt(companion);
            ::unlinkat(companionAt.Dir(), companionAt.Name(), 0);
        }
    } else {
        gone = FolderItem::Delete();
    }
    MarkChanged();
    return gone;
}

bool KasFolderItem::SameFolderItem(const FolderItem* a, const FolderItem* b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Only the text is compared, so two hard links to one file are different items here.
    return a->NativePath() == b->NativePath();
}

std::string KasFolderItem::GetMacType(const FolderItem& item) {
    if (item.NativePath().empty())
        return {};
    return item.MacType();
}

void KasFolderItem::SetMacType(const FolderItem& /*item*/, std::string_view /*type*/) {}

// The count constructor matters: a string built from a literal of NULs would come out empty.
std::string KasFolderItem::MacCreator(const FolderItem& /*item*/) { return std::string(4, '\0'); }

int64_t KasFolderItem::ResourceForkLength(const FolderItem& item) {
    const std::string& path = item.NativePath();
    struct stat st {};
    if (path.empty())
        return -1;
    // The item is checked before its companion, so a companion left behind by a deleted item gives
    // -1, not the length of its fork.
    const PathAt at(path);
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    AppleDouble companion;
    int errorNumber = 0;
    switch (AppleDouble::Read(AppleDouble::CompanionPath(path), companion, errorNumber, false)) {
    case AppleDouble::Status::Ok:
        // A companion's offsets are 32-bit, so the length always fits.
        return static_cast<int64_t>(companion.ResourceForkLength());
    case AppleDouble::Status::Missing:
    case AppleDouble::Status::Invalid:
        return 0;
    case AppleDouble::Status::IOError:
        break;
    }
    return -1;
}

// Has to be read straight after the failing call, as later library calls may change errno.
int64_t KasFolderItem::Errno() { return errno; }
