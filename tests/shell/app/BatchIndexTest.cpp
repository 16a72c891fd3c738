// Which items a batch already holds: one item however its path is spelt, and one look-up
// of the file system per item, not per pair of items.

#include "shell/app/BatchIndex.h"

#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Takes item into batch as the intake does: unless the batch holds it already.
bool Take(BatchIndex& index, std::vector<FolderItemPtr>& batch, const std::string& path) {
    const FolderItemPtr item = FolderItem::Make(path);
    if (index.Holds(batch, item)) {
        return false;
    }
    batch.push_back(item);
    return true;
}

TEST(BatchIndex, AnItemIsOneItemHoweverItsPathIsSpelt) {
    TempDir tmp;
    fs::create_directories(tmp / "d");
    WriteFile(tmp / "d/a.txt", "a");
    fs::create_directory_symlink(tmp / "d", tmp / "link");
    ASSERT_EQ(::link((tmp / "d/a.txt").c_str(), (tmp / "d/hard.txt").c_str()), 0);
    BatchIndex index;
    std::vector<FolderItemPtr> batch;
    EXPECT_TRUE(Take(index, batch, tmp / "d/a.txt"));
    for (const std::string& same : {tmp / "d/a.txt", tmp / "d/./a.txt", tmp / "link/a.txt"}) {
        SCOPED_TRACE(same);
        EXPECT_FALSE(Take(index, batch, same));
    }
    EXPECT_TRUE(Take(index, batch, tmp / "d/hard.txt")) << "another name of the file is another item";
    EXPECT_TRUE(Take(index, batch, tmp / "d/missing.txt"));
    EXPECT_FALSE(Take(index, batch, tmp / "d/missing.txt"));
    EXPECT_EQ(batch.size(), 3u);
}

TEST(BatchIndex, ListEmptiedOrRefilledBehindItIsIndexedAfresh) {
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    WriteFile(tmp / "b.txt", "b");
    BatchIndex index;
    std::vector<FolderItemPtr> batch;
    EXPECT_TRUE(Take(index, batch, tmp / "a.txt"));
    batch.clear();
    EXPECT_TRUE(Take(index, batch, tmp / "a.txt")) << "a new batch";
    batch = {FolderItem::Make(tmp / "b.txt")};
    EXPECT_TRUE(Take(index, batch, tmp / "a.txt")) << "refilled without it";
    EXPECT_FALSE(Take(index, batch, tmp / "b.txt"));
    batch.push_back(FolderItem::Make(tmp / "c.txt")); // added by someone else
    EXPECT_FALSE(Take(index, batch, tmp / "c.txt"));
}

// However large the batch, each item's folder is looked up once: the intake of n items
// costs n look-ups, not n * n / 2.
TEST(BatchIndex, EachItemIsLookedUpOnce) {
    int lookups = 0;
    BatchIndex index([&lookups](const FolderItem& item) {
        ++lookups;
        return BatchIndex::FolderIdentity(item);
    });
    TempDir tmp;
    std::vector<FolderItemPtr> batch;
    constexpr int kItems = 2000;
    for (int i = 0; i < kItems; ++i) {
        std::string name = "f";
        name.append(std::to_string(i)).append(".txt");
        WriteFile(tmp / name, name);
        EXPECT_TRUE(Take(index, batch, tmp / name));
    }
    EXPECT_EQ(lookups, kItems);
    EXPECT_FALSE(Take(index, batch, tmp / "f0.txt")) << "the same path needs no look-up";
    EXPECT_EQ(lookups, kItems);
}

} // namespace
