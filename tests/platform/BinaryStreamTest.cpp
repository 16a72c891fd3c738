/*
 * Drives BinaryStream over files in a temporary folder, over /dev/full and over a buffer in
 * memory. The writing tests close a stream before they compare the file through ReadFile, because
 * written bytes may wait in a buffer until a flush or close, and because the stream's own reading
 * could hide a mistake in its writing. Failures are expected as IOException, with the error number
 * checked where callers can act on it. The last test opens a file by an identity taken earlier and
 * swaps what stands at its path between attempts.
 */
#include "platform/BinaryStream.h"

#include "platform/Exceptions.h"
#include "platform/FileIdentity.h"
#include "platform/FolderItem.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(BinaryStream, FileWriteReadAndLittleEndianFields) {
    TempDir dir;
    FolderItem item(dir / "a.bin");
    {
        auto bs = BinaryStream::Create(item, false);
        // The byte order belongs to the stream and is not stored in the file, so the reader below
        // sets it too. 0x04034B50 goes out as 50 4B 03 04, and 4 + 2 + 5 bytes make the length of
        // 11.
        bs->SetLittleEndian(true);
        bs->WriteUInt32(0x04034B50);
        bs->WriteUInt16(0x1234);
        bs->Write("hello");
        EXPECT_EQ(bs->Length(), 11u); // buffered bytes count before they reach the disk
        bs->Close();
    }
    EXPECT_EQ(ReadFile(dir / "a.bin"), std::string("PK\x03\x04\x34\x12hello", 11));
    auto bs = BinaryStream::Open(item, false);
    bs->SetLittleEndian(true);
    EXPECT_EQ(bs->ReadUInt32(), 0x04034B50u);
    EXPECT_EQ(bs->ReadUInt16(), 0x1234);
    // Asking for more than is left gives the five remaining bytes, not an error.
    EXPECT_EQ(bs->Read(100), "hello");
    EXPECT_TRUE(bs->Eof());
    EXPECT_EQ(bs->Read(1), "");
    // At the end a number reads as 0, just like a stored zero, so a caller has to ask Eof to tell
    // them apart.
    EXPECT_EQ(bs->ReadUInt32(), 0u);
    EXPECT_THROW(bs->Write("x"), IOException);
}

// WriteAt must patch the right place wherever the bytes are and leave the position alone, or the
// final "!" would land in the middle. The tail ends up as ">1zz456789!".
TEST(BinaryStream, PatchingEarlierBytesInAndOutsideTheBuffer) {
    TempDir dir;
    FolderItem item(dir / "p.bin");
    auto bs = BinaryStream::Create(item, false);
    std::string big(3 << 20, 'a'); // larger than the write buffer: goes straight to disk
    bs->Write(big);
    bs->Write("0123456789");           // buffered
    bs->WriteAt(5, "XY");              // on disk already
    bs->WriteAt(big.size() + 2, "zz"); // inside the buffer
    // Offset 3145727 is the last byte on disk: "<" replaces an "a" there and ">" replaces the
    // buffered "0".
    bs->WriteAt(big.size() - 1, "<>"); // straddles disk and buffer
    EXPECT_EQ(bs->Position(), big.size() + 10);
    bs->Write("!");
    bs->Close();
    std::string expected = big + "0123456789!";
    expected.replace(5, 2, "XY");
    expected.replace(big.size() + 2, 2, "zz");
    expected.replace(big.size() - 1, 2, "<>");
    EXPECT_EQ(ReadFile(dir / "p.bin"), expected);
}

TEST(BinaryStream, ReadSeesBufferedWritesAndLengthChanges) {
    TempDir dir;
    FolderItem item(dir / "r.bin");
    auto bs = BinaryStream::Create(item, false);
    bs->Write("abcdef");
    bs->SetPosition(2);
    EXPECT_EQ(bs->Read(3), "cde");
    // The position is 5 here, beyond the new end. The cut bytes "def" must not come back when the
    // stream grows again.
    bs->SetLength(3);
    EXPECT_EQ(bs->Length(), 3u);
    bs->SetLength(10); // extends with zeros
    bs->SetPosition(0);
    EXPECT_EQ(bs->Read(20), std::string("abc\0\0\0\0\0\0\0", 10));
    bs->Close();
    EXPECT_EQ(ReadFile(dir / "r.bin").size(), 10u);
}

TEST(BinaryStream, OpenAndCreateFailuresRaise) {
    TempDir dir;
    WriteFile(dir / "exists", "x");
    try {
        BinaryStream::Create(FolderItem(dir / "exists"), false);
        FAIL() << "Create over an existing file must raise";
    } catch (const IOException& e) {
        EXPECT_EQ(e.ErrorNumber(), 104);
    }
    try {
        BinaryStream::Open(FolderItem(dir / "missing"), false);
        FAIL() << "Open of a missing file must raise";
    } catch (const IOException& e) {
        EXPECT_EQ(e.ErrorNumber(), ENOENT);
    }
    // On POSIX a plain read-only open() of a folder succeeds and only reading fails, so Open
    // itself has to refuse it.
    EXPECT_THROW(BinaryStream::Open(FolderItem(dir.Path().string()), false), IOException);
}

TEST(BinaryStream, WritersNeverFollowALinkAtTheDestination) {
    TempDir dir;
    WriteFile(dir / "target", "keep");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_THROW(BinaryStream::Create(FolderItem(dir / "link"), true), IOException);
    EXPECT_THROW(BinaryStream::Open(FolderItem(dir / "link"), true), IOException);
    // The old content proves that the refusal came before anything was truncated or written.
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    // Reading through a link is fine: only writes are guarded.
    EXPECT_EQ(BinaryStream::Open(FolderItem(dir / "link"), false)->Read(10), "keep");
}

TEST(BinaryStream, AFullDiskSurfacesAtFlushAndClose) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    auto bs = BinaryStream::Open(FolderItem("/dev/full"), true);
    bs->Write("buffered"); // nothing reaches the device yet
    // Turns an exception into its number, with 0 for success, so that each call on the failed
    // stream can be compared in one line.
    auto errorOf = [](auto&& action) {
        try {
            action();
        } catch (const IOException& e) {
            return e.ErrorNumber();
        }
        // Both returns must deduce the same type, hence int64_t and not a plain 0.
        return int64_t{0};
    };
    EXPECT_EQ(errorOf([&] { bs->Flush(); }), ENOSPC);
    // The buffered bytes are gone: the stream stays failed even if the device recovered.
    EXPECT_EQ(errorOf([&] { bs->Write("again"); }), ENOSPC);
    EXPECT_EQ(errorOf([&] { bs->Flush(); }), ENOSPC);
    EXPECT_EQ(errorOf([&] { bs->Close(); }), ENOSPC);
    // Close reports the error and still lets go of the file: a failing close must not leave the
    // stream open.
    EXPECT_FALSE(bs->IsOpen());
}

TEST(BinaryStream, MemoryStream) {
    BinaryStream bs("abc");
    EXPECT_EQ(bs.Read(2), "ab");
    bs.SetPosition(5);
    bs.Write("z"); // writing past the end fills the gap with zeros
    EXPECT_EQ(bs.Data(), std::string("abc\0\0z", 6));
    bs.WriteAt(0, "A");
    // The write at 5 moved the position to 6, and the patch at 0 left it there.
    EXPECT_EQ(bs.Position(), 6u);
    EXPECT_EQ(bs.Data()[0], 'A');
    bs.SetLength(2);
    EXPECT_EQ(bs.Data(), "Ab");
    bs.Close();
    // A closed stream counts as ended, so a loop on Eof stops, but reading from it raises.
    EXPECT_TRUE(bs.Eof());
    EXPECT_THROW(bs.Read(1), IOException);
}

// What a walk saw is read, or nothing: a link, a FIFO, a socket or another file in its
// place is refused as a change (never followed, never waited for); a file that is gone is
// an ordinary failure to open.
TEST(BinaryStream, OpenSeenReadsTheWalkedFileOrNone) {
    TempDir dir;
    WriteFile(dir / "seen", "walked");
    WriteFile(dir / "outside", "secret");
    struct stat status {};
    // lstat describes the path itself, so the identity could never be that of a link's target.
    ASSERT_EQ(::lstat((dir / "seen").c_str(), &status), 0);
    const FileIdentity seen = FileIdentity::Of(status);
    EXPECT_EQ(BinaryStream::OpenSeen(FolderItem(dir / "seen"), seen)->Read(10), "walked");

    struct Case {
        const char* name;
        // ASSERT_* leaves just this function, so after a failed setup the loop still goes on to
        // OpenSeen.
        std::function<void(const std::string& path)> change;
        const char* reason; // nullptr: an IOException that is no change
    };
    const std::vector<Case> cases = {
        {"a link to a file outside",
         [&dir](const std::string& path) {
             ASSERT_EQ(::symlink((dir / "outside").c_str(), path.c_str()), 0);
         },
         "it is a symbolic link now"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "it is not a regular file now"},
        {"a socket", [](const std::string& path) { ASSERT_TRUE(MakeSocket(path)) << path; },
         "it is not a regular file now"},
        {"another file of the same bytes", [](const std::string& path) { WriteFile(path, "walked"); },
         "another file is in its place now"},
        {"nothing", [](const std::string&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moved aside rather than deleted: a freed inode number may be given to the next file,
        // which could then pass for the one seen.
        ASSERT_EQ(::rename((dir / "seen").c_str(), (dir / "kept").c_str()), 0);
        c.change(dir / "seen");
        try {
            BinaryStream::OpenSeen(FolderItem(dir / "seen"), seen);
            ADD_FAILURE() << "opened";
        } catch (const ItemChangedException& e) {
            EXPECT_NE(c.reason, nullptr) << e.what();
            // The check before does not stop the test, so a null reason can still arrive here and
            // must not become a string.
            EXPECT_EQ(e.Message(), c.reason ? c.reason : "");
        } catch (const IOException& e) {
            EXPECT_EQ(c.reason, nullptr) << e.what();
            EXPECT_EQ(e.ErrorNumber(), ENOENT);
        }
        ::unlink((dir / "seen").c_str());
        // Each case begins by moving the original away, so it has to be back under its name.
        ASSERT_EQ(::rename((dir / "kept").c_str(), (dir / "seen").c_str()), 0);
    }
}
