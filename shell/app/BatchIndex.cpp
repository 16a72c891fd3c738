/*
 * Answers look-ups from two hash sets, one of paths and one of folder identities. Holds first lets
 * Follow catch up with the list, then tries the path, and asks the file system only when the path
 * is unknown.
 */
#include "shell/app/BatchIndex.h"

#include <sys/stat.h>

BatchIndex::BatchIndex(Identify identify) : mIdentify(std::move(identify)) {}

size_t BatchIndex::IdentityHash::operator()(const Identity& identity) const {
    size_t hash = std::hash<std::string>()(identity.name);
    for (const size_t part : {static_cast<size_t>(identity.device), static_cast<size_t>(identity.inode)}) {
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

std::optional<BatchIndex::Identity> BatchIndex::FolderIdentity(const FolderItem& item) {
    const FolderItemPtr parent = item.Parent();
    struct stat st {};
    // stat follows links, so a folder reached through a link gives the same device and inode.
    if (!parent || ::stat(parent->NativePath().c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Identity{st.st_dev, st.st_ino, item.Name()};
}

bool BatchIndex::Holds(const std::vector<FolderItemPtr>& batch, const FolderItemPtr& item) {
    Follow(batch);
    if (mPaths.contains(item->NativePath())) {
        return true;
    }
    mAsked = item;
    mAskedIdentity = mIdentify(*item);
    return mAskedIdentity && mIdentities.contains(*mAskedIdentity);
}

void BatchIndex::Follow(const std::vector<FolderItemPtr>& batch) {
    // With 3 items indexed, the list must still hold at least 3 and the third must be the same
    // object; otherwise indexing restarts at 0.
    const bool sameList =
        mIndexed <= batch.size() && (mIndexed == 0 || batch[mIndexed - 1] == mLastIndexed.lock());
    if (!sameList) {
        mPaths.clear();
        mIdentities.clear();
        mIndexed = 0;
    }
    for (; mIndexed < batch.size(); ++mIndexed) {
        const FolderItemPtr& taken = batch[mIndexed];
        mLastIndexed = taken;
        // A null entry still counts as indexed, which keeps mIndexed in step with list positions.
        if (!taken) {
            continue;
        }
        mPaths.insert(taken->NativePath());
        if (const std::optional<Identity> identity = IdentityOf(taken)) {
            mIdentities.insert(*identity);
        }
    }
}

std::optional<BatchIndex::Identity> BatchIndex::IdentityOf(const FolderItemPtr& item) {
    if (item == mAsked) {
        return mAskedIdentity;
    }
    return mIdentify(*item);
}
