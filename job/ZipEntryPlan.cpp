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
    const bool folder = !rawPath.empty() && rawPath.back() == '/';
    const size_t slash = key.rfind('/');
    const bool insideTwin = slash != std::string::npos && mCollidedFolders.count(key.substr(0, slash)) > 0;
    if (folder) {
        mCollidedFolders.insert(key);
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
