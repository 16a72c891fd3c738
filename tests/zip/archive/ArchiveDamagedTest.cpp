// Archives whose end record or central directory is damaged or of a kind the engine does
// not read: each refusal with its exact message and damage mark, and the damaged archives
// that still open (read-only, never rewritten).

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Two stored members, "a.txt" and "b.txt", then their directory at 73 (102 bytes long)
// and the end record at 175.
struct Sample {
    std::string bytes;
    static constexpr size_t kDirectory = 73;
    static constexpr size_t kSecondRecord = kDirectory + 51;
    static constexpr size_t kEnd = kDirectory + 102;

    explicit Sample(const std::string& comment = {}) {
        bytes = LocalHeader("a.txt", 0, 0, Crc("A"), 1, 1) + "A" +
                LocalHeader("b.txt", 0, 0, Crc("BB"), 2, 2) + "BB";
        bytes += CentralRecord("a.txt", 0, 0, Crc("A"), 1, 1, 0);
        bytes += CentralRecord("b.txt", 0, 0, Crc("BB"), 2, 2, 36);
        bytes += EndRecord(2, 102, kDirectory, comment);
    }
    Sample& Set(size_t offset, uint64_t value, size_t width) {
        bytes.replace(offset, width, LeBytes(value, width));
        return *this;
    }
};

struct OpenResult {
    bool opened = false;
    std::string message;
    bool corrupted = false;
    int64_t entries = -1;
};

OpenResult OpenBytes(const std::string& bytes, bool recover = false) {
    ZipArchive zar;
    OpenResult r;
    r.opened = zar.Open(std::make_shared<BinaryStream>(bytes), true, std::nullopt, recover, true);
    r.message = zar.ErrorMessage();
    r.corrupted = zar.IsCorrupted();
    if (r.opened) {
        r.entries = zar.EntryCount();
    }
    return r;
}

TEST(ArchiveDamaged, RefusalsWithTheirMessages) {
    const std::string notFound = "Central Directory not found; probably a damaged Zip file";
    const std::string multi =
        "This is part of a multi-segment archive, which is not supported by the ZipArchive class";
    const std::string newer = "Archive was written in a newer format than what this software supports (it "
                              "supports up to v2.0 archives)";
    struct Case {
        const char* label;
        std::string bytes;
        std::string message;
        bool corrupted;
    };
    const std::string tooFar = Sample(std::string(0xFFFF, 'c')).bytes + std::string(26, 'x');
    const std::vector<Case> cases = {
        {"leading junk", "MZ" + Sample().bytes, "File does not appear to be a Zip file ('PK' header missing)",
         false},
        {"three bytes", "PK\x03", "File does not appear to be a Zip file ('PK' header missing)", false},
        {"local signature and 17 bytes", "PK\x03\x04" + std::string(17, '\0'), notFound, true},
        {"end record 65,583 bytes before the end", tooFar, notFound, true},
        {"disk number", Sample().Set(Sample::kEnd + 4, 1, 2).bytes, multi, false},
        {"directory disk", Sample().Set(Sample::kEnd + 6, 1, 2).bytes, multi, false},
        {"records on this disk and in total differ", Sample().Set(Sample::kEnd + 10, 3, 2).bytes, multi,
         false},
        {"ZIP64 offset", Sample().Set(Sample::kEnd + 16, 0xFFFFFFFF, 4).bytes, "Can't read zip64 format.",
         true},
        {"directory smaller than its records", Sample().Set(Sample::kEnd + 12, 91, 4).bytes,
         "Central Directory is corrupted.", true},
        {"record signature", Sample().Set(Sample::kSecondRecord, 0x04034B50, 4).bytes,
         "Central Directory is corrupted", true},
        {"directory offset beyond the file", Sample().Set(Sample::kEnd + 16, 5000, 4).bytes,
         "Central Directory is corrupted", true},
        // A size that would have needed a trial allocation of 16 GiB: judged by the bytes
        // that are there, on every machine alike.
        {"directory larger than the file", Sample().Set(Sample::kEnd + 12, 0xFFFFFFF0, 4).bytes,
         "Central Directory is corrupted", true},
        {"version needed 2.1", Sample().Set(Sample::kSecondRecord + 6, 21, 2).bytes, newer, false},
        {"version needed 2.1 with a host in the high byte",
         Sample().Set(Sample::kDirectory + 6, 0x0315, 2).bytes, newer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OpenResult r = OpenBytes(c.bytes);
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.corrupted, c.corrupted);
    }
    // The first check holds in recovery mode too.
    EXPECT_EQ(OpenBytes("MZ" + Sample().bytes, true).message,
              "File does not appear to be a Zip file ('PK' header missing)");
}

TEST(ArchiveDamaged, ForcedZip64FromInfoZipIsRefused) {
    if (!HaveTool("zip")) {
        GTEST_SKIP() << "zip missing";
    }
    TempDir tmp;
    WriteFile(tmp / "a.txt", "zip64");
    const CommandResult made = RunCommand({"zip", "-qj", "-fz", tmp / "z64.zip", tmp / "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ZipArchive zar;
    EXPECT_FALSE(zar.Open(FolderItem::Make(tmp / "z64.zip"), false));
    EXPECT_EQ(zar.ErrorMessage(), "Can't read zip64 format.");
    EXPECT_FALSE(zar.IsOpen());
    // Its records need version 4.5: with the end record's offset made real, they are
    // what refuses it.
    std::string bytes = ReadFile(tmp / "z64.zip");
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    const size_t directory = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(end, std::string::npos);
    bytes.replace(end + 16, 4, LeBytes(directory, 4));
    ZipArchive patched;
    EXPECT_FALSE(patched.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, false, true));
    EXPECT_EQ(patched.ErrorMessage(), "Archive was written in a newer format than what this software "
                                      "supports (it supports up to v2.0 archives)");
}

TEST(ArchiveDamaged, ArchivesThatStillOpen) {
    // The longest comment with 25 bytes behind it: the end record starts 65,582 bytes
    // before the end and is still found.
    const std::string comment(0xFFFF, 'c');
    OpenResult r = OpenBytes(Sample(comment).bytes + std::string(25, 'x'));
    EXPECT_TRUE(r.opened) << r.message;
    EXPECT_EQ(r.entries, 2);

    // The version needed is the low byte: a host system in the high byte is no newer format.
    r = OpenBytes(
        Sample().Set(Sample::kDirectory + 6, 0x0314, 2).Set(Sample::kSecondRecord + 6, 0x0B14, 2).bytes);
    EXPECT_TRUE(r.opened) << r.message;
    EXPECT_EQ(r.entries, 2);

    // An end record inside the comment is the one nearest the end, so it wins.
    r = OpenBytes(Sample(EndRecord(0, 0, 0) + "tail").bytes);
    EXPECT_TRUE(r.opened) << r.message;
    EXPECT_EQ(r.entries, 0);

    // An empty archive is its end record alone.
    ZipArchive empty;
    ASSERT_TRUE(
        empty.Open(std::make_shared<BinaryStream>(EndRecord(0, 0, 0)), true, std::nullopt, false, true));
    EXPECT_EQ(empty.EntryCount(), 0);
    EXPECT_TRUE(empty.IsWritable());
}

TEST(ArchiveDamaged, MoreRecordsThanAnnouncedOpenReadOnlyAndAreNeverRewritten) {
    TempDir tmp;
    const std::string bytes = Sample().Set(Sample::kEnd + 8, 1, 2).Set(Sample::kEnd + 10, 1, 2).bytes;
    WriteFile(tmp / "more.zip", bytes);
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "more.zip"), true)) << zar.ErrorMessage();
    EXPECT_EQ(zar.EntryCount(), 2);
    EXPECT_TRUE(zar.IsCorrupted());
    EXPECT_FALSE(zar.IsWritable());
    // Changes in memory mark the archive changed; closing still writes nothing.
    ASSERT_TRUE(zar.Entry(1)->SetComment("changed"));
    EXPECT_FALSE(zar.Flush());
    EXPECT_EQ(zar.ErrorMessage(), "Archive was opened read-only");
    EXPECT_TRUE(zar.Close());
    EXPECT_EQ(ReadFile(tmp / "more.zip"), bytes);
}

} // namespace

namespace {

// Python writes more than 65,535 members with a ZIP64 end record in front of an ordinary
// one that counts 0xFFFF records and keeps the real directory offset: every member is read,
// the archive is marked damaged and opens read-only.
TEST(ArchiveDamaged, MoreThan65535MembersFromPythonOpenReadOnly) {
    if (!HaveTool("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    TempDir tmp;
    const CommandResult made = RunCommand({"python3", "-c",
                                           "import sys, zipfile\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                           "    for i in range(66000): z.writestr(f'f{i}', b'')\n",
                                           tmp / "many.zip"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "many.zip"), true)) << zar.ErrorMessage();
    EXPECT_EQ(zar.EntryCount(), 66000);
    EXPECT_EQ(zar.Entry(66000)->RawPath(), "f65999");
    EXPECT_TRUE(zar.IsCorrupted());
    EXPECT_FALSE(zar.IsWritable());
}

} // namespace
