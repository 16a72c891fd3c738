/*
 * Pins down how FolderItem shows the file system: links are reported as themselves, children are
 * sorted by bytes and numbered from 1, and Finder metadata comes from a "._" companion file. Each
 * test builds its own small tree or uses bare paths, and failures show as false, null or empty
 * results, some with LastErrorCode. An item keeps its successful listing and its reading of the
 * companion, but asks for existence and mode anew, so it matters whether a test reuses an item or
 * makes a fresh one.
 */
#include "platform/FolderItem.h"

#include "platform/AppleDouble.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Writes the companion that the metadata tests read back. The type and creator must be four bytes
// each, as the flags have to start at byte 8 of the Finder info. A failed ASSERT leaves this
// helper only, and the calling test carries on.
void WriteCompanion(const std::string& itemPath, const std::string& type, const std::string& creator,
                    uint16_t flags) {
    AppleDouble ad;
    std::string info = type + creator;
    // High byte first: 0x8000 | 0x4000 is stored as C0 00. The rest of the block is filled with
    // zeros.
    info += static_cast<char>(flags >> 8);
    info += static_cast<char>(flags & 0xFF);
    info.resize(AppleDouble::kFinderInfoSize, '\0');
    ad.SetFinderInfo(info);
    ad.SetCreationUnixTime(1000000000);
    int e = 0;
    ASSERT_TRUE(AppleDouble::Save(AppleDouble::CompanionPath(itemPath), ad, e)) << e;
}

// Relies on each index from 1 to Count giving an item, even when the file behind it has gone since
// the listing.
std::vector<std::string> ChildNames(const FolderItem& folder) {
    std::vector<std::string> names;
    for (int64_t i = 1; i <= folder.Count(); ++i)
        names.push_back(folder.Child(i)->Name());
    return names;
}

} // namespace

TEST(FolderItem, PathsAreAbsoluteAndNeverResolvedThroughLinks) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string base = dir.Path().string();

    // Doubled slashes, "." and a trailing slash are dropped from the text alone, while the link
    // stays in the path.
    EXPECT_EQ(FolderItem(base + "//link/./x/").NativePath(), base + "/link/x");
    EXPECT_EQ(FolderItem(base + "/link").NativePath(), base + "/link");
    // ".." stays: "link/.." is the folder above real, not dir.
    EXPECT_EQ(FolderItem(base + "/link/..").NativePath(), base + "/link/..");
    EXPECT_EQ(FolderItem("/").NativePath(), "/");
    // An empty path stays empty and does not become the current folder, unlike the relative path
    // below.
    EXPECT_EQ(FolderItem("").NativePath(), "");
    EXPECT_EQ(FolderItem("rel/x").NativePath(), (fs::current_path() / "rel/x").string());
}

TEST(FolderItem, NamesAndParents) {
    // The name holds a byte that is no valid UTF-8. Name must keep it, or the file could not be
    // found again by it; DisplayName is for showing.
    FolderItem item("/top/sub/b\xFF\xC3\xA9");
    EXPECT_EQ(item.Name(), "b\xFF\xC3\xA9");
    EXPECT_EQ(item.DisplayName(), "b\xEF\xBF\xBD\xC3\xA9"); // the stray byte becomes U+FFFD

    std::vector<std::string> chain;
    // The root has no parent, which is what ends this loop.
    for (FolderItemPtr p = item.Parent(); p; p = p->Parent())
        chain.push_back(p->NativePath());
    EXPECT_EQ(chain, (std::vector<std::string>{"/top/sub", "/top", "/"}));
    EXPECT_EQ(FolderItem("/").Name(), "/");
    EXPECT_FALSE(FolderItem("").Parent());
}

TEST(FolderItem, StatusWithoutFollowingLinks) {
    TempDir dir;
    WriteFile(dir / "file", "12345");
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "folderlink");
    fs::create_symlink("missing-target", dir / "dangling");
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");

    // The length of a link is that of its target text, so "loop2" gives 5, and a folder counts as
    // 0 whatever size the system reports. A missing item has mode 0 and so no type.
    struct Case {
        const char* name;
        bool exists, folder, link;
        uint64_t length;
        uint32_t type;
    } cases[] = {
        {"file", true, false, false, 5, S_IFREG},
        {"folder", true, true, false, 0, S_IFDIR},
        {"folderlink", true, false, true, (dir / "folder").size(), S_IFLNK},
        {"dangling", true, false, true, 14, S_IFLNK}, // the length of "missing-target"
        {"loop1", true, false, true, 5, S_IFLNK},
        {"missing", false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FolderItem item(dir / c.name);
        EXPECT_EQ(item.Exists(), c.exists);
        EXPECT_EQ(item.IsFolder(), c.folder);
        EXPECT_EQ(item.IsSymlink(), c.link);
        EXPECT_EQ(item.Length(), c.length);
        EXPECT_EQ(item.Mode() & S_IFMT, c.type);
        EXPECT_EQ(item.ModificationDate().has_value(), c.exists);
    }
    // A link to a folder lists nothing: a walk never enters it.
    EXPECT_EQ(FolderItem(dir / "folderlink").Count(), 0);
}

TEST(FolderItem, ChildrenAreSortedByNameBytes) {
    TempDir dir;
    for (const char* name : {"b", "B", "a", "\xC3\xA9", "\xFF", "_", "10", "9", ".hidden", "._b"})
        WriteFile(dir / name, "");
    fs::create_directory(dir / "sub");
    FolderItem folder(dir.Path().string());
    // Bytes compare as unsigned values: "10" comes before "9", "B" before "a", and C3 and FF last,
    // where signed chars would put them first. "._b" precedes ".hidden" because "_" is 5F and "h"
    // is 68.
    EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"._b", ".hidden", "10", "9", "B", "_", "a", "b",
                                                            "sub", "\xC3\xA9", "\xFF"}));
    // Indexes just outside 1 to Count give null, not an error.
    EXPECT_FALSE(folder.Child(0));
    EXPECT_FALSE(folder.Child(folder.Count() + 1));
    EXPECT_EQ(folder.Child(9)->NativePath(), dir / "sub");
    EXPECT_TRUE(folder.Child(9)->IsFolder());
    EXPECT_EQ(FolderItem(dir / "a").Count(), 0); // a file has no children
}

TEST(FolderItem, ChildrenAreASnapshotTakenOnce) {
    TempDir dir;
    WriteFile(dir / "a", "");
    WriteFile(dir / "b", "");
    FolderItem folder(dir.Path().string());
    // This call takes the listing, so it has to come before the folder is changed.
    ASSERT_EQ(folder.Count(), 2);
    fs::remove(dir / "a");
    WriteFile(dir / "c", "");
    EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(folder.Child(1)->Exists()); // gone since: simply missing
    // A fresh item for the same path lists the folder as it is now.
    EXPECT_EQ(ChildNames(FolderItem(dir.Path().string())), (std::vector<std::string>{"b", "c"}));

    // A listing that failed is no snapshot: the next call tries again.
    FolderItem later(dir / "later");
    EXPECT_EQ(later.Count(), 0);
    // A count of 0 may mean an empty folder or a failed listing; the error code tells which.
    EXPECT_EQ(later.LastErrorCode(), ENOENT);
    fs::create_directory(dir / "later");
    WriteFile(dir / "later/x", "");
    EXPECT_EQ(later.Count(), 1);
}

TEST(FolderItem, ChildByNameTakesOneComponentOnly) {
    FolderItem folder("/base");
    EXPECT_EQ(folder.Child("x")->NativePath(), "/base/x");
    EXPECT_EQ(folder.Child("..x")->NativePath(), "/base/..x");
    EXPECT_EQ(FolderItem("/").Child("x")->NativePath(), "/x");
    // Each of these would name the folder itself, leave it or reach deeper. The explicit length
    // keeps the NUL, at which a system call would cut the name to "a". "..x" above is allowed,
    // since only the exact ".." goes up.
    const std::vector<std::string> bad = {"", ".", "..", "a/b", "../etc", std::string("a\0b", 3)};
    for (const auto& name : bad)
        EXPECT_FALSE(folder.Child(name)) << name;
}

TEST(FolderItem, WalkEndsOnLinkLoops) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_directory_symlink(".", dir / "a/self");
    fs::create_directory_symlink("..", dir / "a/b/up");
    fs::create_symlink("x", dir / "a/y");
    fs::create_symlink("y", dir / "a/x");
    int items = 0;
    // A std::function, so that the lambda can call itself by name.
    std::function<void(const FolderItem&, int)> walk = [&](const FolderItem& folder, int depth) {
        // The deepest real folder, a/b, is at depth 2. If links were followed, this would stop the
        // recursion instead of letting it run on.
        ASSERT_LT(depth, 5);
        for (int64_t i = 1; i <= folder.Count(); ++i) {
            ++items;
            auto child = folder.Child(i);
            // Links are counted but not entered, because IsFolder is false for them; the whole
            // walk rests on that.
            if (child->IsFolder())
                walk(*child, depth + 1);
        }
    };
    walk(FolderItem(dir.Path().string()), 0);
    EXPECT_EQ(items, 6); // a, a/b, a/b/up, a/self, a/x, a/y
}

TEST(FolderItem, LockedMeansNoWriteBitForAnyone) {
    TempDir dir;
    WriteFile(dir / "f", "");
    fs::create_symlink("f", dir / "link");
    FolderItem item(dir / "f");
    struct Case {
        // One write bit is enough to unlock, whoever it is for: 0464 has it for the group and 0002
        // for others.
        mode_t mode;
        bool locked;
    } cases[] = {{0444, true}, {0400, true}, {0644, false}, {0464, false}, {0002, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod((dir / "f").c_str(), c.mode), 0);
        // The same item is asked after each chmod, so the mode must not be remembered.
        EXPECT_EQ(item.Locked(), c.locked);
        // Also for root, who could write it anyway.
        if (c.locked) {
            EXPECT_FALSE(item.IsWriteable());
        }
    }
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0644), 0);
    EXPECT_TRUE(item.IsWriteable());
    // Locks the target again: if the link were followed, the next check would see a locked file.
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0444), 0);
    EXPECT_FALSE(FolderItem(dir / "link").Locked()); // the link, not its target
    EXPECT_FALSE(FolderItem(dir / "missing").Locked());
    EXPECT_FALSE(FolderItem(dir / "missing").IsWriteable());
}

TEST(FolderItem, MacMetadataComesFromTheCompanion) {
    TempDir dir;
    WriteFile(dir / "alias", "");
    // 0x8000 marks an alias and 0x4000 hides the item; the 0x0100 used below does neither.
    WriteCompanion(dir / "alias", "fdrp", "MACS", 0x8000 | 0x4000);
    WriteFile(dir / "suitcase", "");
    WriteCompanion(dir / "suitcase", "FFIL", "DMOV", 0x0100);
    fs::create_symlink("suitcase", dir / "link");
    // The flag is set on purpose, to show that a real link does not become an alias through it.
    WriteCompanion(dir / "link", "fdrp", "MACS", 0x8000);
    fs::create_directory(dir / "folder");
    WriteCompanion(dir / "folder", "abcd", "efgh", 0x4000);
    WriteFile(dir / "plain", "");
    WriteFile(dir / ".dot", "");
    WriteFile(dir / "broken", "");
    // A companion that can't be parsed must count as none. The length is given because the first
    // byte is NUL, which would otherwise end the string at once.
    WriteFile(dir / "._broken", std::string("\x00\x05\x16\x07", 4) + "short");

    FolderItem alias(dir / "alias");
    EXPECT_TRUE(alias.Alias());
    EXPECT_FALSE(alias.Visible());
    EXPECT_EQ(alias.FinderFlags(), 0xC000);

    FolderItem suitcase(dir / "suitcase");
    EXPECT_FALSE(suitcase.Alias());
    EXPECT_TRUE(suitcase.Visible());
    EXPECT_EQ(suitcase.MacType(), "FFIL");
    EXPECT_EQ(suitcase.MacCreator(), "DMOV");
    ASSERT_TRUE(suitcase.CreationDate());
    EXPECT_EQ(suitcase.CreationDate()->UnixTime(), 1000000000);

    EXPECT_FALSE(FolderItem(dir / "link").Alias()); // a link is a link, whatever the flags

    FolderItem folder(dir / "folder");
    EXPECT_FALSE(folder.Visible());
    EXPECT_EQ(folder.MacType(), std::string(4, '\0')); // a folder's Finder info has no type

    // Without metadata the type and creator are four NUL bytes, not an empty string, so comparing
    // with "" would fail.
    const std::string none(4, '\0');
    for (const char* name : {"plain", "broken", "missing"}) {
        SCOPED_TRACE(name);
        FolderItem item(dir / name);
        EXPECT_EQ(item.MacType(), none);
        EXPECT_EQ(item.MacCreator(), none);
        EXPECT_EQ(item.FinderFlags(), 0);
        EXPECT_FALSE(item.Alias());
        EXPECT_TRUE(item.Visible());
        EXPECT_FALSE(item.CreationDate());
    }
    // No companion is involved here: the leading dot is enough to hide an item.
    EXPECT_FALSE(FolderItem(dir / ".dot").Visible());
    EXPECT_FALSE(FolderItem(dir / "._broken").Visible());
}

// The companion is read once per item; a child fetched from a listing knows whether the
// listing showed one; a change made through the item reads it afresh.
TEST(FolderItem, MacMetadataIsASnapshotPerItem) {
    TempDir dir;
    WriteFile(dir / "plain", "");
    WriteFile(dir / "typed", "");
    WriteCompanion(dir / "typed", "TEXT", "ttxt", 0);
    FolderItem folder(dir.Path().string());
    // Takes the listing before the next companion is written and fixes the order: Child(2) is
    // "plain" and Child(3) is "typed".
    ASSERT_EQ(ChildNames(folder), (std::vector<std::string>{"._typed", "plain", "typed"}));

    // Companions that appear after the listing are not seen by its children, nor by
    // copies of them; an item made afresh sees them.
    WriteCompanion(dir / "plain", "fdrp", "MACS", 0x8000 | 0x4000);
    const FolderItemPtr listedPlain = folder.Child(2);
    EXPECT_FALSE(listedPlain->Alias());
    // The copy takes over that no companion was listed; if it looked for itself, it would find the
    // invisible flag.
    EXPECT_TRUE(FolderItem(*listedPlain).Visible());
    EXPECT_EQ(listedPlain->MacType(), std::string(4, '\0'));
    EXPECT_TRUE(FolderItem(dir / "plain").Alias());
    // A child whose companion the listing shows reads it.
    EXPECT_EQ(folder.Child(3)->MacType(), "TEXT");

    // One reading per item: a changed companion is not seen by an item that has read it.
    FolderItem typed(dir / "typed");
    // This first question reads the companion, and Visible below must answer from the same
    // reading.
    EXPECT_EQ(typed.MacCreator(), "ttxt");
    WriteCompanion(dir / "typed", "APPL", "ttxt", 0x4000);
    EXPECT_TRUE(typed.Visible());
    EXPECT_FALSE(FolderItem(dir / "typed").Visible());

    // Changing the item through itself forgets the reading: what stands there next is read
    // anew.
    EXPECT_TRUE(typed.Delete());
    WriteFile(dir / "typed", "");
    WriteCompanion(dir / "typed", "FFIL", "DMOV", 0x8000);
    // The type is "FFIL" this time, so the 0x8000 flag alone makes it an alias.
    EXPECT_TRUE(typed.Alias());
    EXPECT_EQ(typed.MacType(), "FFIL");
    FolderItem created(dir / "new");
    // Asked before a companion exists, so the item has already answered once. CreateAsFolder must
    // drop that answer for the hidden flag to be seen.
    EXPECT_TRUE(created.Visible());
    WriteCompanion(dir / "new", "fold", "MACS", 0x4000);
    EXPECT_TRUE(created.CreateAsFolder());
    EXPECT_FALSE(created.Visible());
}

TEST(FolderItem, DeleteRemovesTheCompanionToo) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    WriteCompanion(dir / "f", "TEXT", "ttxt", 0);
    FolderItem file(dir / "f");
    EXPECT_TRUE(file.Delete());
    EXPECT_EQ(file.LastErrorCode(), 0);
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "._f"));

    fs::create_directories(dir / "full/inner");
    FolderItem full(dir / "full");
    // Delete does not empty a folder. Once the inner one is gone, the same item can be deleted.
    EXPECT_FALSE(full.Delete());
    EXPECT_EQ(full.LastErrorCode(), ENOTEMPTY);
    EXPECT_TRUE(FolderItem(dir / "full/inner").Delete());
    EXPECT_TRUE(full.Delete());

    WriteFile(dir / "target", "keep");
    fs::create_symlink("target", dir / "link");
    EXPECT_TRUE(FolderItem(dir / "link").Delete());
    // Deleting a link removes the link and leaves its target alone.
    EXPECT_EQ(ReadFile(dir / "target"), "keep");

    FolderItem missing(dir / "missing");
    EXPECT_FALSE(missing.Delete());
    EXPECT_EQ(missing.LastErrorCode(), ENOENT);
}

TEST(FolderItem, CreateAsFolder) {
    TempDir dir;
    FolderItem folder(dir / "new");
    EXPECT_TRUE(folder.CreateAsFolder());
    EXPECT_TRUE(folder.IsFolder());
    // A folder that is already there is a failure with EEXIST, so success means that this call
    // made it.
    EXPECT_FALSE(folder.CreateAsFolder());
    EXPECT_EQ(folder.LastErrorCode(), EEXIST);
    // Missing parents are not created along the way.
    EXPECT_FALSE(FolderItem(dir / "no/such").CreateAsFolder());
}

TEST(FolderItem, ModificationDateIsTheItemsOwn) {
    TempDir dir;
    WriteFile(dir / "f", "");
    fs::create_symlink("f", dir / "link");
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    const struct timespec linkTimes[2] = {{1500000000, 0}, {1500000000, 0}};
    // Without AT_SYMLINK_NOFOLLOW this would change the file's own time, and both dates below
    // would be wrong.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(FolderItem(dir / "f").ModificationDate()->UnixTime(), 1600000000);
    EXPECT_EQ(FolderItem(dir / "link").ModificationDate()->UnixTime(), 1500000000);
    EXPECT_FALSE(FolderItem(dir / "missing").ModificationDate());
}
