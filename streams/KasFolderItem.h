#pragma once

// A FolderItem that caches its lstat result (link flag, alias flag, mode word) and adds
// Unix permissions, link creation and a delete that removes a link rather than what it
// points to. The archive engine wraps every item it adds or meets in a walk in one.
//
// The cache is refreshed on first use and after each of this class's own changes
// (SetUnixPermissions, CreateSymlink, Delete); changes made by others are not noticed in
// between. A failed refresh leaves the cache stale, sets LastErrorCode to errno and lets
// the accessors answer their previous values (false, "", 0 on a new wrapper).
//
// FolderItem's own status questions (IsFolder, Length, Mode, ModificationDate, Locked and
// the mode half of IsWriteable) answer from the same lstat, so storing an item costs one
// status call however many of them the engine asks; while a refresh fails they answer as
// for a missing item. A refresh after an own change also reads the companion again.
//
// The cache lives in the object, so wrappers used by different threads share nothing.
// One object is used by one thread at a time.
//
// The shared operations take any FolderItem. On Linux there is no file reference apart
// from the path, and the resource fork is the fork entry of the item's AppleDouble
// companion.

#include "platform/FileIdentity.h"
#include "platform/FolderItem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class KasFolderItem : public FolderItem {
public:
    KasFolderItem() = default;
    explicit KasFolderItem(const FolderItem& item);
    // Linux has one path form, the native one; pathMode is not looked at.
    KasFolderItem(const std::string& path, int64_t pathMode);
    KasFolderItem(const KasFolderItem& other);
    KasFolderItem& operator=(const KasFolderItem& other);

    bool IsMacAlias() const;
    bool IsSymlink() const;
    std::string UnixPath() const;
    uint16_t UnixStatMode() const;
    uint16_t UnixPermissions() const; // UnixStatMode & 07777
    // The file as the cached lstat saw it; a default identity (length 0) when it failed.
    FileIdentity Identity() const;
    // Takes the status from a walk that read it relative to its open folder handle
    // (fstatat), instead of a later lstat of the path; error is that call's errno, and
    // then the item answers as one whose status cannot be read, without asking again.
    void SetWalkedStatus(const struct stat& status, int error);
    // Applies mode & 07777, set-id and sticky bits included. A symbolic link is left
    // unchanged (Linux cannot change a link's mode) and that counts as success.
    // LastErrorCode: errno on failure, else 0.
    void SetUnixPermissions(uint16_t mode);
    // A new link at this item's path pointing to target. LastErrorCode: errno or 0.
    void CreateSymlink(const std::string& target);

    // Stale: refreshes, and answers whether lstat succeeded (a dangling link exists).
    // Fresh: stat follows links (a dangling link does not exist); the cache is kept.
    bool Exists() const override;
    // A link is unlinked (its target stays; LastErrorCode untouched); anything else goes
    // through FolderItem::Delete. True when the item is gone.
    bool Delete() override;

    using FolderItem::MacCreator;
    using FolderItem::NativePath;

    static std::string NativePath(const FolderItem& item) { return item.NativePath(); }
    // Same object (two nulls included), or byte-equal native paths; null with non-null
    // is false.
    static bool SameFolderItem(const FolderItem* a, const FolderItem* b);
    // Four bytes of type code from the companion, four zero bytes without one, "" for an
    // item without a path.
    static std::string GetMacType(const FolderItem& item);
    // Leaves the item's type unchanged.
    static void SetMacType(const FolderItem& item, std::string_view type);
    // Always four zero bytes: the creator code is never read.
    static std::string MacCreator(const FolderItem& item);
    // The resource fork's length; 0 when there is none; -1 when the query fails (the item
    // is missing or its companion cannot be read). Callers test for a negative result
    // before any unsigned conversion: -1 must never become a length of 4 GiB.
    [[nodiscard]] static int64_t ResourceForkLength(const FolderItem& item);
    // The calling thread's errno, widened. (errno itself is a macro.)
    static int64_t Errno();

protected:
    bool ReadStatus(Status& status) const override;

private:
    void Update() const;
    void TakeStatus(const struct stat& status, int error) const;
    void UpdateFrom(const KasFolderItem& other);
    // After an own change: stale, and the companion is read again at the next refresh.
    void MarkChanged();
    void RefreshWhenStale() const {
        if (mNeedsUpdate)
            Update();
    }

    mutable bool mIsAlias = false;
    mutable bool mIsSymlink = false;
    mutable uint16_t mMode = 0;
    mutable bool mNeedsUpdate = true;
    // The errno of a walk's status read that failed (SetWalkedStatus); 0 otherwise.
    mutable int mStatusError = 0;
    // The last successful refresh: st_size and st_mtime are its length and seconds.
    mutable FileIdentity mIdentity;
    // The path of the last refresh is NativePath itself: an item's path never changes.
};

using KasFolderItemPtr = std::shared_ptr<KasFolderItem>;
