#include "streams/KasFolderItem.h"

#include "platform/AppleDouble.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

mode_t DiskMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void SaveCompanion(const std::string& itemPath, const AppleDouble& ad) {
    int e = 0;
    ASSERT_TRUE(AppleDouble::Save(AppleDouble::CompanionPath(itemPath), ad, e)) << e;
}

std::string FinderInfo(const std::string& type, uint16_t flags) {
    std::string info = type + "ttxt";
    info += static_cast<char>(flags >> 8);
    info += static_cast<char>(flags & 0xFF);
    info.resize(32, '\0');
    return info;
}

} // namespace

TEST(KasFolderItem, StateOfNewWrappers) {
    TempDir dir;
    WriteFile(dir / "file", "abc");
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    fs::create_symlink("nowhere", dir / "dangling");

    struct Case {
        const char* name;
        bool symlink;
        uint16_t mode; // with the type bits
        int64_t error;
        bool exists; // first Exists on a new wrapper
    } cases[] = {
        {"file", false, 0100640, 0, true},
        {"dangling", true, 0120777, 0, true}, // lstat: the link itself exists
        {"missing", false, 0, ENOENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KasFolderItem item(FolderItem(dir / c.name));
        EXPECT_EQ(item.IsSymlink(), c.symlink);
        EXPECT_FALSE(item.IsMacAlias());
        EXPECT_EQ(item.UnixStatMode(), c.mode);
        EXPECT_EQ(item.UnixPermissions(), c.mode & 07777);
        EXPECT_EQ(item.LastErrorCode(), c.error);
        EXPECT_EQ(item.UnixPath(), dir / c.name);
        EXPECT_EQ(KasFolderItem(FolderItem(dir / c.name)).Exists(), c.exists);
    }
}

TEST(KasFolderItem, ExistsIsLstatWhenStaleAndStatWhenFresh) {
    TempDir dir;
    fs::create_symlink("nowhere", dir / "dangling");
    KasFolderItem item(FolderItem(dir / "dangling"));
    EXPECT_TRUE(item.Exists());  // stale: the refresh (lstat) succeeds
    EXPECT_FALSE(item.Exists()); // fresh: stat follows the link to nothing
    WriteFile(dir / "nowhere", "");
    EXPECT_TRUE(item.Exists());
    EXPECT_TRUE(item.IsSymlink()); // the cache was not touched

    // A missing item stays stale: every use tries again.
    KasFolderItem later(FolderItem(dir / "later"));
    EXPECT_FALSE(later.Exists());
    EXPECT_FALSE(later.Exists());
    WriteFile(dir / "later", "");
    EXPECT_EQ(later.UnixStatMode() & S_IFMT, S_IFREG);
    EXPECT_EQ(later.LastErrorCode(), 0);
}

// The status questions FolderItem answers come from the same lstat as the wrapper's own,
// so they keep the state of the last refresh until the wrapper changes the item itself.
TEST(KasFolderItem, StatusQuestionsAnswerFromTheRefresh) {
    TempDir dir;
    WriteFile(dir / "f", "abc");
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    KasFolderItem item(FolderItem(dir / "f"));
    EXPECT_EQ(item.Length(), 3u);
    EXPECT_EQ(item.ModificationDate()->UnixTime(), 1600000000);
    EXPECT_TRUE(item.IsWriteable());
    EXPECT_TRUE(item.Visible());

    // Changes made by others are not seen, the companion included.
    WriteFile(dir / "f", "abcdef");
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0444), 0);
    AppleDouble alias;
    alias.SetFinderInfo(FinderInfo("fdrp", AppleDouble::kIsAlias | AppleDouble::kIsInvisible));
    SaveCompanion(dir / "f", alias);
    EXPECT_EQ(item.Length(), 3u);
    EXPECT_FALSE(item.Locked());
    EXPECT_EQ(item.Mode() & 0777, 0644u);
    EXPECT_TRUE(item.Visible());
    EXPECT_FALSE(item.IsMacAlias());

    // An own change makes the next question look again, at the companion too.
    item.SetUnixPermissions(0444);
    EXPECT_EQ(item.Length(), 6u);
    EXPECT_TRUE(item.Locked());
    EXPECT_FALSE(item.IsWriteable());
    EXPECT_NE(item.ModificationDate()->UnixTime(), 1600000000);
    EXPECT_TRUE(item.IsMacAlias());
    EXPECT_FALSE(item.Visible());

    // Gone after an own change: the answers are those of a missing item.
    EXPECT_TRUE(item.Delete());
    EXPECT_EQ(item.Length(), 0u);
    EXPECT_FALSE(item.IsFolder());
    EXPECT_FALSE(item.ModificationDate());
    EXPECT_EQ(item.LastErrorCode(), ENOENT);
}

TEST(KasFolderItem, CopiesKeepTheCache) {
    TempDir dir;
    fs::create_symlink("nowhere", dir / "dangling");
    KasFolderItem item(FolderItem(dir / "dangling"));
    ASSERT_TRUE(item.IsSymlink());
    KasFolderItem copy(item);
    EXPECT_FALSE(copy.Exists()); // already fresh, so stat
    KasFolderItem fromBase(static_cast<const FolderItem&>(item));
    EXPECT_TRUE(fromBase.Exists()); // a new wrapper starts stale
}

TEST(KasFolderItem, DeleteRemovesALinkNotItsTarget) {
    TempDir dir;
    WriteFile(dir / "target", "keep");
    fs::create_symlink("target", dir / "link");
    KasFolderItem link(FolderItem(dir / "link"));
    EXPECT_TRUE(link.Delete());
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    EXPECT_FALSE(link.Exists()); // stale after Delete: lstat again

    KasFolderItem file(FolderItem(dir / "target"));
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_FALSE(file.Delete());
    EXPECT_EQ(file.LastErrorCode(), ENOENT);
}

TEST(KasFolderItem, CreateSymlink) {
    TempDir dir;
    KasFolderItem item(FolderItem(dir / "link"));
    EXPECT_FALSE(item.Exists());
    item.CreateSymlink("a/b");
    EXPECT_EQ(item.LastErrorCode(), 0);
    EXPECT_TRUE(item.IsSymlink()); // stale after the change, so this looks again
    EXPECT_EQ(fs::read_symlink(dir / "link"), "a/b");

    item.CreateSymlink("c");
    EXPECT_EQ(item.LastErrorCode(), EEXIST);
    EXPECT_EQ(fs::read_symlink(dir / "link"), "a/b");

    KasFolderItem nul(FolderItem(dir / "nul"));
    nul.CreateSymlink(std::string("a\0b", 3)); // would be cut short at the NUL
    EXPECT_EQ(nul.LastErrorCode(), EINVAL);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nul")));
}

TEST(KasFolderItem, SetUnixPermissions) {
    TempDir dir;
    WriteFile(dir / "f", "");
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0600), 0);
    fs::create_symlink("f", dir / "link");

    // As the very first operation of a wrapper: acts on the real path.
    KasFolderItem file(FolderItem(dir / "f"));
    file.SetUnixPermissions(0100644);
    EXPECT_EQ(file.LastErrorCode(), 0);
    EXPECT_EQ(DiskMode(dir / "f"), 0644u);
    EXPECT_EQ(file.UnixPermissions(), 0644); // refreshed after the change

    // Set-id and sticky bits pass as asked.
    file.SetUnixPermissions(04755);
    EXPECT_EQ(DiskMode(dir / "f"), 04755u);
    file.SetUnixPermissions(0644);

    // A link is left alone, and its target with it; that counts as success.
    KasFolderItem link(FolderItem(dir / "link"));
    link.SetUnixPermissions(0600);
    EXPECT_EQ(link.LastErrorCode(), 0);
    EXPECT_EQ(DiskMode(dir / "f"), 0644u);
    EXPECT_EQ(DiskMode(dir / "link"), 0777u);

    KasFolderItem missing(FolderItem(dir / "missing"));
    missing.SetUnixPermissions(0644);
    EXPECT_EQ(missing.LastErrorCode(), ENOENT);
}

TEST(KasFolderItem, SameFolderItem) {
    KasFolderItem a(FolderItem("/tmp/Some/File"));
    KasFolderItem b(FolderItem("/tmp/Some/File"));
    KasFolderItem lower(FolderItem("/tmp/some/file"));
    FolderItem plain("/tmp/Some//File/");
    struct Case {
        const char* what;
        const FolderItem* x;
        const FolderItem* y;
        bool same;
    } cases[] = {
        {"nil, nil", nullptr, nullptr, true},       {"item, nil", &a, nullptr, false},
        {"nil, item", nullptr, &a, false},          {"itself", &a, &a, true},
        {"two wrappers of one path", &a, &b, true}, {"wrapper and plain item", &a, &plain, true},
        {"letter case differs", &a, &lower, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KasFolderItem::SameFolderItem(c.x, c.y), c.same) << c.what;
}

TEST(KasFolderItem, MacTypeCreatorAndAlias) {
    TempDir dir;
    WriteFile(dir / "text", "");
    AppleDouble text;
    text.SetFinderInfo(FinderInfo("TEXT", 0));
    SaveCompanion(dir / "text", text);
    WriteFile(dir / "alias", "");
    AppleDouble alias;
    alias.SetFinderInfo(FinderInfo("fdrp", AppleDouble::kIsAlias));
    SaveCompanion(dir / "alias", alias);
    fs::create_symlink("alias", dir / "link");
    SaveCompanion(dir / "link", alias);
    WriteFile(dir / "plain", "");

    const std::string zeros(4, '\0');
    EXPECT_EQ(KasFolderItem::GetMacType(FolderItem(dir / "text")), "TEXT");
    EXPECT_EQ(KasFolderItem::GetMacType(FolderItem(dir / "plain")), zeros);
    EXPECT_EQ(KasFolderItem::GetMacType(FolderItem()), "");
    // The creator is never read, whatever the companion holds.
    EXPECT_EQ(KasFolderItem::MacCreator(FolderItem(dir / "text")), zeros);

    KasFolderItem::SetMacType(FolderItem(dir / "plain"), "TEXT");
    EXPECT_EQ(KasFolderItem::GetMacType(FolderItem(dir / "plain")), zeros);
    EXPECT_FALSE(fs::exists(dir / "._plain"));

    EXPECT_TRUE(KasFolderItem(FolderItem(dir / "alias")).IsMacAlias());
    EXPECT_FALSE(KasFolderItem(FolderItem(dir / "text")).IsMacAlias());
    EXPECT_FALSE(KasFolderItem(FolderItem(dir / "link")).IsMacAlias());
}

TEST(KasFolderItem, ResourceForkLength) {
    TempDir dir;
    WriteFile(dir / "plain", "data");
    WriteFile(dir / "forked", "data");
    AppleDouble ad;
    ad.SetFinderInfo(FinderInfo("TEXT", 0));
    ad.SetResourceFork(std::string(100, 'r'));
    SaveCompanion(dir / "forked", ad);
    WriteFile(dir / "broken", "");
    WriteFile(dir / "._broken", "not a companion at all");
    WriteFile(dir / "infoonly", "");
    AppleDouble info;
    info.SetFinderInfo(FinderInfo("TEXT", 0));
    SaveCompanion(dir / "infoonly", info);
    // A name so long that no companion can sit beside it.
    const std::string longName(255, 'n');
    WriteFile(dir / longName, "");

    struct Case {
        std::string name;
        int64_t length;
    } cases[] = {
        {"plain", 0}, {"forked", 100}, {"broken", 0}, {"infoonly", 0}, {longName, 0}, {"missing", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KasFolderItem::ResourceForkLength(FolderItem(dir / c.name)), c.length) << c.name;
    EXPECT_EQ(KasFolderItem::ResourceForkLength(FolderItem()), -1);
}
