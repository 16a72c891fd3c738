#include "zip/entry/ZipExtractedItems.h"

#include <gtest/gtest.h>

namespace {

// Entries are only named by address here; these stand for them.
const ZipEntry* Entry(uintptr_t n) { return reinterpret_cast<const ZipEntry*>(n * 16); }

// Records come first without an index, the first lookup builds it, and records after it
// join it, through several regrowths of the chain heads: every item is found with the
// entry of its latest record, on either device, and an item of the other device or never
// made is not.
TEST(ZipExtractedItems, EveryRecordIsFoundBeforeAndAfterTheIndexGrows) {
    ZipExtractedItems items;
    EXPECT_TRUE(items.Empty());
    EXPECT_EQ(items.MadeBy(1, 5), std::nullopt);
    for (ino_t inode = 1; inode <= 1000; ++inode) {
        items.Record(1, inode, Entry(inode));
    }
    items.Record(1, 7, Entry(7000)); // the same item again, before the index: the later wins
    EXPECT_EQ(items.MadeBy(1, 7), Entry(7000));
    for (ino_t inode = 1001; inode <= 5000; ++inode) {
        items.Record(inode % 2 == 0 ? 1 : 2, inode, Entry(inode));
    }
    items.Record(2, 4001, Entry(9000)); // and after it
    for (ino_t inode = 1; inode <= 5000; ++inode) {
        const dev_t device = inode <= 1000 || inode % 2 == 0 ? 1 : 2;
        const uintptr_t expected = inode == 7 ? 7000 : inode == 4001 ? 9000 : inode;
        ASSERT_EQ(items.MadeBy(device, inode), Entry(expected)) << inode;
        ASSERT_EQ(items.MadeBy(device == 1 ? 2 : 1, inode), std::nullopt) << inode;
    }
    EXPECT_EQ(items.MadeBy(1, 5001), std::nullopt);
    EXPECT_EQ(items.MadeBy(3, 1), std::nullopt);

    // An entry that goes leaves its items made by nobody that can be named.
    items.Forget(Entry(10));
    EXPECT_EQ(items.MadeBy(1, 10), std::optional<const ZipEntry*>(nullptr));
    EXPECT_EQ(items.MadeBy(1, 11), Entry(11));

    items.Clear();
    EXPECT_TRUE(items.Empty());
    EXPECT_EQ(items.MadeBy(1, 11), std::nullopt);
    items.Record(1, 11, Entry(1));
    EXPECT_EQ(items.MadeBy(1, 11), Entry(1));
}

} // namespace
