// Writing the central directory and the end record; Close, Flush and the destructor, and
// write errors that must never read as a successful close.

#include "ArchiveTestSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipConfig.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// An in-memory stream that counts writes and can fail where a full disk would.
class ScriptedStream : public BinaryStream {
public:
    // Only calls count here, not their lengths, so an unchanged number across a Close proves that
    // the close wrote nothing.
    int writes = 0;
    bool failFlush = false;
    bool failClose = false;

    void Write(std::string_view bytes) override {
        ++writes;
        BinaryStream::Write(bytes);
    }
    void Flush() override {
        // The exception leaves before the base class is reached, and it carries ENOSPC beside the
        // text, as a full disk would report it.
        if (failFlush) {
            throw IOException("cannot write: No space left on device", ENOSPC);
        }
        BinaryStream::Flush();
    }
    void Close() override {
        // The base closes first and the error follows, so the stream is already closed when the
        // archive hears of the failure.
        BinaryStream::Close();
        if (failClose) {
            throw IOException("cannot close: Input/output error", EIO);
        }
    }
};

TEST(ArchiveDirectory, RecordsEndRecordAndComment) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string path = tmp / "c.zip";
    TestArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true, ZipArchive::EncodedAsShiftJIS(), false, true));
    ASSERT_EQ(AddText(zar, "dir/", ""), 1);
    ASSERT_EQ(AddText(zar, "dir/日本.txt", std::string(3000, 'j')), 2);
    ASSERT_EQ(AddText(zar, "z", "z"), 3);
    // 0x5C is a backslash in ASCII but the second byte of a Shift_JIS character here, so
    // converting or escaping the comment would show in the comparison below.
    zar.comment_ = "comment \x95\x5C bytes as they are";
    // Read before Close, when it is the offset just behind the last member. Close writes the
    // directory there, and the end record has to repeat the value at end + 16.
    const uint64_t directoryStart = zar.startOfDirInArchive;
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();

    const std::string bytes = ReadFile(path);
    const std::string comment = "comment \x95\x5C bytes as they are";
    ASSERT_GE(bytes.size(), 22 + comment.size());
    // The end record is 22 fixed bytes followed by the comment, which ends the file, so its start
    // is computed from the back without a search.
    const size_t end = bytes.size() - 22 - comment.size();
    EXPECT_EQ(Le(bytes, end, 4), 0x06054B50u);
    EXPECT_EQ(Le(bytes, end + 8, 2), 3u);
    EXPECT_EQ(Le(bytes, end + 10, 2), 3u);
    // The second name is 4 bytes of "dir/", 2 for each of the two kanji and 4 of ".txt", so 12.
    // The directory must then take 3 * 46 + 17 = 155 bytes, which leaves no room for extra fields
    // or entry comments.
    const uint32_t names = 4 + 12 + 1; // "dir/", "dir/日本.txt" in Shift_JIS, "z"
    EXPECT_EQ(Le(bytes, end + 12, 4), 3 * 46 + names);
    EXPECT_EQ(Le(bytes, end + 16, 4), directoryStart);
    EXPECT_EQ(Le(bytes, end + 20, 2), comment.size());
    EXPECT_EQ(bytes.substr(end + 22), comment);
    EXPECT_ZIP_PEERS_ACCEPT(path, {{"dir/"}, {"dir/日本.txt", std::string(3000, 'j')}, {"z", "z"}});
}

TEST(ArchiveDirectory, FlushCloseAndReadOnly) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    auto stream = std::make_shared<ScriptedStream>();
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, true));
    ASSERT_EQ(AddText(zar, "a.txt", "first"), 1);
    ASSERT_TRUE(zar.Flush());
    // Flush has already written the directory, so Close has to notice that no entry came after it
    // and leave the stream as it is.
    const int writesAfterFlush = stream->writes;
    ASSERT_TRUE(zar.Close());
    EXPECT_EQ(stream->writes, writesAfterFlush) << "nothing changed since the flush";
    EXPECT_TRUE(zar.Close()) << "closing twice is harmless";

    // Entries added after a flush go over the directory just written.
    auto second = std::make_shared<BinaryStream>();
    ZipArchive grown;
    ASSERT_TRUE(grown.Open(second, true, std::nullopt, false, true));
    ASSERT_EQ(AddText(grown, "a.txt", "first"), 1);
    ASSERT_TRUE(grown.Flush());
    ASSERT_EQ(AddText(grown, "b.txt", "second"), 2);
    ASSERT_TRUE(grown.Close());
    WriteFile(tmp / "grown.zip", second->Data());
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "grown.zip", {{"a.txt", "first"}, {"b.txt", "second"}});

    // Opening without write access succeeds even on an empty stream. The refusal comes from Flush,
    // while Close has nothing to save and succeeds.
    auto readOnlyStream = std::make_shared<ScriptedStream>();
    ZipArchive readOnly;
    ASSERT_TRUE(readOnly.Open(readOnlyStream, false, std::nullopt, false, true));
    EXPECT_FALSE(readOnly.Flush());
    EXPECT_EQ(readOnly.ErrorMessage(), "Archive was opened read-only");
    EXPECT_TRUE(readOnly.Close());
    EXPECT_EQ(readOnlyStream->writes, 0);
}

TEST(ArchiveDirectory, WriteErrorsAreNeverASuccessfulClose) {
    struct Case {
        const char* label;
        bool failFlush;
        bool failClose;
        std::string message;
    };
    // A failing flush surfaces while the directory is being written, so the message carries the
    // system's text. A failing close comes after that step and has a fixed message.
    const std::vector<Case> cases = {
        {"flush", true, false, "Internal error (Exception in z_writeDirectory): No space left on device"},
        {"close", false, true, "Closing the archive file failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto stream = std::make_shared<ScriptedStream>();
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, true));
        ASSERT_EQ(AddText(zar, "a.txt", "a"), 1);
        // The failures are switched on only after the entry is in, so that Close alone meets them.
        stream->failFlush = c.failFlush;
        stream->failClose = c.failClose;
        EXPECT_FALSE(zar.Close());
        EXPECT_EQ(zar.ErrorMessage(), c.message);
        EXPECT_FALSE(zar.IsOpen()) << "closed all the same";
    }
}

TEST(ArchiveDirectory, ExtraFieldLengthMismatchAndTheDestructor) {
    TempDir tmp;
    auto breakRecord = [](TestArchive& zar) {
        ASSERT_EQ(AddText(zar, "a.txt", "a"), 1);
        // The header now announces an extra field length that does not match the entry, which the
        // close detects before it can produce a damaged directory.
        zar.Entry(1)->z_Header().SetUInt16Value(ZipConfig::LongFileHeader::kExtraLengthOffset, 5);
    };
    {
        TestArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "kept.zip"), true));
        breakRecord(zar);
        EXPECT_FALSE(zar.Close());
        EXPECT_EQ(zar.ErrorMessage(), "Internal error (extra field length mismatch)");
        EXPECT_FALSE(zar.IsOpen());
    }
    EXPECT_TRUE(FolderItem(tmp / "kept.zip").Exists()) << "the caller closed it: the file stays";
    // This is the name a "._" companion of dropped.zip would have, so a cleanup that reached
    // beyond the archive file itself would be caught.
    WriteFile(tmp / "._dropped.zip", "the user's own file");
    {
        TestArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "dropped.zip"), true));
        // Nothing calls Close in this scope, so the destructor runs the same failing close at the
        // brace.
        breakRecord(zar);
    }
    EXPECT_FALSE(FolderItem(tmp / "dropped.zip").Exists()) << "its own failing close: the file it made goes";
    EXPECT_EQ(ReadFile(tmp / "._dropped.zip"), "the user's own file") << "and nothing else";
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "fine.zip"), true));
        ASSERT_EQ(AddText(zar, "a.txt", "a"), 1);
    }
    // An archive without entries is just the 22 bytes of the end record, so a greater length shows
    // that the directory and the entry were written.
    EXPECT_GT(FolderItem(tmp / "fine.zip").Length(), 22u)
        << "an open archive is closed, and kept, by the destructor";
}

} // namespace
