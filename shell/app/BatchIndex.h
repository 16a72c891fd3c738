#pragma once

// Which items a batch already holds: the same entry of the same folder, however its path
// is spelt ("a.txt", "./a.txt", a path through a link to the folder). Two names of one
// file (hard links) are two items. The index follows a batch list that others fill and
// empty (Zip::items): each item's identity is taken once, when the index first meets it,
// and kept, so a look-up costs the same however many items the batch holds. A list that
// was emptied or refilled behind the index is indexed afresh. Main thread only.

#include "platform/FolderItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

class BatchIndex {
public:
    // The folder that holds an item (by device and inode) and the item's name in it.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        std::string name;
        bool operator==(const Identity&) const = default;
    };
    // An item's identity; nothing when its folder cannot be reached.
    using Identify = std::function<std::optional<Identity>(const FolderItem& item)>;

    explicit BatchIndex(Identify identify = FolderIdentity);

    // Whether item is already one of batch's items. batch is the list this index follows.
    bool Holds(const std::vector<FolderItemPtr>& batch, const FolderItemPtr& item);

    // The identity from the file system: the item's parent folder, as stat sees it.
    static std::optional<Identity> FolderIdentity(const FolderItem& item);

private:
    struct IdentityHash {
        size_t operator()(const Identity& identity) const;
    };

    void Follow(const std::vector<FolderItemPtr>& batch);
    std::optional<Identity> IdentityOf(const FolderItemPtr& item);

    Identify mIdentify;
    std::unordered_set<std::string> mPaths;
    std::unordered_set<Identity, IdentityHash> mIdentities;
    // How much of the list is indexed, and its last indexed item, by which a list emptied
    // or refilled meanwhile is recognised.
    size_t mIndexed = 0;
    std::weak_ptr<FolderItem> mLastIndexed;
    // The item asked about last and its identity: the batch normally takes it next, and
    // its identity is not taken twice.
    FolderItemPtr mAsked;
    std::optional<Identity> mAskedIdentity;
};
