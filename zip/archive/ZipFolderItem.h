#pragma once

// An open archive seen as a tree of folders and files, the way a file browser shows a
// disk: one node per path component of the entries' names, each holding the entry whose
// path ends there, the earlier entries of the same path and its children by name (letter
// case ignored) and in the order they were made. Folders without an entry of their own
// (an archive holding only a/b/c.txt) get nodes too.
//
// The tree comes from ZipArchive::Tree, which builds it from the entry list as it stands
// then; it is dropped when the archive closes. Nodes refer to their archive and parent
// weakly: a node kept after its archive object is gone answers null from zar and raises
// NilObjectException where it needs the archive.
//
// Changing the archive through the tree (store, delete) keeps the tree in step; entries
// added or removed through the archive itself show only after a rebuild.
//
// Every walk over the tree (building, lookups, totals, removal, extraction and the
// teardown) is a loop over an explicit stack: the depth of a tree is decided by the
// archive's names, so one name of 65,535 "/" bytes must not overflow the stack of the
// thread that opens it.
//
// Storing replaces by name: a child of the same name (letter case ignored) is removed
// only after the new entries were written; a store that fails leaves the archive's entry
// list and the tree as they were.
//
// Extracting goes through the same safe walk as entry extraction (platform/SafePath):
// a node whose name is empty, ".", "..", or holds a NUL is refused, and no folder is
// entered through a link, so nothing is written outside the destination. Names that
// differ only in letter case are one node here, but Linux keeps them apart: each entry
// is extracted under its own spelling ("Makefile" and "makefile", "Docs/a" and "docs/a"),
// the newest entry of each.
//
// Threads: a tree is used by the thread that uses its archive; nothing is locked.

#include "platform/Date.h"
#include "platform/FolderItem.h"
#include "streams/KasFolderItem.h"
#include "zip/archive/ZipArchive.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZipArchiveData;
class ZipEntry;
class ZipFolderItem;

class ZipFolderItemBase : public std::enable_shared_from_this<ZipFolderItem> {
public:
    virtual ~ZipFolderItemBase();
    ZipFolderItemBase(const ZipFolderItemBase&) = delete;
    ZipFolderItemBase& operator=(const ZipFolderItemBase&) = delete;

    // The node of path[0..lastIndex] below this one; missing nodes are made when create
    // is set. Every node passed on the way becomes a folder. lastIndex below 0: this node.
    std::shared_ptr<ZipFolderItem> findItem(const std::vector<std::string>& path, int64_t lastIndex,
                                            bool create);
    // The archive, or null when the archive object no longer exists.
    std::shared_ptr<ZipArchive> zar() const;
    // A new child under name (used as given, not cleaned), appended to the children.
    std::shared_ptr<ZipFolderItem> createChild(const std::string& name);
    // The child stored under name, or a new one.
    std::shared_ptr<ZipFolderItem> addChild(const std::string& name, const std::shared_ptr<ZipEntry>& entry);
    // Makes entry this node's current one; the previous one becomes an earlier version.
    void setEntry(const std::shared_ptr<ZipEntry>& entry);
    // The root of the tree this node is in; NilObjectException when a parent on the way
    // no longer exists.
    std::shared_ptr<ZipFolderItem> treeRoot();
    void resetError() {
        mErrMsg.clear();
        mFailures.reset();
    }

    // An entry of a node whose extraction failed in the node's last extraction, and why.
    struct EntryFailure {
        std::string entry; // its raw path
        std::string message;
    };

protected:
    ZipFolderItemBase() = default;

    // Removes this node with everything below it: the entries of every node, depth first
    // and last child first, then the node's own entry and its earlier versions; then the
    // node leaves its parent. An entry the archive no longer holds counts as removed. The
    // root stays (without children or entries). False, with the archive's reason on the
    // node whose entry could not be removed, when the archive refuses (read-only).
    bool remove();
    // Cleans name and gives the raw path a new child of that name is stored under.
    void prepareStore(std::string& name, std::string& rawPath) const;
    // The children that storing these items replaces (names cleaned, letter case ignored).
    std::vector<std::shared_ptr<ZipFolderItem>> prepareStore(const KasFolderItemList& items) const;

    void buildTree(const ZipArchiveData& data);

    // Case-folded lookup key of a child name.
    static std::string z_key(const std::string& name);
    // Takes child out of this node's lists (by identity).
    void z_unlink(const ZipFolderItem& child);
    // Links a node made by z_detachedChild into this node's lists.
    void z_link(const std::shared_ptr<ZipFolderItem>& child);
    // A node with this node as its parent that no list holds yet.
    std::shared_ptr<ZipFolderItem> z_detachedChild(const std::string& name);
    // Hangs the entries below this node: each entry's path, less the first skip
    // components, found or made from here.
    void z_tieIn(const std::vector<std::shared_ptr<ZipEntry>>& entries, size_t skip);
    // Number of nodes between the root and this one (0 for the root).
    size_t z_depth() const;
    // Removes the replaced children after a store wrote its new entries; false with the
    // reason on this node when one could not be removed.
    bool z_removeReplaced(const std::vector<std::shared_ptr<ZipFolderItem>>& replaced);
    std::shared_ptr<ZipArchive> z_archive() const; // NilObjectException when gone

    std::weak_ptr<ZipArchive> mZar;
    std::weak_ptr<ZipFolderItem> mParent;
    bool mHasParent = false; // false only at the root
    std::shared_ptr<ZipEntry> mEntry;
    std::unordered_map<std::string, std::shared_ptr<ZipFolderItem>> mChildrenDict;
    std::vector<std::shared_ptr<ZipFolderItem>> mChildrenArray;
    std::vector<std::shared_ptr<ZipEntry>> mPrevInstances;
    bool mIsFolder = false;
    std::string mName;
    std::string mErrMsg;
    // Rarely any: a pointer keeps a tree of a million nodes small.
    std::unique_ptr<std::vector<EntryFailure>> mFailures;
};

class ZipFolderItem : public ZipFolderItemBase {
public:
    // A node below parent (null for the root) of the archive.
    ZipFolderItem(std::weak_ptr<ZipArchive> archive, std::weak_ptr<ZipFolderItem> parent, bool hasParent,
                  std::string name);
    // The root of a new tree built from the archive's entry list.
    static std::shared_ptr<ZipFolderItem> MakeRoot(const ZipArchiveData& data,
                                                   const std::weak_ptr<ZipArchive>& archive);

    std::vector<std::shared_ptr<ZipFolderItem>> Children() const { return mChildrenArray; }
    const std::shared_ptr<ZipEntry>& Entry() const { return mEntry; }
    // The child named name after ZipArchive::CleanName, letter case ignored; null for none.
    // NilObjectException when the archive object no longer exists.
    std::shared_ptr<ZipFolderItem> Child(const std::string& name) const;
    const std::string& Name() const { return mName; }
    bool HasChild(const std::string& name) const { return Child(name) != nullptr; }
    bool HasChildren() const { return !mChildrenArray.empty(); }
    // Null at the root and once the parent node no longer exists.
    std::shared_ptr<ZipFolderItem> Parent() const;
    std::vector<std::shared_ptr<ZipEntry>> PreviousVersions() const { return mPrevInstances; }
    bool Directory() const { return mIsFolder; }
    // The entry's path components, or for a node without entry the names from below the
    // root down to this node (NilObjectException when an ancestor no longer exists).
    std::vector<std::string> Path() const;
    std::string RawPath() const;
    const std::string& LastErrorMessage() const { return mErrMsg; }
    // Every entry of this node that failed in its last extraction, each with its message:
    // left out, or written without its Mac metadata (LastErrorMessage is the last of them,
    // or a failure of the node itself). A node that stands for several entries (earlier
    // versions, spellings that differ in letter case, a subtree under a name that cannot
    // be used) can have more than one.
    const std::vector<EntryFailure>& EntryFailures() const;
    int64_t Count() const { return static_cast<int64_t>(mChildrenArray.size()); }
    // Null outside 0..Count-1.
    std::shared_ptr<ZipFolderItem> Item(int64_t index) const;
    // The entry's uncompressed size; 0 for a folder entry or without entry.
    int64_t Length() const;
    std::optional<Date> ModificationDate() const;
    // Over the subtree, anew on every call: a folder node counts its children only, any
    // other node its entry's size; the count is of the nodes below (and this one, unless it
    // is the root).
    int64_t TotalItemLength() const;
    int64_t TotalCompressedBytes() const;
    int64_t TotalItemCount() const;

    // Storing below this node. Results: the new node, or null (false) with the reason in
    // LastErrorMessage. MacBinary mode, alias handling and include invisibles mean what
    // they mean for ZipArchive::AddFolderContents.
    std::shared_ptr<ZipFolderItem> CreateEmptyFolder(const std::string& name);
    // An empty name stores under the item's own name. NilObjectException for a null
    // item, RuntimeException for a folder.
    std::shared_ptr<ZipFolderItem> StoreFile(const FolderItemPtr& item, const std::string& name,
                                             ZipArchive::MacBinaryMode macBinaryMode, bool compress);
    // A null date stores the current time. RuntimeException for an empty name.
    std::shared_ptr<ZipFolderItem> StoreStringAsFile(const std::string& data, const std::string& name,
                                                     const std::optional<Date>& date, bool compress);
    bool StoreFolderContents(const FolderItemPtr& folder, bool includeInvisibles,
                             ZipArchive::MacBinaryMode macBinaryMode,
                             ZipArchive::MacAliasHandling aliasHandling, bool compress);
    std::shared_ptr<ZipFolderItem> StoreFolderItem(const FolderItemPtr& item, bool includeInvisibles,
                                                   ZipArchive::MacBinaryMode macBinaryMode,
                                                   ZipArchive::MacAliasHandling aliasHandling, bool compress);

    // Deleting: this node (the root: everything in the archive) or the child of that name.
    bool Delete();
    bool DeleteChild(const std::string& name);

    // Extracting. A file node is written to destination itself; a folder node makes
    // destination as a folder and writes each child under its name, stopping at the first
    // failure of the disk or a folder (whose reason is on the node that failed). Each entry goes where its
    // own path spells below the node extracted, so entries whose folders differ only in letter case come out
    // in folders of their own. The entry of each folder below gives that folder its date and mode once its
    // contents are written.
    //
    // What cannot come out is reported on its node (EntryFailures), the rest is written and
    // the result is false: a child whose name cannot be used safely (empty, ".", "..", a
    // NUL, too long); a file whose node is a folder (a file and a folder of one name, or a
    // file with entries below it); an earlier version of a file that goes to the same name
    // as the newest, which is the one written; an entry whose failure is its own
    // (ZipEntry::LastFailureIsOwn: an item another entry made is in its place, or something
    // stands where its Mac metadata goes).
    bool ExtractInto(const FolderItemPtr& destination);
    // A file node's uncompressed bytes.
    bool ExtractToString(std::string& data);

private:
    friend class ZipFolderItemBase;
    // Writes a stored entry's node after the archive took the entry at index.
    std::shared_ptr<ZipFolderItem> z_stored(int64_t index, const std::string& name,
                                            const std::shared_ptr<ZipFolderItem>& replaced);
    bool z_extractFile(const FolderItemPtr& destination);
    bool z_extractFolder(const FolderItemPtr& destination);
    // The steps of z_extractFolder, each false with the reason on the node that failed:
    // opening the destination as the walk's first frame; writing one child (a file) or
    // entering it (a folder); leaving a folder whose children are written, its own entry
    // last.
    struct FolderWalk;
    bool z_openDestination(const FolderItemPtr& destination, FolderWalk& walk);
    static bool z_extractChild(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child);
    // A file child: the newest entry of each place its entries go.
    static bool z_extractFileChild(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child);
    // Writes entry to destination: true when it came out, or when its failure was its own
    // (LastFailureIsOwn), which is then recorded on node with refused set; false when the
    // walk must stop, with the reason on node.
    static bool z_extractEntryAt(ZipFolderItem& node, const std::shared_ptr<ZipEntry>& entry,
                                 const FolderItemPtr& destination, bool& refused);
    // Records on node that entry failed with message (also its LastErrorMessage).
    static void z_entryFailed(ZipFolderItem& node, const ZipEntry& entry, std::string message);
    // Records each file entry of node (a folder, which cannot be written as a file) as not
    // extracted, for the reason why; true when there was one.
    static bool z_refuseFileEntries(ZipFolderItem& node, std::string_view why);
    static bool z_enterFolder(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child);
    static bool z_leaveFolder(FolderWalk& walk);
    // The stored name of the first entry at or below this node: an unusable node name may
    // be empty, the entry's name says which one it is.
    std::string z_firstEntryName() const;
};
