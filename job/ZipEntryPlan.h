#pragma once

// The entries a job is going to write, gathered while it counts, before anything is
// written: how many there are, and the names Windows would take for one path. Windows
// ignores letter case and the dots and spaces that end a component, and names are compared
// as they are stored, so a decomposed and a composed name, or a Mac character and its code page 932 twin, are
// one name too; two dropped items of one name from different folders meet at the archive's root. Unpacking
// such an archive would overwrite one entry with the other, so the job refuses it.

#include "platform/FolderItem.h"
#include "zip/archive/ZipArchive.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ZipEntryPlan {
public:
    // The archive gives the stored form of names; it is only asked, never changed.
    explicit ZipEntryPlan(const ZipArchive& archive) : mArchive(archive) {}

    // One entry: the item and the raw path the add will store it under (a folder's ends
    // in "/").
    void Add(const FolderItemPtr& item, const std::string& rawPath);

    int64_t Count() const { return mCount; }

    struct Collision {
        FolderItemPtr first;  // the entry that came first
        FolderItemPtr second; // the later one of the same name
    };
    // In walk order. Below two folders that collide, their contents collide as well; only
    // the folders are listed.
    const std::vector<Collision>& Collisions() const { return mCollisions; }

    // The texts of the two refusals, in the user's language ("%1" stands for a number, in
    // pair "%1" and "%2" for the two paths); English by default.
    struct Texts {
        std::string collisions;
        std::string more;
        std::string tooMany;
        std::string pair;
    };
    static Texts EnglishTexts();

    // The error text for the collisions: the heading, then a line per pair, at most
    // kListed of them.
    std::string CollisionMessage(const Texts& texts = EnglishTexts()) const;
    // The error text for more entries than an archive can hold.
    static std::string TooManyEntriesMessage(int64_t count, const Texts& texts = EnglishTexts());
    // count with a comma between groups of three digits, as "65,535" is written.
    static std::string Grouped(int64_t count);

    static constexpr int64_t kMaxEntries = 65535;
    static constexpr size_t kListed = 10;

private:
    const ZipArchive& mArchive;
    int64_t mCount = 0;
    std::unordered_map<std::string, FolderItemPtr> mByKey;
    // Folders that came second to a twin (and folders inside them): what lies below them
    // is not listed again.
    std::unordered_set<std::string> mTwinFolders;
    std::vector<Collision> mCollisions;
};
