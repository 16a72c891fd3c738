#pragma once

// A file-system item named by its path, as the framework offers it: a path-based handle,
// not an open file. Status comes from lstat, so a symbolic link is a link (never a folder,
// never followed by a walk). Mac metadata (Finder type, creator, flags, resource fork)
// lives in the AppleDouble companion "._<name>" beside the item, the form a Mac leaves on
// volumes without forks.
//
// Items are shared references (std::shared_ptr<FolderItem>); the children of a folder are
// a snapshot taken at the first Count/Child call, sorted by name bytes so that walks and
// archives are reproducible.
//
// The Mac metadata is a snapshot too: an item reads its companion once, at the first
// question that needs it, and answers from that reading until it changes the item itself
// (Delete, CreateAsFolder). A child fetched by index knows from its folder's listing
// whether a companion was there at all, and without one asks the file system nothing.
// Copies take the snapshot along. Status questions (Exists, Length, ...) look afresh
// each time, unless a subclass keeps them (see ReadStatus). Since the snapshots fill in
// as questions come, one item is used by one thread at a time; copies share nothing.

#include "platform/Date.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>;

class FolderItem {
public:
    FolderItem() = default;
    explicit FolderItem(const std::string& path); // made absolute, never resolved through links
    FolderItem(const FolderItem& other);
    FolderItem& operator=(const FolderItem& other);
    virtual ~FolderItem() = default;

    static FolderItemPtr Make(const std::string& path) { return std::make_shared<FolderItem>(path); }

    // Name and path: bytes as the file system holds them (normally UTF-8, not always).
    const std::string& NativePath() const { return mPath; }
    std::string Name() const;
    // The name as valid UTF-8, each byte that is not part of a valid sequence as U+FFFD.
    std::string DisplayName() const;
    FolderItemPtr Parent() const; // nullptr for "/"

    // Status (lstat). A missing item answers false / 0 everywhere.
    virtual bool Exists() const;
    bool IsFolder() const;  // a real directory, not a link to one
    bool IsSymlink() const; // the item itself is a symbolic link
    // Data length; for a link the length of its target text.
    virtual uint64_t Length() const;
    uint32_t Mode() const; // st_mode, 0 when missing
    bool IsWriteable() const;
    bool Locked() const; // no write permission bit for anyone
    std::optional<Date> ModificationDate() const;
    std::optional<Date> CreationDate() const; // Linux has none: the companion's, else nullopt

    // Mac metadata from the AppleDouble companion.
    bool Alias() const;             // Finder flag kIsAlias; never true for a link
    bool Visible() const;           // false for a name starting with "." or Finder flag kIsInvisible
    std::string MacType() const;    // four bytes, or four zero bytes when unknown
    std::string MacCreator() const; // four bytes, or four zero bytes when unknown
    uint16_t FinderFlags() const;

    // Children of a folder, 1-based; nullptr outside 1..Count.
    int64_t Count() const;
    FolderItemPtr Child(int64_t index) const;
    FolderItemPtr Child(const std::string& name) const; // not required to exist
    // Count, with the children read from folderFd, an open handle of this very folder
    // (the caller has checked that it is), instead of from the folder the path names now.
    // folderFd stays the caller's.
    int64_t CountIn(int folderFd) const;

    // Removes the item (a folder only when empty) and its companion. False with
    // LastErrorCode set on failure.
    virtual bool Delete();
    bool CreateAsFolder();

    int64_t LastErrorCode() const { return mLastError; }

protected:
    // What the status questions need of lstat.
    struct Status {
        uint32_t mode = 0;
        uint64_t size = 0;    // st_size, never negative
        int64_t modified = 0; // st_mtime
    };

    void SetLastErrorCode(int64_t code) const { mLastError = code; }
    // The item's status; false, with errno set, when lstat fails. A subclass that keeps
    // the status may answer from what it keeps.
    virtual bool ReadStatus(Status& status) const;
    // Drops the companion snapshot, after the item was changed through this object.
    void ForgetCompanion() const;

private:
    struct MacInfo {
        uint16_t finderFlags = 0;
        std::array<char, 4> type{};
        std::array<char, 4> creator{};
        std::optional<int64_t> created;
    };
    enum class CompanionState : uint8_t { Unknown, Absent, Present };

    void LoadChildren() const;
    // Reads the names from an open folder handle, which it takes over.
    void LoadChildrenFrom(int folderFd) const;
    // The companion's metadata; nullptr without a readable companion.
    const MacInfo* Companion() const;

    std::string mPath;
    mutable int64_t mLastError = 0;
    mutable std::optional<std::vector<std::string>> mChildren;
    mutable CompanionState mCompanionState = CompanionState::Unknown;
    mutable MacInfo mMacInfo;
};
