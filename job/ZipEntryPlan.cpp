#include "job/ZipEntryPlan.h"

#include "platform/Utf8.h"

namespace {

std::string Shown(const FolderItemPtr& item) {
    return item ? Utf8::Repair(item->NativePath()) : std::string();
}

} // namespace

void ZipEntryPlan::Add(const FolderItemPtr& item, const std::string& rawPath) {
    ++mCount;
    const std::string key = mArchive.NameKey(rawPath);
    const auto [found, isNew] = mByKey.try_emplace(key, item);
    if (isNew) {
        return;
    }
    // By the items' own paths: two dropped folders of one name have one raw path.
    const FolderItemPtr parent = item ? item->Parent() : nullptr;
    const bool insideTwin = parent && mTwinFolders.count(parent->NativePath()) > 0;
    if (!rawPath.empty() && rawPath.back() == '/' && item) {
        mTwinFolders.insert(item->NativePath());
    }
    if (!insideTwin) {
        mCollisions.push_back({found->second, item});
    }
}

std::string ZipEntryPlan::CollisionMessage() const {
    std::string text = "Windows would take these names for the same item, and unpacking the archive would "
                       "overwrite one with the other. Rename one of each pair:";
    size_t listed = 0;
    for (const Collision& collision : mCollisions) {
        if (listed == kListed) {
            text += "\n… and " + std::to_string(mCollisions.size() - listed) + " more";
            break;
        }
        text += "\n\"" + Shown(collision.first) + "\" and \"" + Shown(collision.second) + "\"";
        ++listed;
    }
    return text;
}

std::string ZipEntryPlan::TooManyEntriesMessage(int64_t count) {
    return "These items would make " + std::to_string(count) +
           " entries; a ZIP archive cannot hold more than 65,535 entries";
}
