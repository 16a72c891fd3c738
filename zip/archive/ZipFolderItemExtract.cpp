// Extracting a folder tree's node to disk or memory.

#include "platform/Exceptions.h"
#include "platform/SafePath.h"
#include "zip/archive/ZipFolderItem.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr std::string_view kMsgNotAFolder = "destination exists but is not a folder as required: ";
constexpr std::string_view kMsgNoFolder = "The destination folder cannot be made: ";
constexpr std::string_view kMsgUnsafeName = "The name cannot be used safely in the destination folder: ";
constexpr std::string_view kMsgNoEntry = "The item has no entry to extract";
constexpr std::string_view kMsgNotDirString = "can only extract files into strings, not dirs: ";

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

// Where a node's entries go: letter case aside, they share the node, but not always a
// name on disk. The newest entry of each place is written; the earlier ones of the same
// place are not, and are reported.
struct Place {
    std::vector<std::string> components;
    std::shared_ptr<ZipEntry> newest;
    std::vector<std::shared_ptr<ZipEntry>> earlier;
};

// The places of entries (oldest first), in the order each first comes up.
template <typename Where>
std::vector<Place> Places(const std::vector<std::shared_ptr<ZipEntry>>& entries, Where where) {
    std::vector<Place> places;
    for (const std::shared_ptr<ZipEntry>& entry : entries) {
        std::vector<std::string> components = where(*entry);
        const auto it = std::find_if(places.begin(), places.end(),
                                     [&components](const Place& p) { return p.components == components; });
        if (it == places.end()) {
            places.push_back({std::move(components), entry, {}});
        } else {
            it->earlier.push_back(std::exchange(it->newest, entry));
        }
    }
    return places;
}

// Why an earlier entry of a place was not written.
std::string LaterEntryTakesTheName(const ZipEntry& earlier, const Place& place) {
    return "\"" + earlier.RawPath() +
           "\" is not extracted: a later entry of the archive goes to the same name: " +
           place.newest->RawPath();
}

bool AllSafeFrom(const std::vector<std::string>& components, size_t first) {
    return std::all_of(components.begin() + static_cast<std::ptrdiff_t>(first), components.end(),
                       [](const std::string& c) { return SafePath::IsSafeComponent(c); });
}

} // namespace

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
    std::vector<std::shared_ptr<ZipEntry>> all = mPrevInstances;
    all.push_back(mEntry);
    const std::vector<Place> spellings =
        Places(all, [](const ZipEntry& entry) { return std::vector<std::string>{OwnName(entry)}; });
    bool refused = false;
    if (spellings.size() <= 1) {
        if (!z_extractEntryAt(*this, mEntry, destination, refused)) {
            return false;
        }
    } else {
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
        for (const Place& spelling : spellings) {
            const std::string& own = spelling.components.front();
            if (!SafePath::IsSafeComponent(own)) {
                mErrMsg = std::string(kMsgUnsafeName) + own;
                return false;
            }
            std::vector<std::string> components = folder;
            components.push_back(own);
            if (!z_extractEntryAt(*this, spelling.newest,
                                  std::make_shared<DestinationItem>(base, std::move(components)), refused)) {
                return false;
            }
        }
    }
    for (const Place& place : spellings) {
        for (const std::shared_ptr<ZipEntry>& earlier : place.earlier) {
            z_entryFailed(*this, *earlier, LaterEntryTakesTheName(*earlier, place));
            refused = true;
        }
    }
    return !refused;
}

const std::vector<ZipFolderItem::EntryFailure>& ZipFolderItem::EntryFailures() const {
    static const std::vector<EntryFailure> kNone;
    return mFailures ? *mFailures : kNone;
}

bool ZipFolderItem::z_refuseFileEntries(ZipFolderItem& node, std::string_view why) {
    std::vector<std::shared_ptr<ZipEntry>> versions = node.mPrevInstances;
    versions.push_back(node.mEntry);
    bool refused = false;
    for (const std::shared_ptr<ZipEntry>& file : versions) {
        if (file && !file->IsDirectory()) {
            std::string message = "\"";
            message.append(file->RawPath()).append("\" is not extracted: ").append(why);
            z_entryFailed(node, *file, std::move(message));
            refused = true;
        }
    }
    return refused;
}

void ZipFolderItem::z_entryFailed(ZipFolderItem& node, const ZipEntry& entry, std::string message) {
    node.mErrMsg = message;
    if (!node.mFailures) {
        node.mFailures = std::make_unique<std::vector<EntryFailure>>();
    }
    node.mFailures->push_back({entry.RawPath(), std::move(message)});
}

bool ZipFolderItem::z_extractEntryAt(ZipFolderItem& node, const std::shared_ptr<ZipEntry>& entry,
                                     const FolderItemPtr& destination, bool& refused) {
    if (entry->Extract(destination)) {
        return true;
    }
    node.mErrMsg = entry->ErrorMessage();
    // Another entry took its name, or its Mac metadata has no place: the entry's own doing,
    // as an unusable name is, so the entries beside it still come out.
    if (!entry->LastFailureIsOwn()) {
        return false;
    }
    z_entryFailed(node, *entry, node.mErrMsg);
    refused = true;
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
    // A child was refused for its name, or an entry was not written because another one
    // goes to the same name: the walk went on without it, but is not whole.
    bool refused = false;
    // The number of components of the destination itself, and the depth of the node
    // extracted in its tree: an entry's own path below that depth says where it goes,
    // which is where the nodes' names say unless the entries spell a folder differently.
    size_t destinationDepth = 0;
    size_t rootDepth = 0;

    // Where entry goes, for a node that the walk puts at nodeTarget.
    std::vector<std::string> Target(const ZipEntry& entry, const std::vector<std::string>& nodeTarget) const {
        std::vector<std::string> path;
        entry.GetPath(path);
        if (path.size() != rootDepth + nodeTarget.size() - destinationDepth) {
            return nodeTarget;
        }
        std::vector<std::string> target(nodeTarget.begin(),
                                        nodeTarget.begin() + static_cast<std::ptrdiff_t>(destinationDepth));
        target.insert(target.end(),
                      std::make_move_iterator(path.begin() + static_cast<std::ptrdiff_t>(rootDepth)),
                      std::make_move_iterator(path.end()));
        return target;
    }
    // An entry whose own path would leave the destination is refused, recorded on node, and
    // the walk goes on without it.
    bool RefusesUnsafe(ZipFolderItem& node, const Place& place) {
        if (AllSafeFrom(place.components, destinationDepth)) {
            return false;
        }
        z_entryFailed(node, *place.newest,
                      std::string(kMsgUnsafeName) + Joined(base, place.components) + " (\"" +
                          place.newest->RawPath() + "\")");
        refused = true;
        return true;
    }
    // Makes the folders that hold the item at target where the walk has not made them
    // (an entry spelling a folder otherwise); false with the reason in why.
    bool MakeFoldersOf(const std::vector<std::string>& target, std::string& why) const {
        const size_t parent = target.empty() ? 0 : target.size() - 1;
        if (parent <= components.size() &&
            std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(parent),
                       components.begin())) {
            return true;
        }
        if (DestinationItem(base, target).OpenParent(true).Valid()) {
            return true;
        }
        why = FolderFailure(
            errno, Joined(base, {target.begin(), target.begin() + static_cast<std::ptrdiff_t>(parent)}));
        return false;
    }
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
    walk.destinationDepth = walk.components.size();
    walk.rootDepth = z_depth();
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

bool ZipFolderItem::z_leaveFolder(FolderWalk& walk) {
    const std::shared_ptr<ZipFolderItem> done = walk.frames.back().node;
    walk.frames.pop_back();
    if (!walk.frames.empty()) {
        // The folder's own entry last: its date and mode come after its contents,
        // which would change the one and could be locked out by the other. A folder entry
        // that spells the name otherwise makes that folder (an earlier one of the same
        // spelling only merges into it).
        std::vector<std::shared_ptr<ZipEntry>> folders;
        for (const std::shared_ptr<ZipEntry>& entry : done->mPrevInstances) {
            if (entry && entry->IsDirectory()) {
                folders.push_back(entry);
            }
        }
        if (done->mEntry && done->mEntry->IsDirectory()) {
            folders.push_back(done->mEntry);
        }
        for (const Place& place : Places(
                 folders, [&walk](const ZipEntry& entry) { return walk.Target(entry, walk.components); })) {
            if (walk.RefusesUnsafe(*done, place)) {
                continue;
            }
            if (!walk.MakeFoldersOf(place.components, done->mErrMsg) ||
                !z_extractEntryAt(*done, place.newest,
                                  std::make_shared<DestinationItem>(walk.base, place.components),
                                  walk.refused)) {
                return false;
            }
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

bool ZipFolderItem::z_extractFileChild(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child) {
    if (!child->mEntry) {
        child->mErrMsg = kMsgNoEntry;
        return false;
    }
    std::vector<std::string> nodeTarget = walk.components;
    nodeTarget.push_back(child->mName);
    std::vector<std::shared_ptr<ZipEntry>> all = child->mPrevInstances;
    all.push_back(child->mEntry);
    for (Place& place : Places(all, [&](const ZipEntry& entry) { return walk.Target(entry, nodeTarget); })) {
        // The entries' own doing, as an unusable name is: the entries beside them still
        // come out.
        for (const std::shared_ptr<ZipEntry>& earlier : place.earlier) {
            z_entryFailed(*child, *earlier, LaterEntryTakesTheName(*earlier, place));
            walk.refused = true;
        }
        // Where the nodes' names say, the walk has checked the names and made the folders.
        if (place.components != nodeTarget) {
            if (walk.RefusesUnsafe(*child, place)) {
                continue;
            }
            if (!walk.MakeFoldersOf(place.components, child->mErrMsg)) {
                return false;
            }
        }
        if (!z_extractEntryAt(*child, place.newest,
                              std::make_shared<DestinationItem>(walk.base, std::move(place.components)),
                              walk.refused)) {
            return false;
        }
    }
    return true;
}

bool ZipFolderItem::z_extractChild(FolderWalk& walk, const std::shared_ptr<ZipFolderItem>& child) {
    child->resetError();
    const std::string& name = child->mName;
    // Such a name is the entry's own fault: the entries beside it are still written.
    if (!SafePath::IsSafeComponent(name)) {
        const std::string where =
            std::string(kMsgUnsafeName) + Joined(walk.base, walk.components) + "/" + name;
        // Every entry at or below it stays out.
        std::vector<std::shared_ptr<const ZipFolderItem>> pending{child};
        while (!pending.empty()) {
            const std::shared_ptr<const ZipFolderItem> node = pending.back();
            pending.pop_back();
            for (const std::shared_ptr<ZipEntry>& entry : node->mPrevInstances) {
                if (entry) {
                    z_entryFailed(*child, *entry, where + " (\"" + entry->RawPath() + "\")");
                }
            }
            if (node->mEntry) {
                z_entryFailed(*child, *node->mEntry, where + " (\"" + node->mEntry->RawPath() + "\")");
            }
            pending.insert(pending.end(), node->mChildrenArray.rbegin(), node->mChildrenArray.rend());
        }
        child->mErrMsg = where + " (\"" + child->z_firstEntryName() + "\")";
        walk.refused = true;
        return true;
    }
    if (!child->mIsFolder) {
        return z_extractFileChild(walk, child);
    }
    // A file beside a folder of the same name shares its node: it cannot be written, but
    // what the folder holds still can.
    walk.refused =
        z_refuseFileEntries(*child, "the archive also holds a folder of that name") || walk.refused;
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
    // A file entry whose path has no component ("", "./"-like) lands on the tree's root,
    // which stands for the destination itself and is never written: it has nowhere to go.
    if (!mHasParent) {
        walk.refused = z_refuseFileEntries(*this, "it has no name to extract it under");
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
