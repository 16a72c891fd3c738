/*
 * Exercises a reader that presents the target text of a symbolic link as a byte stream. Each test
 * makes links in a temporary folder, wraps the path through Link and runs the reader through Open,
 * Read or Skip, and Eof. Targets are plain bytes that need not name an existing file, and Open
 * fails for whatever is not a link.
 */
#include "streams/SymlinkReader.h"

#include "platform/Exceptions.h"
#include "streams/KasFolderItem.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
KasFolderItemPtr Link(const std::string& path) { return std::make_shared<KasFolderItem>(FolderItem(path)); }
} // namespace

TEST(SymlinkReader, ReadsTheTargetText) {
    TempDir dir;
    fs::create_symlink("a/b", dir / "link");
    SymlinkReader r(Link(dir / "link"));
    EXPECT_TRUE(r.Eof()); // not open
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Read(100), "a/b");
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(100), "");
    EXPECT_FALSE(r.HadError());
    r.Close();
    EXPECT_THROW(r.Read(1), RuntimeException);
    EXPECT_THROW(r.Skip(1), RuntimeException);

    // Reopening reads the link again.
    fs::remove(dir / "link");
    fs::create_symlink("other", dir / "link");
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Read(2), "ot");
    // A negative count gives nothing and does not move the position, so the next read continues at
    // "her".
    EXPECT_EQ(r.Read(-1), "");
    EXPECT_EQ(r.Read(10), "her");
}

TEST(SymlinkReader, SkipStaysInsideTheText) {
    TempDir dir;
    fs::create_symlink("a/b", dir / "link");
    SymlinkReader r(Link(dir / "link"));
    ASSERT_TRUE(r.Open());
    // A skip beyond the 3 bytes is refused whole: the position stays at 0, which is why Skip(1)
    // and the read of "/b" work afterwards. The fork reader instead moves to its end.
    EXPECT_FALSE(r.Skip(4));
    EXPECT_FALSE(r.HadError());
    EXPECT_FALSE(r.Skip(UINT64_MAX));
    EXPECT_TRUE(r.Skip(1));
    EXPECT_EQ(r.Read(10), "/b");
    EXPECT_TRUE(r.Skip(0));
}

TEST(SymlinkReader, LongTargetsAreReadWholeAndAgreeWithLength) {
    TempDir dir;
    // Linux allows targets up to 4095 bytes; the text need not name anything that exists.
    for (size_t size : {2047u, 2048u, 2049u, 3000u, 4095u}) {
        SCOPED_TRACE(size);
        std::string target;
        // The loop overshoots and resize cuts back: for 2047 it stops at 2048 and drops one byte.
        // The slashes keep each name in the path short.
        while (target.size() < size)
            target += "segment/";
        target.resize(size, 'x');
        std::string path = dir / ("link" + std::to_string(size));
        fs::create_symlink(target, path);
        auto link = Link(path);
        SymlinkReader r(link);
        ASSERT_TRUE(r.Open());
        std::string text;
        while (!r.Eof())
            text += r.Read(1000);
        EXPECT_EQ(text, target);
        EXPECT_EQ(link->Length(), text.size()); // what the entry writer checks
    }
}

TEST(SymlinkReader, TargetBytesPassUnchanged) {
    TempDir dir;
    // 0xFF never occurs in UTF-8, so a conversion of the text on the way would show up here.
    const std::string target = "caf\xC3\xA9/\xFF\x80";
    fs::create_symlink(target, dir / "link");
    SymlinkReader r(Link(dir / "link"));
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Read(100), target);
}

TEST(SymlinkReader, AnythingButALinkFailsToOpen) {
    TempDir dir;
    WriteFile(dir / "file", "not a link");
    fs::create_directory(dir / "folder");
    for (const char* name : {"file", "folder", "missing"}) {
        SCOPED_TRACE(name);
        SymlinkReader r(Link(dir / name));
        EXPECT_FALSE(r.Open());
        EXPECT_TRUE(r.HadError());
        EXPECT_TRUE(r.Eof());
        int64_t code = 0;
        std::string text;
        r.GetErrorDescription(code, text);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(text, "open or read error");
        // A failed Open leaves the reader closed, and the kept error does not stop Read from
        // raising.
        EXPECT_THROW(r.Read(1), RuntimeException);
        r.ClearError();
        EXPECT_FALSE(r.HadError());
        r.GetErrorDescription(code, text);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, "");
    }
}
