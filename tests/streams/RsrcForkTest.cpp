/*
 * Exercises reading and writing a file's resource fork, kept in an AppleDouble companion whose
 * name is the file's with "._" in front. Tests plant files and companions in a temporary folder,
 * drive a reader or writer through Open, transfers and Close, and the writer tests then look at
 * what is on disk. Both stream types keep an error until ClearError, and a closed reader raises on
 * Read unless such an error answers first.
 */
#include "platform/AppleDouble.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"
#include "streams/RsrcForkReader.h"
#include "streams/RsrcForkWriter.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A string built from a literal stops at the first zero byte, so it starts with 9 characters; the
// resize pads it to 32 with zeros, which also restores the tenth byte.
const std::string kFinderInfo = [] {
    std::string info = "FFILDMOV\x01\x00";
    info.resize(32, '\0');
    return info;
}();

// A file whose companion holds Finder info, an entry we do not use (3, the real name) and
// a fork.
void MakeForkedFile(const std::string& path, const std::string& fork) {
    WriteFile(path, "data fork");
    AppleDouble ad;
    ad.SetFinderInfo(kFinderInfo);
    ad.Set(3, "real name");
    ad.SetResourceFork(fork);
    int e = 0;
    // ASSERT leaves only this void helper, so the calling test carries on after a failed save.
    ASSERT_TRUE(AppleDouble::Save(AppleDouble::CompanionPath(path), ad, e)) << e;
}

AppleDouble ReadCompanion(const std::string& path) {
    AppleDouble ad;
    int e = 0;
    // EXPECT rather than ASSERT, which needs a function returning void.
    EXPECT_EQ(AppleDouble::Read(AppleDouble::CompanionPath(path), ad, e), AppleDouble::Status::Ok);
    return ad;
}

} // namespace

TEST(RsrcForkReader, ReadsAHundredByteForkInChunks) {
    TempDir dir;
    const std::string fork = PseudoRandomBytes(100);
    MakeForkedFile(dir / "f", fork);
    RsrcForkReader r(FolderItem::Make(dir / "f"));
    EXPECT_TRUE(r.Eof()); // closed
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Length(), 100);
    EXPECT_EQ(r.Read(64), fork.substr(0, 64));
    // Only 36 of the 100 bytes are left, so the second read comes back short.
    EXPECT_EQ(r.Read(64), fork.substr(64));
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(64), "");
    EXPECT_FALSE(r.HadError());
    r.Close();
    EXPECT_THROW(r.Read(1), RuntimeException);
    EXPECT_THROW(r.Skip(1), RuntimeException);

    // Reopening starts again.
    ASSERT_TRUE(r.Open());
    EXPECT_TRUE(r.Skip(99));
    EXPECT_EQ(r.Read(10), fork.substr(99));
}

TEST(RsrcForkReader, SkipPastTheEndStopsThereWithoutError) {
    TempDir dir;
    MakeForkedFile(dir / "f", std::string(100, 'r'));
    RsrcForkReader r(FolderItem::Make(dir / "f"));
    ASSERT_TRUE(r.Open());
    EXPECT_FALSE(r.Skip(200));
    EXPECT_TRUE(r.Eof());
    EXPECT_FALSE(r.HadError());
    // The position is already 100, and 100 + UINT64_MAX would wrap to 99, a place inside the fork.
    EXPECT_FALSE(r.Skip(UINT64_MAX)); // no wrap-around
    EXPECT_EQ(r.Read(1), "");
}

TEST(RsrcForkReader, FilesWithoutForkHaveAnEmptyOne) {
    TempDir dir;
    WriteFile(dir / "plain", "x");
    WriteFile(dir / "broken", "x");
    WriteFile(dir / "._broken", "\x00\x05\x16\x07 but nothing more");
    WriteFile(dir / "infoonly", "x");
    AppleDouble ad;
    // This companion is well formed but has no fork entry, so the zero length does not depend on a
    // failed parse.
    ad.SetFinderInfo(kFinderInfo);
    int e = 0;
    ASSERT_TRUE(AppleDouble::Save(dir / "._infoonly", ad, e));
    for (const char* name : {"plain", "broken", "infoonly"}) {
        SCOPED_TRACE(name);
        RsrcForkReader r(FolderItem::Make(dir / name));
        ASSERT_TRUE(r.Open());
        EXPECT_EQ(r.Length(), 0);
        EXPECT_TRUE(r.Eof());
        EXPECT_EQ(r.Read(10), "");
    }
}

TEST(RsrcForkReader, OpenOnAMissingFileFails) {
    TempDir dir;
    RsrcForkReader r(FolderItem::Make(dir / "missing"));
    EXPECT_FALSE(r.Open());
    EXPECT_TRUE(r.HadError());
    int64_t code = 0;
    std::string text;
    r.GetErrorDescription(code, text);
    // System errors come back negated: ENOENT is 2 on Linux, hence -2 here and in the text.
    EXPECT_EQ(code, -ENOENT);
    EXPECT_EQ(text, "open or read error (-2)");
    EXPECT_EQ(r.Read(1), ""); // the kept error answers first
    r.ClearError();
    EXPECT_THROW(r.Read(1), RuntimeException);
}

TEST(RsrcForkWriter, OpenEmptiesTheForkAndKeepsTheOtherEntries) {
    TempDir dir;
    MakeForkedFile(dir / "f", "old fork");
    RsrcForkWriter w(FolderItem::Make(dir / "f"));
    ASSERT_TRUE(w.Open());
    // Read while the writer is still open: the emptying has to reach the disk in Open, not wait
    // for Close.
    AppleDouble afterOpen = ReadCompanion(dir / "f");
    EXPECT_EQ(afterOpen.ResourceForkLength(), 0u);
    EXPECT_EQ(afterOpen.FinderInfo(), kFinderInfo);
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(ReadCompanion(dir / "f").ResourceForkLength(), 0u);
    EXPECT_EQ(ReadFile(dir / "f"), "data fork");
}

TEST(RsrcForkWriter, WritesWithGapsAndKeepsMetadataWrittenMeanwhile) {
    TempDir dir;
    MakeForkedFile(dir / "f", "old fork");
    RsrcForkWriter w(FolderItem::Make(dir / "f"));
    ASSERT_TRUE(w.Open());
    EXPECT_TRUE(w.Write("abc"));
    EXPECT_TRUE(w.Skip(2));
    EXPECT_TRUE(w.Write("d"));
    EXPECT_TRUE(w.Flush());
    // "abc" takes offsets 0 to 2, the skip leaves zeros at 3 and 4, and "d" lands at 5: six bytes.
    // The length is passed because the literal alone would end at the first zero.
    EXPECT_EQ(ReadCompanion(dir / "f").ResourceFork(), std::string("abc\0\0d", 6));

    // Finder flags applied by someone else while the writer is still open.
    AppleDouble other = ReadCompanion(dir / "f");
    other.SetFinderFlags(0x4000);
    int e = 0;
    ASSERT_TRUE(AppleDouble::Save(dir / "._f", other, e));

    EXPECT_TRUE(w.Write("e"));
    // Close has to put the fork into the companion as it is now; saving entries remembered from
    // Open would lose the 0x4000 flags.
    EXPECT_TRUE(w.Close());
    AppleDouble after = ReadCompanion(dir / "f");
    EXPECT_EQ(after.ResourceFork(), std::string("abc\0\0de", 7));
    EXPECT_EQ(after.FinderFlags(), 0x4000);
    EXPECT_EQ(*after.Find(3), "real name");
    EXPECT_THROW(w.Write("x"), RuntimeException);
    EXPECT_THROW(w.Flush(), RuntimeException);
}

TEST(RsrcForkWriter, RoundTripThroughTheReader) {
    TempDir dir;
    WriteFile(dir / "f", "");
    const std::string fork = PseudoRandomBytes(1 << 20, 7);
    {
        // The scope and the checked Close finish the writer before the reader opens. 1 << 20 bytes
        // in pieces of 16384 make 64 writes.
        RsrcForkWriter w(FolderItem::Make(dir / "f"));
        ASSERT_TRUE(w.Open());
        for (size_t at = 0; at < fork.size(); at += 16384)
            ASSERT_TRUE(w.Write(std::string_view(fork).substr(at, 16384)));
        ASSERT_TRUE(w.Close());
    }
    RsrcForkReader r(FolderItem::Make(dir / "f"));
    ASSERT_TRUE(r.Open());
    std::string back;
    while (!r.Eof())
        back += r.Read(16384);
    EXPECT_EQ(back, fork);
}

TEST(RsrcForkWriter, NoCompanionForAnEmptyFork) {
    TempDir dir;
    WriteFile(dir / "f", "");
    RsrcForkWriter w(FolderItem::Make(dir / "f"));
    ASSERT_TRUE(w.Open());
    EXPECT_TRUE(w.Close());
    EXPECT_TRUE(w.Close()); // closing twice is harmless
    EXPECT_FALSE(fs::exists(dir / "._f"));
}

TEST(RsrcForkWriter, Failures) {
    TempDir dir;
    int64_t code = 0;
    std::string text;

    RsrcForkWriter missing(FolderItem::Make(dir / "missing"));
    EXPECT_FALSE(missing.Open());
    missing.GetErrorDescription(code, text);
    EXPECT_EQ(code, -ENOENT);
    EXPECT_EQ(text, "open or write error");
    // Close keeps returning false while an error is held, so a caller that checks only Close still
    // learns of the failed Open.
    EXPECT_FALSE(missing.Close());
    missing.ClearError();
    EXPECT_TRUE(missing.Close());

    // Something at the companion's place that is not a companion is not replaced.
    WriteFile(dir / "f", "");
    WriteFile(dir / "._f", "the user's own text");
    RsrcForkWriter foreign(FolderItem::Make(dir / "f"));
    EXPECT_FALSE(foreign.Open());
    EXPECT_EQ(ReadFile(dir / "._f"), "the user's own text");

    // The folder vanishes while the writer is open: Close reports it.
    fs::create_directory(dir / "sub");
    WriteFile(dir / "sub/g", "");
    RsrcForkWriter gone(FolderItem::Make(dir / "sub/g"));
    ASSERT_TRUE(gone.Open());
    EXPECT_TRUE(gone.Write("fork"));
    fs::remove_all(dir / "sub");
    // Write was accepted while the folder existed, so callers must check the result of Close too.
    EXPECT_FALSE(gone.Close());
    gone.GetErrorDescription(code, text);
    EXPECT_EQ(code, -ENOENT);
}
