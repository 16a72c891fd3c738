/*
 * Checks the order in which file names are listed: first the comparison of two names, then the
 * sorting of a list of items, and last the rules that the item comparison must obey to be usable
 * in a sort. Missing items take part as null pointers and come after the named ones.
 */
#include "shell/ArrayEx.h"

#include "QtTestApp.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ArrayExTest, FinderCompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Digit runs compare by value, so file2 comes before file10 because 2 is less than 10. In the
    // last row the names part after "photo 1", where the period sorts after the space.
    const std::vector<Case> cases = {
        {"file2", "file10", -1},
        {"file10", "file9", 1},
        {"File", "file", 0},                             // letter case ignored
        {"a", "B", -1},                                  // ... also for the order
        {"\xEF\xBC\xA1", "A", 0},                        // fullwidth A and A
        {"\xE3\x82\xBD\xE3\x82\x99", "\xE3\x82\xBE", 0}, // decomposed and composed ゾ
        {"e", "\xC3\xA9", -1},                           // accents still count
        {"", "a", -1},
        {"x 007", "x 7", 0}, // digit runs by value
        {"photo 1.jpg", "photo 1 (2).jpg", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ArrayEx::FinderCompare(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign, and 0 stays 0.
        EXPECT_EQ(ArrayEx::FinderCompare(c.b, c.a), -c.expected);
    }
}

std::vector<std::string> Names(const std::vector<FolderItemPtr>& items) {
    std::vector<std::string> names;
    for (const FolderItemPtr& item : items) {
        names.push_back(item ? item->Name() : "(none)");
    }
    return names;
}

TEST(ArrayExTest, AscendingSortsInFinderOrderAndKeepsTiesInPlace) {
    std::vector<FolderItemPtr> none;
    ArrayEx::Ascending(none);
    EXPECT_TRUE(none.empty());

    std::vector<FolderItemPtr> one{FolderItem::Make("/tmp/only")};
    ArrayEx::Ascending(one);
    EXPECT_EQ(Names(one), (std::vector<std::string>{"only"}));

    // /x/File1 and /y/file1 compare equal, so their input order must survive the sort. The
    // different letter case makes that visible in the result.
    std::vector<FolderItemPtr> items{
        FolderItem::Make("/x/file10"), nullptr, FolderItem::Make("/x/File1"), FolderItem::Make("/y/file9"),
        FolderItem::Make("/y/file1"),  nullptr, FolderItem::Make("/x/Zeta")};
    ArrayEx::Ascending(items);
    EXPECT_EQ(Names(items),
              (std::vector<std::string>{"File1", "file1", "file9", "file10", "Zeta", "(none)", "(none)"}));
}

// A comparator handed to a sort must be a strict weak order, or the sort is undefined
// behaviour; a missing item used to compare equal to everything.
TEST(ArrayExTest, ItemComparisonIsAStrictWeakOrderWithMissingItems) {
    // b and B are equivalent, c9 and c10 are ordered by number, and the two nulls allow a check of
    // missing against missing.
    const std::vector<FolderItemPtr> items{nullptr,
                                           FolderItem::Make("/a/b"),
                                           FolderItem::Make("/a/B"),
                                           FolderItem::Make("/a/c10"),
                                           FolderItem::Make("/a/c9"),
                                           nullptr};
    auto less = [](const FolderItemPtr& x, const FolderItemPtr& y) {
        return ArrayEx::AscendingFolderItemName(x, y) < 0;
    };
    auto equivalent = [&](const FolderItemPtr& x, const FolderItemPtr& y) {
        return !less(x, y) && !less(y, x);
    };
    for (const auto& x : items) {
        EXPECT_FALSE(less(x, x));
        for (const auto& y : items) {
            EXPECT_EQ(ArrayEx::AscendingFolderItemName(x, y), -ArrayEx::AscendingFolderItemName(y, x));
            for (const auto& z : items) {
                if (less(x, y) && less(y, z)) {
                    EXPECT_TRUE(less(x, z));
                }
                // If a missing item were equal to everything, b would match null and null would
                // match c10 while b still sorted before c10, and this check would fail.
                if (equivalent(x, y) && equivalent(y, z)) {
                    EXPECT_TRUE(equivalent(x, z));
                }
            }
        }
    }
    EXPECT_EQ(ArrayEx::AscendingFolderItemName(nullptr, items[1]), 1);
    EXPECT_EQ(ArrayEx::AscendingFolderItemName(nullptr, nullptr), 0);
}

} // namespace
