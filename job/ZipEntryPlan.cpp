#include "job/ZipEntryPlan.h"

#include "platform/Utf8.h"

namespace {

std::string Shown(const FolderItemPtr& item) {
    return item ? Utf8::Repair(item->NativePath()) : std::string();
}

// text with "%1" replaced by number.
std::string WithNumber(std::string text, const std::string& number) {
    if (const size_t at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, number);
    }
    return text;
}

// pair with "%1" and "%2" replaced by the two names in one pass, so that a name holding
// "%2" is never taken for the placeholder.
std::string WithNames(const std::string& pair, const std::string& first, const std::string& second) {
    std::string text;
    for (size_t at = 0; at < pair.size(); ++at) {
        if (pair[at] == '%' && at + 1 < pair.size() && (pair[at + 1] == '1' || pair[at + 1] == '2')) {
            text += pair[at + 1] == '1' ? first : second;
            ++at;
        } else {
            text += pair[at];
        }
    }
    return text;
}

// Windows drops the dots and spaces at the end of every component of a path, so "report",
// "report." and "report " are one file there. A component of nothing else is kept whole:
// it names no file that another could take.
std::string WithoutTrailingDotsAndSpaces(const std::string& key) {
    std::string result;
    result.reserve(key.size());
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = key.size();
        }
        size_t cut = end;
        while (cut > start && (key[cut - 1] == '.' || key[cut - 1] == ' ')) {
            --cut;
        }
        result.append(key, start, (cut > start ? cut : end) - start);
        if (last) {
            break;
        }
        result += '/';
        start = end + 1;
    }
    return result;
}

} // namespace

void ZipEntryPlan::Add(const FolderItemPtr& item, const std::string& rawPath) {
    ++mCount;
    const std::string key = WithoutTrailingDotsAndSpaces(mArchive.NameKey(rawPath));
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

ZipEntryPlan::Texts ZipEntryPlan::EnglishTexts() {
    return {"Windows would take these names for the same item, and unpacking the archive would overwrite one "
            "with the other. Rename one of each pair:",
            "\xE2\x80\xA6 and %1 more",
            "These items would make %1 entries; a ZIP archive cannot hold more than 65,535 entries",
            "\"%1\" and \"%2\""};
}

std::string ZipEntryPlan::CollisionMessage(const Texts& texts) const {
    std::string text = texts.collisions;
    size_t listed = 0;
    for (const Collision& collision : mCollisions) {
        if (listed == kListed) {
            text += '\n';
            text += WithNumber(texts.more, std::to_string(mCollisions.size() - listed));
            break;
        }
        text += '\n';
        text += WithNames(texts.pair, Shown(collision.first), Shown(collision.second));
        ++listed;
    }
    return text;
}

std::string ZipEntryPlan::TooManyEntriesMessage(int64_t count, const Texts& texts) {
    return WithNumber(texts.tooMany, Grouped(count));
}

std::string ZipEntryPlan::Grouped(int64_t count) {
    // Built front to back by appending: GCC 12 at -O3 takes an insert into a string for an
    // overlapping copy (a false -Wrestrict).
    const std::string digits = std::to_string(count < 0 ? -count : count);
    std::string grouped = count < 0 ? "-" : "";
    for (size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[at];
    }
    return grouped;
}
