// The folder tree's nodes: building, lookups, navigation, paths and totals.

#include "zip/archive/ZipFolderItem.h"

#include "platform/Exceptions.h"
#include "platform/TextCompare.h"
#include "platform/Utf8.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <utility>

ZipFolderItemBase::~ZipFolderItemBase() {
    // Children are let go one by one from a list of our own: each child's own destructor
    // finds its lists empty, so dropping a deep tree never recurses.
    mChildrenDict.clear();
    std::vector<std::shared_ptr<ZipFolderItem>> pending = std::move(mChildrenArray);
    while (!pending.empty()) {
        std::shared_ptr<ZipFolderItem> node = std::move(pending.back());
        pending.pop_back();
        // A node someone else still holds keeps its whole subtree. Its children's references must
        // have left the parent's dictionary by now, or the count would never be 1 and the subtree
        // would be freed recursively after all.
        if (node.use_count() == 1) {
            node->mChildrenDict.clear();
            for (std::shared_ptr<ZipFolderItem>& child : node->mChildrenArray) {
                pending.push_back(std::move(child));
            }
            node->mChildrenArray.clear();
        }
    }
}

ZipFolderItem::ZipFolderItem(std::weak_ptr<ZipArchive> archive, std::weak_ptr<ZipFolderItem> parent,
                             bool hasParent, std::string name) {
    mZar = std::move(archive);
    mParent = std::move(parent);
    // Kept apart from the weak pointer, so that a root can be told from a node whose parent has
    // been destroyed.
    mHasParent = hasParent;
    mName = std::move(name);
}

std::shared_ptr<ZipFolderItem> ZipFolderItem::MakeRoot(const ZipArchiveData& data,
                                                       const std::weak_ptr<ZipArchive>& archive) {
    auto root =
        std::make_shared<ZipFolderItem>(archive, std::weak_ptr<ZipFolderItem>(), false, std::string());
    root->mIsFolder = true;
    // Building must wait until a shared_ptr owns the root, because findItem calls
    // shared_from_this. The archive must be alive too: Child throws otherwise.
    root->buildTree(data);
    return root;
}

// Entries are numbered from 1. Each path is walked from this node, creating what is absent: a, b,
// c.txt has last index 2 and yields three nodes, the entry going to the third. An empty path gives
// last index -1, so the entry lands on this node itself.
void ZipFolderItemBase::buildTree(const ZipArchiveData& data) {
    std::vector<std::string> components;
    for (int64_t i = 1; i <= data.EntryCount(); ++i) {
        const std::shared_ptr<ZipEntry>& entry = data.Entry(i);
        if (!entry) {
            continue;
        }
        entry->GetPath(components);
        const std::shared_ptr<ZipFolderItem> node =
            findItem(components, static_cast<int64_t>(components.size()) - 1, true);
        if (node) {
            node->setEntry(entry);
        }
    }
}

std::string ZipFolderItemBase::z_key(const std::string& name) {
    // Folding maps bytes that are no UTF-8 to U+FFFD; such names keep their bytes, so two
    // different undecodable names never meet under one key.
    if (!Utf8::IsValid(name)) {
        return std::string(1, '\0') + name;
    }
    // Names that fold alike share one key and so are found as the same child.
    return TextCompare::Folded(name);
}

// Walks path from this node through index lastIndex, which is capped at the path's end; a negative
// one returns this node. Without create, the first absent component ends the walk with null.
std::shared_ptr<ZipFolderItem> ZipFolderItemBase::findItem(const std::vector<std::string>& path,
                                                           int64_t lastIndex, bool create) {
    std::shared_ptr<ZipFolderItem> node = shared_from_this();
    const auto last = std::min<int64_t>(lastIndex, static_cast<int64_t>(path.size()) - 1);
    for (int64_t k = 0; k <= last; ++k) {
        // A folder may have no entry of its own: a/b.txt alone makes a a folder.
        node->mIsFolder = true;
        std::shared_ptr<ZipFolderItem> child = node->Child(path[static_cast<size_t>(k)]);
        if (!child && create) {
            child = node->createChild(path[static_cast<size_t>(k)]);
        }
        if (!child) {
            return nullptr;
        }
        node = std::move(child);
    }
    return node;
}

std::shared_ptr<ZipArchive> ZipFolderItemBase::zar() const { return mZar.lock(); }

std::shared_ptr<ZipArchive> ZipFolderItemBase::z_archive() const {
    std::shared_ptr<ZipArchive> archive = mZar.lock();
    if (!archive) {
        throw NilObjectException("the archive of this folder item no longer exists");
    }
    return archive;
}

// The child knows its parent but is not in the parent's lists until z_link. The link upwards is
// weak, as parents own their children and a strong one would form a cycle.
std::shared_ptr<ZipFolderItem> ZipFolderItemBase::z_detachedChild(const std::string& name) {
    return std::make_shared<ZipFolderItem>(mZar, weak_from_this(), true, name);
}

// The array keeps the order of insertion, the dictionary serves lookups. A second child with the
// same key takes over the dictionary slot, while the older one stays in the array.
void ZipFolderItemBase::z_link(const std::shared_ptr<ZipFolderItem>& child) {
    mChildrenArray.push_back(child);
    mChildrenDict[z_key(child->mName)] = child;
}

std::shared_ptr<ZipFolderItem> ZipFolderItemBase::createChild(const std::string& name) {
    std::shared_ptr<ZipFolderItem> child = z_detachedChild(name);
    z_link(child);
    return child;
}

// Returns the existing child when the key is taken. The entry is not stored here; that takes a
// call to setEntry.
std::shared_ptr<ZipFolderItem> ZipFolderItemBase::addChild(const std::string& name,
                                                           const std::shared_ptr<ZipEntry>& /*entry*/) {
    const auto found = mChildrenDict.find(z_key(name));
    return found != mChildrenDict.end() ? found->second : createChild(name);
}

void ZipFolderItemBase::z_unlink(const ZipFolderItem& child) {
    // The key may name a newer node of the same name; that one stays.
    const auto found = mChildrenDict.find(z_key(child.mName));
    if (found != mChildrenDict.end() && found->second.get() == &child) {
        mChildrenDict.erase(found);
    }
    const auto it =
        std::find_if(mChildrenArray.begin(), mChildrenArray.end(),
                     [&child](const std::shared_ptr<ZipFolderItem>& c) { return c.get() == &child; });
    if (it != mChildrenArray.end()) {
        // This may release the last reference and destroy child, so the dictionary, whose key is
        // read from child's name, is handled first and child is not used afterwards.
        mChildrenArray.erase(it);
    }
}

// When several entries share a path, the last one set is current and the earlier ones are kept in
// order: setting entries 3, 5 and 7 leaves 7 current and 3, 5 in mPrevInstances. The folder mark
// is only ever set here, not cleared.
void ZipFolderItemBase::setEntry(const std::shared_ptr<ZipEntry>& entry) {
    if (entry && entry->IsDirectory()) {
        mIsFolder = true;
    }
    if (mEntry) {
        mPrevInstances.push_back(mEntry);
    }
    mEntry = entry;
}

std::shared_ptr<ZipFolderItem> ZipFolderItemBase::treeRoot() {
    std::shared_ptr<ZipFolderItem> node = shared_from_this();
    while (node->mHasParent) {
        std::shared_ptr<ZipFolderItem> parent = node->mParent.lock();
        if (!parent) {
            throw NilObjectException("a parent of this folder item no longer exists");
        }
        node = std::move(parent);
    }
    return node;
}

// Counts the steps up to the root: the root has depth 0, the node for a/b.txt depth 2.
size_t ZipFolderItemBase::z_depth() const {
    size_t depth = 0;
    std::shared_ptr<const ZipFolderItem> node = shared_from_this();
    while (node->mHasParent) {
        std::shared_ptr<ZipFolderItem> parent = node->mParent.lock();
        if (!parent) {
            throw NilObjectException("a parent of this folder item no longer exists");
        }
        node = std::move(parent);
        ++depth;
    }
    return depth;
}

std::shared_ptr<ZipFolderItem> ZipFolderItem::Child(const std::string& name) const {
    // Called for its exception alone: lookups fail once the archive is gone.
    z_archive();
    const auto found = mChildrenDict.find(z_key(ZipArchive::CleanName(name)));
    return found != mChildrenDict.end() ? found->second : nullptr;
}

// Null both for a root and for a node whose parent is gone; treeRoot throws in the second case.
std::shared_ptr<ZipFolderItem> ZipFolderItem::Parent() const { return mHasParent ? mParent.lock() : nullptr; }

// An entry supplies its own path. A node without one, such as an implied folder, collects names on
// the way up, leaf first (c, b, a), and reverses them. A root without an entry gives an empty
// path.
std::vector<std::string> ZipFolderItem::Path() const {
    std::vector<std::string> path;
    if (mEntry) {
        mEntry->GetPath(path);
        return path;
    }
    std::shared_ptr<const ZipFolderItem> node = shared_from_this();
    while (node->mHasParent) {
        path.push_back(node->mName);
        std::shared_ptr<ZipFolderItem> parent = node->mParent.lock();
        if (!parent) {
            throw NilObjectException("a parent of this folder item no longer exists");
        }
        node = std::move(parent);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::string ZipFolderItem::RawPath() const {
    std::string joined;
    const std::vector<std::string> path = Path();
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            joined += '/';
        }
        joined += path[i];
    }
    return joined;
}

// Indexes start at 0, unlike the archive's entry numbers; one out of range gives null.
std::shared_ptr<ZipFolderItem> ZipFolderItem::Item(int64_t index) const {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    return mChildrenArray[static_cast<size_t>(index)];
}

// Goes by the entry, not by the folder mark; a node without an entry has length 0.
int64_t ZipFolderItem::Length() const {
    return mEntry && !mEntry->IsDirectory() ? static_cast<int64_t>(mEntry->Size()) : 0;
}

std::optional<Date> ZipFolderItem::ModificationDate() const { return mEntry ? mEntry->Time() : std::nullopt; }

namespace {

// Sums value over the subtree of root: a folder node gives the sum of its children, any
// other node value of itself; one loop over an explicit stack.
template <typename Value> int64_t SumOverTree(const ZipFolderItem& root, Value value) {
    int64_t total = 0;
    std::vector<const ZipFolderItem*> pending{&root};
    while (!pending.empty()) {
        const ZipFolderItem* node = pending.back();
        pending.pop_back();
        if (node->Directory()) {
            for (int64_t i = node->Count() - 1; i >= 0; --i) {
                // The raw pointer outlives the temporary shared_ptr because the parent's array
                // still owns the child. Pushing from last to first makes the children come off the
                // stack in list order.
                pending.push_back(node->Item(i).get());
            }
        } else {
            total += value(*node);
        }
    }
    return total;
}

} // namespace

// Counts current entries, not the superseded ones in mPrevInstances. A folder holding files of 100
// and 50 bytes gives 150.
int64_t ZipFolderItem::TotalItemLength() const {
    return SumOverTree(*this, [](const ZipFolderItem& node) {
        return node.Entry() ? static_cast<int64_t>(node.Entry()->Size()) : 0;
    });
}

int64_t ZipFolderItem::TotalCompressedBytes() const {
    return SumOverTree(*this, [](const ZipFolderItem& node) {
        return node.Entry() ? static_cast<int64_t>(node.Entry()->CompressedSize()) : 0;
    });
}

// Folders count as items here, and so does the starting node unless it is a root. With a/x.txt and
// a/y.txt, both the root and a give 3.
int64_t ZipFolderItem::TotalItemCount() const {
    int64_t total = 0;
    std::vector<const ZipFolderItem*> pending{this};
    while (!pending.empty()) {
        const ZipFolderItem* node = pending.back();
        pending.pop_back();
        if (node->mHasParent) {
            ++total;
        }
        if (node->mIsFolder) {
            for (const std::shared_ptr<ZipFolderItem>& child : node->mChildrenArray) {
                pending.push_back(child.get());
            }
        }
    }
    return total;
}
