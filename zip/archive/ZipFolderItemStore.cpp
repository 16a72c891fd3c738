// Changing the archive through its folder tree: storing and deleting.

#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "zip/archive/ZipFolderItem.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <utility>

namespace {

// Completed with the name exactly as the caller passed it to DeleteChild.
constexpr std::string_view kMsgNotFound = "item not found: ";
// Thrown rather than put in mErrMsg, because it reports a tree whose two child containers
// disagree, not a failed write.
constexpr const char* kMsgRemoveFailed = "Internal error: ZipFolderItemBase.remove failed";

} // namespace

// ---- Storing ---------------------------------------------------------------------------

void ZipFolderItemBase::prepareStore(std::string& name, std::string& rawPath) const {
    // The name is both input and output. Callers go on to look up and create the child under the
    // cleaned form, so the tree and the stored path use one spelling.
    name = ZipArchive::CleanName(name);
    rawPath.clear();
    // Joins this folder's components and the name with single slashes: components "a" and "b" with
    // the name "c" give "a/b/c". There is no slash at the end, so callers that store a folder
    // append it themselves.
    for (const std::string& component : static_cast<const ZipFolderItem&>(*this).Path()) {
        rawPath += component;
        rawPath += '/';
    }
    rawPath += name;
}

// Finds the direct children that the given items would replace and changes nothing.
// StoreFolderContents calls it before writing and removes the result only after the write has
// succeeded.
std::vector<std::shared_ptr<ZipFolderItem>>
ZipFolderItemBase::prepareStore(const KasFolderItemList& items) const {
    std::vector<std::shared_ptr<ZipFolderItem>> replaced;
    for (const KasFolderItemPtr& item : items) {
        // Two items can clean to the same key and so hit the same child. It is listed once,
        // because z_removeReplaced would otherwise call remove on it a second time.
        const auto found = mChildrenDict.find(z_key(ZipArchive::CleanName(item->Name())));
        if (found != mChildrenDict.end() &&
            std::find(replaced.begin(), replaced.end(), found->second) == replaced.end()) {
            replaced.push_back(found->second);
        }
    }
    return replaced;
}

// Stops at the first child that cannot be removed; children removed before it are not put back.
bool ZipFolderItemBase::z_removeReplaced(const std::vector<std::shared_ptr<ZipFolderItem>>& replaced) {
    for (const std::shared_ptr<ZipFolderItem>& old : replaced) {
        if (!old->remove()) {
            mErrMsg = old->mErrMsg;
            return false;
        }
    }
    return true;
}

// Shared last step of CreateEmptyFolder, StoreFile and StoreStringAsFile, which turns the index of
// a freshly written entry into a tree node. The old child goes only after the new entry exists, so
// a failed write leaves it in place.
std::shared_ptr<ZipFolderItem> ZipFolderItem::z_stored(int64_t index, const std::string& name,
                                                       const std::shared_ptr<ZipFolderItem>& replaced) {
    const std::shared_ptr<ZipArchive> archive = z_archive();
    // An index below 1 means that nothing was stored; the reason is then in the archive's message.
    if (index < 1) {
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }
    // Taken before removing the old child moves the later entries down.
    const std::shared_ptr<ZipEntry> entry = archive->Entry(index);
    // With the old entry at 3 and the new one at 10, this removal leaves the new one at 9, so the
    // index must not be used again below.
    if (replaced && !z_removeReplaced({replaced})) {
        return nullptr;
    }
    // Comes after the removal, when the old node has been unlinked from this folder and no longer
    // holds the name.
    std::shared_ptr<ZipFolderItem> node = createChild(name);
    node->setEntry(entry);
    return node;
}

// Replaces a child of the same name, file or folder, together with everything below it. Returns
// null with mErrMsg set when the archive refuses the entry.
std::shared_ptr<ZipFolderItem> ZipFolderItem::CreateEmptyFolder(const std::string& name) {
    resetError();
    const std::shared_ptr<ZipArchive> archive = z_archive();
    std::string cleaned = name;
    std::string rawPath;
    prepareStore(cleaned, rawPath);
    const std::shared_ptr<ZipFolderItem> replaced = Child(cleaned);
    // Tested before anything is written. The archive composes the message and this item takes over
    // its text.
    if (!archive->writeMode) {
        archive->z_noWriteMsg();
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }
    // The slash at the end of the name is what marks a zip entry as a folder; the entry carries no
    // data.
    const int64_t index =
        archive->z_zip(nullptr, 0, nullptr, 0, nullptr, rawPath + "/", Date(), nullptr, false).Value();
    return z_stored(index, cleaned, replaced);
}

// A null item or a folder is a caller's mistake and throws, while a failed write returns null with
// mErrMsg set. An empty name stands for the item's own name.
std::shared_ptr<ZipFolderItem> ZipFolderItem::StoreFile(const FolderItemPtr& item, const std::string& name,
                                                        ZipArchive::MacBinaryMode macBinaryMode,
                                                        bool compress) {
    resetError();
    if (!item) {
        throw NilObjectException("no file given");
    }
    if (item->IsFolder()) {
        throw RuntimeException();
    }
    const std::shared_ptr<ZipArchive> archive = z_archive();
    std::string cleaned = name.empty() ? item->Name() : name;
    std::string rawPath;
    prepareStore(cleaned, rawPath);
    const std::shared_ptr<ZipFolderItem> replaced = Child(cleaned);
    const int64_t index =
        archive->z_addItem(std::make_shared<KasFolderItem>(*item), rawPath, macBinaryMode, false, compress)
            .Value();
    return z_stored(index, cleaned, replaced);
}

// Stores a string held in memory as a member. There is no file to borrow a name from, so an empty
// name throws; a missing date becomes a default-constructed Date.
std::shared_ptr<ZipFolderItem> ZipFolderItem::StoreStringAsFile(const std::string& data,
                                                                const std::string& name,
                                                                const std::optional<Date>& date,
                                                                bool compress) {
    resetError();
    if (name.empty()) {
        throw RuntimeException();
    }
    const std::shared_ptr<ZipArchive> archive = z_archive();
    std::string cleaned = name;
    std::string rawPath;
    prepareStore(cleaned, rawPath);
    const std::shared_ptr<ZipFolderItem> replaced = Child(cleaned);
    const int64_t index =
        archive->AddItemByStreams(std::make_shared<StringReader>(data), static_cast<int64_t>(data.size()),
                                  nullptr, 0, nullptr, rawPath, nullptr, date ? *date : Date(), compress);
    return z_stored(index, cleaned, replaced);
}

namespace {

// The archive as it was before a store began, to go back to when the store fails: the
// entries it appended leave the list, and the next member is written over their bytes.
struct StoreStart {
    // Entry count before the store, so entries with a higher index were appended by it.
    int64_t entries;
    uint64_t dirStart;
};

} // namespace

// Stores what is inside the folder, not the folder itself, below this node. The order matters:
// find the children to replace, write, remember the new entries, remove the old children, then
// hang the new entries in the tree.
bool ZipFolderItem::StoreFolderContents(const FolderItemPtr& folder, bool includeInvisibles,
                                        ZipArchive::MacBinaryMode macBinaryMode,
                                        ZipArchive::MacAliasHandling aliasHandling, bool compress) {
    resetError();
    if (!folder) {
        throw NilObjectException("no folder given");
    }
    const std::shared_ptr<ZipArchive> archive = z_archive();
    KasFolderItemList files;
    KasFolderItemList folders;
    archive->z_getAffectedFolderContents(folder, aliasHandling, includeInvisibles, files, folders);
    std::vector<std::shared_ptr<ZipFolderItem>> replaced;
    if (HasChildren()) {
        replaced = prepareStore(files);
        // A file and a folder from the two lists can match the same child, so the second result is
        // merged in without repeats.
        for (std::shared_ptr<ZipFolderItem>& more : prepareStore(folders)) {
            if (std::find(replaced.begin(), replaced.end(), more) == replaced.end()) {
                replaced.push_back(std::move(more));
            }
        }
    }
    // Components "a" and "b" give "a/b/". The root has no components and is left with an empty
    // prefix, which the next step turns into a lone "/".
    std::string prefix;
    for (const std::string& component : Path()) {
        prefix += component;
        prefix += '/';
    }
    if (prefix.empty()) {
        // Appended rather than assigned: GCC 12 warns of an overlapping copy in the
        // assignment it inlines here, wrongly.
        prefix.push_back('/');
    }

    const StoreStart start{archive->EntryCount(), archive->startOfDirInArchive};
    const std::optional<uint64_t> walked = archive->z_addFolderContents(
        folder, prefix, aliasHandling, macBinaryMode, includeInvisibles, false, compress, files, folders);
    // The old children have not been touched at this point, so dropping the appended entries
    // brings the list back to its earlier length.
    if (!walked) {
        mErrMsg = archive->ErrorMessage();
        archive->z_dropEntriesAfter(start.entries, start.dirStart);
        return false;
    }
    std::vector<std::shared_ptr<ZipEntry>> added;
    // Held as pointers because the removal below shifts indices. With 5 entries before and 8
    // after, this collects 6, 7 and 8.
    for (int64_t i = start.entries + 1; i <= archive->EntryCount(); ++i) {
        added.push_back(archive->Entry(i));
    }
    if (!z_removeReplaced(replaced)) {
        return false;
    }
    // The depth is the number of leading path components that lead to this node, which z_tieIn
    // strips from each entry's path.
    z_tieIn(added, z_depth());
    return true;
}

// Gives each entry its node, searching from this node where the path is deeper than skip. The
// result of findItem is used without a test, so both searches rely on it to deliver a node.
void ZipFolderItemBase::z_tieIn(const std::vector<std::shared_ptr<ZipEntry>>& entries, size_t skip) {
    std::vector<std::string> path;
    for (const std::shared_ptr<ZipEntry>& entry : entries) {
        entry->GetPath(path);
        std::shared_ptr<ZipFolderItem> node;
        // With skip 2, the path a/b/c/d is searched as c/d from here. StoreFolderItem depends on
        // this: its node is not linked yet, and a search from the root would reach the folder
        // being replaced.
        if (path.size() > skip) {
            path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(skip));
            node = findItem(path, static_cast<int64_t>(path.size()) - 1, true);
        } else {
            node = treeRoot()->findItem(path, static_cast<int64_t>(path.size()) - 1, true);
        }
        node->setEntry(entry);
    }
}

// Stores a file through StoreFile, or a folder with its contents. An existing child of the same
// name stays in the tree until all writing has succeeded.
std::shared_ptr<ZipFolderItem> ZipFolderItem::StoreFolderItem(const FolderItemPtr& item,
                                                              bool includeInvisibles,
                                                              ZipArchive::MacBinaryMode macBinaryMode,
                                                              ZipArchive::MacAliasHandling aliasHandling,
                                                              bool compress) {
    resetError();
    if (!item) {
        throw NilObjectException("no item given");
    }
    if (!item->IsFolder()) {
        return StoreFile(item, std::string(), macBinaryMode, compress);
    }
    const std::shared_ptr<ZipArchive> archive = z_archive();
    std::string cleaned = item->Name();
    std::string rawPath;
    prepareStore(cleaned, rawPath);
    const std::shared_ptr<ZipFolderItem> replaced = Child(cleaned);
    if (!archive->writeMode) {
        archive->z_noWriteMsg();
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }

    // The new folder is filled while it hangs in no list, so that its entries cannot land
    // on the node it replaces; it takes the name once everything below it is written.
    const StoreStart start{archive->EntryCount(), archive->startOfDirInArchive};
    const int64_t index =
        archive->z_zip(nullptr, 0, nullptr, 0, nullptr, rawPath + "/", Date(), nullptr, false).Value();
    if (index < 1) {
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }
    std::shared_ptr<ZipFolderItem> node = z_detachedChild(cleaned);
    node->setEntry(archive->Entry(index));
    // An empty folder is complete with its own entry, so there is nothing to fill in.
    if (item->Count() >= 1 &&
        !node->StoreFolderContents(item, includeInvisibles, macBinaryMode, aliasHandling, compress)) {
        mErrMsg = node->mErrMsg;
        // With 5 entries before, the folder is entry 6 and its contents start at 7. The failed
        // call above cut the list back to 6, and this cut takes the folder's own entry too.
        archive->z_dropEntriesAfter(start.entries, start.dirStart);
        return nullptr;
    }
    if (replaced && !z_removeReplaced({replaced})) {
        return nullptr;
    }
    // Linked last, once the replaced node has given up the name.
    z_link(node);
    return node;
}

// ---- Deleting --------------------------------------------------------------------------

bool ZipFolderItem::DeleteChild(const std::string& name) {
    resetError();
    const std::shared_ptr<ZipFolderItem> child = Child(name);
    if (!child) {
        mErrMsg = std::string(kMsgNotFound) + name;
        return false;
    }
    // Takes the child's whole subtree with it.
    return child->remove();
}

bool ZipFolderItem::Delete() {
    resetError();
    return remove();
}

// Removes this node's subtree from both the archive and the tree, using a list as its stack
// instead of recursion. A failure stops the walk without restoring what has gone, and what remains
// is still consistent enough to be walked by a later call.
bool ZipFolderItemBase::remove() {
    const std::shared_ptr<ZipArchive> archive = z_archive();
    // Looks the index up for every entry, since each removal moves the entries behind it.
    const auto removeEntry = [&archive](ZipFolderItemBase& node, const std::shared_ptr<ZipEntry>& entry) {
        const int64_t index = archive->IndexOfEntry(entry.get());
        // An entry the archive no longer holds (removed or rolled back through the
        // archive itself) is as good as removed.
        if (index >= 1 && !archive->RemoveEntry(index)) {
            node.mErrMsg = archive->ErrorMessage();
            return false;
        }
        return true;
    };

    // Depth first, the last child first: a node goes once its children have gone.
    const std::shared_ptr<ZipFolderItem> start = shared_from_this();
    // The shared pointer also keeps this node alive after its parent has let go of it.
    std::vector<std::shared_ptr<ZipFolderItem>> pending{start};
    while (!pending.empty()) {
        const std::shared_ptr<ZipFolderItem> node = pending.back();
        if (!node->mChildrenArray.empty()) {
            // The node stays on the stack below its child and is looked at again later. The loop
            // ends only because z_unlink takes a finished child out of this array.
            pending.push_back(node->mChildrenArray.back());
            continue;
        }
        if (!node->mChildrenDict.empty()) {
            throw OutOfBoundsException(kMsgRemoveFailed);
        }
        if (node->mEntry) {
            if (!removeEntry(*node, node->mEntry)) {
                return false;
            }
            // Cleared only after the archive has let the entry go, so a failed removal leaves the
            // node still holding it.
            node->mEntry.reset();
        }
        while (!node->mPrevInstances.empty()) {
            if (!removeEntry(*node, node->mPrevInstances.front())) {
                return false;
            }
            // Erased one at a time for the same reason: after a failure, the entries not yet
            // removed are still listed here.
            node->mPrevInstances.erase(node->mPrevInstances.begin());
        }
        // The root stays: deleting it empties the archive.
        if (node->mHasParent) {
            // The link to the parent is weak, so a node can outlive its parent; it then has
            // nothing to be unlinked from.
            const std::shared_ptr<ZipFolderItem> parent = node->mParent.lock();
            if (!parent) {
                throw NilObjectException("a parent of this folder item no longer exists");
            }
            parent->z_unlink(*node);
        }
        pending.pop_back();
    }
    return true;
}
