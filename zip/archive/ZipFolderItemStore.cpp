// Changing the archive through its folder tree (storing and deleting) and extracting a
// node to disk or memory.

#include "platform/Exceptions.h"
#include "platform/SafePath.h"
#include "streams/StringReader.h"
#include "zip/archive/ZipFolderItem.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr std::string_view kMsgNotFound = "item not found: ";
constexpr std::string_view kMsgNotAFolder = "destination exists but is not a folder as required: ";
constexpr std::string_view kMsgNoFolder = "The destination folder cannot be made: ";
constexpr std::string_view kMsgUnsafeName = "The name cannot be used safely in the destination folder: ";
constexpr std::string_view kMsgNoEntry = "The item has no entry to extract";
constexpr std::string_view kMsgNotDirString = "can only extract files into strings, not dirs: ";
constexpr const char* kMsgRemoveFailed = "Internal error: ZipFolderItemBase.remove failed";

// A folder opened at most this many levels up stays open during an extraction; deeper
// ones are opened again from the destination when the walk comes back to them.
constexpr size_t kOpenFolders = 32;

std::string Joined(const std::string& base, const std::vector<std::string>& components) {
    std::string path = base;
    for (const std::string& c : components) {
        path += '/';
        path += c;
    }
    return path;
}

// Why a folder could not be opened or made at path.
std::string FolderFailure(int error, const std::string& path) {
    if (error == ENOTDIR || error == ELOOP || error == EEXIST) {
        return std::string(kMsgNotAFolder) + path;
    }
    return std::string(kMsgNoFolder) + path + " (" + std::strerror(error) + ")";
}

// The last component of entry's path, as the tree names it.
std::string OwnName(const ZipEntry& entry) {
    std::vector<std::string> path;
    entry.GetPath(path);
    return path.empty() ? std::string() : path.back();
}

} // namespace

// ---- Storing ---------------------------------------------------------------------------

void ZipFolderItemBase::prepareStore(std::string& name, std::string& rawPath) const {
    name = ZipArchive::CleanName(name);
    rawPath.clear();
    for (const std::string& component : static_cast<const ZipFolderItem&>(*this).Path()) {
        rawPath += component;
        rawPath += '/';
    }
    rawPath += name;
}

std::vector<std::shared_ptr<ZipFolderItem>>
ZipFolderItemBase::prepareStore(const KasFolderItemList& items) const {
    std::vector<std::shared_ptr<ZipFolderItem>> replaced;
    for (const KasFolderItemPtr& item : items) {
        const auto found = mChildrenDict.find(z_key(ZipArchive::CleanName(item->Name())));
        if (found != mChildrenDict.end() &&
            std::find(replaced.begin(), replaced.end(), found->second) == replaced.end()) {
            replaced.push_back(found->second);
        }
    }
    return replaced;
}

bool ZipFolderItemBase::z_removeReplaced(const std::vector<std::shared_ptr<ZipFolderItem>>& replaced) {
    for (const std::shared_ptr<ZipFolderItem>& old : replaced) {
        if (!old->remove()) {
            mErrMsg = old->mErrMsg;
            return false;
        }
    }
    return true;
}

std::shared_ptr<ZipFolderItem> ZipFolderItem::z_stored(int64_t index, const std::string& name,
                                                       const std::shared_ptr<ZipFolderItem>& replaced) {
    const std::shared_ptr<ZipArchive> archive = z_archive();
    if (index < 1) {
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }
    // Taken before removing the old child moves the later entries down.
    const std::shared_ptr<ZipEntry> entry = archive->Entry(index);
    if (replaced && !z_removeReplaced({replaced})) {
        return nullptr;
    }
    std::shared_ptr<ZipFolderItem> node = createChild(name);
    node->setEntry(entry);
    return node;
}

std::shared_ptr<ZipFolderItem> ZipFolderItem::CreateEmptyFolder(const std::string& name) {
    resetError();
    const std::shared_ptr<ZipArchive> archive = z_archive();
    std::string cleaned = name;
    std::string rawPath;
    prepareStore(cleaned, rawPath);
    const std::shared_ptr<ZipFolderItem> replaced = Child(cleaned);
    if (!archive->writeMode) {
        archive->z_noWriteMsg();
        mErrMsg = archive->ErrorMessage();
        return nullptr;
    }
    const int64_t index =
        archive->z_zip(nullptr, 0, nullptr, 0, nullptr, rawPath + "/", Date(), nullptr, false).Value();
    return z_stored(index, cleaned, replaced);
}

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
    int64_t entries;
    uint64_t dirStart;
};

} // namespace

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
        for (std::shared_ptr<ZipFolderItem>& more : prepareStore(folders)) {
            if (std::find(replaced.begin(), replaced.end(), more) == replaced.end()) {
                replaced.push_back(std::move(more));
            }
        }
    }
    std::string prefix;
    for (const std::string& component : Path()) {
        prefix += component;
        prefix += '/';
    }
    if (prefix.empty()) {
        prefix = "/";
    }

    const StoreStart start{archive->EntryCount(), archive->startOfDirInArchive};
    const std::optional<uint64_t> walked = archive->z_addFolderContents(
        folder, prefix, aliasHandling, macBinaryMode, includeInvisibles, false, compress, files, folders);
    if (!walked) {
        mErrMsg = archive->ErrorMessage();
        archive->z_dropEntriesAfter(start.entries, start.dirStart);
        return false;
    }
    std::vector<std::shared_ptr<ZipEntry>> added;
    for (int64_t i = start.entries + 1; i <= archive->EntryCount(); ++i) {
        added.push_back(archive->Entry(i));
    }
    if (!z_removeReplaced(replaced)) {
        return false;
    }
    z_tieIn(added, z_depth());
    return true;
}

void ZipFolderItemBase::z_tieIn(const std::vector<std::shared_ptr<ZipEntry>>& entries, size_t skip) {
    std::vector<std::string> path;
    for (const std::shared_ptr<ZipEntry>& entry : entries) {
        entry->GetPath(path);
        std::shared_ptr<ZipFolderItem> node;
        if (path.size() > skip) {
            path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(skip));
            node = findItem(path, static_cast<int64_t>(path.size()) - 1, true);
        } else {
            node = treeRoot()->findItem(path, static_cast<int64_t>(path.size()) - 1, true);
        }
        node->setEntry(entry);
    }
}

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
    if (item->Count() >= 1 &&
        !node->StoreFolderContents(item, includeInvisibles, macBinaryMode, aliasHandling, compress)) {
        mErrMsg = node->mErrMsg;
        archive->z_dropEntriesAfter(start.entries, start.dirStart);
        return nullptr;
    }
    if (replaced && !z_removeReplaced({replaced})) {
        return nullptr;
    }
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
    return child->remove();
}

bool ZipFolderItem::Delete() {
    resetError();
    return remove();
}

bool ZipFolderItemBase::remove() {
    const std::shared_ptr<ZipArchive> archive = z_archive();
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
    std::vector<std::shared_ptr<ZipFolderItem>> pending{start};
    while (!pending.empty()) {
        const std::shared_ptr<ZipFolderItem> node = pending.back();
        if (!node->mChildrenArray.empty()) {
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
            node->mEntry.reset();
        }
        while (!node->mPrevInstances.empty()) {
            if (!removeEntry(*node, node->mPrevInstances.front())) {
                return false;
            }
            node->mPrevInstances.erase(node->mPrevInstances.begin());
        }
        // The root stays: deleting it empties the archive.
        if (node->mHasParent) {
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

// ---- Extracting ------------------------------------------------------------------------

bool ZipFolderItem::ExtractInto(const FolderItemPtr& destination) {
    resetError();
    return mIsFolder ? z_extractFolder(destination) : z_extractFile(destination);
}

bool ZipFolderItem::z_extractFile(const FolderItemPtr& destination) {
    if (!mEntry) {
        mErrMsg = kMsgNoEntry;
        return false;
    }
    // The newest entry of each spelling of the name, oldest spelling first: names that
    // differ only in letter case are one node, but two files on Linux.
    std::vector<std::pair<std::string, std::shared_ptr<ZipEntry>>> spellings;
    std::vector<std::shared_ptr<ZipEntry>> all = mPrevInstances;
    all.push_back(mEntry);
    for (const std::shared_ptr<ZipEntry>& entry : all) {
        const std::string own = OwnName(*entry);
        const auto it = std::find_if(spellings.begin(), spellings.end(),
                                     [&own](const auto& spelling) { return spelling.first == own; });
        if (it == spellings.end()) {
            spellings.emplace_back(own, entry);
        } else {
            it->second = entry;
        }
    }
    if (spellings.size() <= 1) {
        if (!mEntry->Extract(destination)) {
            mErrMsg = mEntry->ErrorMessage();
            return false;
        }
        return true;
    }
    if (!destination) {
        mErrMsg = "No destination given";
        return false;
    }
    // Each spelling beside the destination, in the folder that holds it.
    std::string base;
    std::vector<std::string> folder;
    if (const auto dest = std::dynamic_pointer_cast<DestinationItem>(destination);
        dest && !dest->Components().empty()) {
        base = dest->Base();
        folder = dest->Components();
        folder.pop_back();
    } else {
        const FolderItemPtr parent = destination->Parent();
        if (!parent) {
            mErrMsg = std::string(kMsgUnsafeName) + destination->NativePath();
            return false;
        }
        base = parent->NativePath();
    }
    for (const auto& [own, entry] : spellings) {
        if (!SafePath::IsSafeComponent(own)) {
            mErrMsg = std::string(kMsgUnsafeName) + own;
            return false;
        }
        std::vector<std::string> components = folder;
        components.push_back(own);
        if (!entry->Extract(std::make_shared<DestinationItem>(base, std::move(components)))) {
            mErrMsg = entry->ErrorMessage();
            return false;
        }
    }
    return true;
}

// A folder's extraction walk: the folders from the node extracted down to the one being
// written, each with the next child to write, and where they are on disk.
struct ZipFolderItem::FolderWalk {
    struct Frame {
        std::shared_ptr<ZipFolderItem> node;
        FileDescriptor folder; // invalid once closed to spare descriptors
        size_t next = 0;
    };
    std::string base;
    std::vector<Frame> frames;
    // The components below base of the folder the top frame writes into.
    std::vector<std::string> components;
    // The frames before this one have their folder closed.
    size_t firstOpen = 0;
    // A child was refused for its name: the walk went on without it, but is not whole.
    bool refused = false;
};

bool ZipFolderItem::z_openDestination(const FolderItemPtr& destination, FolderWalk& walk) {
    // The destination itself is the caller's choice: a link there is followed. Below it,
    // every folder is entered without following links.
    FileDescriptor top;
    if (const auto dest = std::dynamic_pointer_cast<DestinationItem>(destination)) {
        walk.base = dest->Base();
        walk.components = dest->Components();
        top = dest->OpenSelf(true);
    } else {
        walk.base = destination->NativePath();
        struct stat st {};
        if (::stat(walk.base.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            mErrMsg = std::string(kMsgNotAFolder) + destination->NativePath();
            return false;
        }
        top = SafePath::OpenFolder(walk.base, true);
    }
    if (!top.Valid()) {
        mErrMsg = FolderFailure(errno, destination->NativePath());
        return false;
    }
    walk.frames.push_back({shared_from_this(), std::move(top), 0});
    return true;
}

std::string ZipFolderItem::z_firstEntryName() const {
    std::vector<std::shared_ptr<const ZipFolderItem>> pending{shared_from_this()};
    while (!pending.empty()) {
        const std::shared_ptr<const ZipFolderItem> item = pending.back();
        pending.pop_back();
        if (item->mEntry) {
            return item->mEntry->RawPath();
        }
        pending.insert(pending.end(), item->mChildrenArray.rbegin(), item->mChildrenArray.rend());
    }
    return std::string();
}

std::shared_ptr<ZipEntry> ZipFolderItem::z_fileOfFolderNode() const {
    std::shared_ptr<ZipEntry> file;
    if (mEntry && !mEntry->IsDirectory()) {
        file = mEntry;
    }
    for (const std::shared_ptr<ZipEntry>& earlier : mPrevInstances) {
        if (!file && earlier && !earlier->IsDirectory()) {
            file = earlier;
        }
    }
    return file;
}

bool ZipFolderItem::z_leaveFolder(FolderWalk& walk) {
    const std::shared_ptr<ZipFolderItem> done = walk.frames.back().node;
    walk.frames.pop_back();
    if (!walk.frames.empty()) {
        // The folder's own entry last: its date and mode come after its contents,
        // which would change the one and could be locked out by the other.
        if (done->mEntry && done->mEntry->IsDirectory() &&
            !done->mEntry->Extract(std::make_shared<DestinationItem>(walk.base, walk.components))) {
            done->mErrMsg = done->mEntry->ErrorMessage();
            return false;
        }
        walk.components.pop_back();
    }
    walk.firstOpen = std::min(walk.firstOpen, walk.frames.empty() ? 0 : walk.frames.size() - 1);
    return true;
}

bool ZipFolderItem::z_enterFolder(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child) {
    FolderWalk::Frame& frame = walk.frames.back();
    if (!frame.folder.Valid()) {
        frame.folder = DestinationItem(walk.base, walk.components).OpenSelf(false);
        if (!frame.folder.Valid()) {
            child->mErrMsg = FolderFailure(errno, Joined(walk.base, walk.components));
            return false;
        }
    }
    FileDescriptor sub = SafePath::OpenChildFolder(frame.folder.Get(), child->mName, true);
    walk.components.push_back(child->mName);
    if (!sub.Valid()) {
        child->mErrMsg = FolderFailure(errno, Joined(walk.base, walk.components));
        return false;
    }
    walk.frames.push_back({child, std::move(sub), 0});
    // Only the folders nearest the walk stay open.
    while (walk.frames.size() - walk.firstOpen > kOpenFolders) {
        walk.frames[walk.firstOpen++].folder.Close();
    }
    return true;
}

bool ZipFolderItem::z_extractChild(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child) {
    child->resetError();
    const std::string& name = child->mName;
    // Such a name is the entry's own fault: the entries beside it are still written.
    if (!SafePath::IsSafeComponent(name)) {
        child->mErrMsg = std::string(kMsgUnsafeName) + Joined(walk.base, walk.components) + "/" + name +
                         " (\"" + child->z_firstEntryName() + "\")";
        walk.refused = true;
        return true;
    }
    if (!child->mIsFolder) {
        std::vector<std::string> target = walk.components;
        target.push_back(name);
        return child->z_extractFile(std::make_shared<DestinationItem>(walk.base, std::move(target)));
    }
    // A file beside a folder of the same name shares its node: it cannot be written.
    if (const std::shared_ptr<ZipEntry> file = child->z_fileOfFolderNode()) {
        child->mErrMsg =
            "\"" + file->RawPath() + "\" is not extracted: the archive also holds a folder of that name";
        return false;
    }
    return z_enterFolder(walk, child);
}

bool ZipFolderItem::z_extractFolder(const FolderItemPtr& destination) {
    if (!destination) {
        throw NilObjectException("no destination given");
    }
    FolderWalk walk;
    if (!z_openDestination(destination, walk)) {
        return false;
    }
    while (!walk.frames.empty()) {
        FolderWalk::Frame& frame = walk.frames.back();
        if (frame.next >= frame.node->mChildrenArray.size()) {
            if (!z_leaveFolder(walk)) {
                return false;
            }
            continue;
        }
        const std::shared_ptr<ZipFolderItem> child = frame.node->mChildrenArray[frame.next++];
        if (!z_extractChild(walk, child)) {
            return false;
        }
    }
    return !walk.refused;
}

bool ZipFolderItem::ExtractToString(std::string& data) {
    resetError();
    if (mIsFolder) {
        mErrMsg = std::string(kMsgNotDirString) + RawPath();
        return false;
    }
    if (!mEntry) {
        mErrMsg = kMsgNoEntry;
        return false;
    }
    const std::shared_ptr<MemoryBlock> block = mEntry->Extract(true);
    if (!block) {
        mErrMsg = mEntry->ErrorMessage();
        return false;
    }
    data = block->ToString();
    return true;
}
