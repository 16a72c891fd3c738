// Reading an entry's data: header checks, inflating, CRC and size checks, progress and
// abort, MacBinary and AppleDouble headers, extraction to streams and to memory.

#include "ZipEntryTestSupport.h"
#include "streams/StringWriter.h"
#include "support/LoadedArchive.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace {

// The workers behind the public operations, for the grading and decoding tables.
class EntryProbe : public ZipEntry {
public:
    using ZipEntry::ZipEntry;
    using ZipEntryBase::z_MBHdrLevel;
    using ZipEntryBase::z_unzipMBHdr;
    // Lets a test admit headers whose checksum does not match, which are graded 0 by default.
    void SetMB1(bool on) { supportMB1 = on; }
};

// The probe is not appended to the archive, so the list does not own it and its lifetime is the
// caller's pointer.
std::shared_ptr<EntryProbe> MakeProbe(const std::shared_ptr<ZipArchiveData>& d) {
    return std::make_shared<EntryProbe>(d, MemoryBlock(), "probe", nullptr, "", false, 0);
}

// Leaves the declared size, the declared checksum and the stored bytes alone, so the builder
// writes values that match the data. Tests override those fields afterwards to make an entry
// contradict itself.
ZipBuilderEntry Member(std::string name, std::string data, uint16_t method) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

// Gives the same 87,560 bytes on each call. The numbers pass through all 1000 remainders before
// repeating, since 7919 and 1000 share no factor, so the text compresses well without being one
// short repeated pattern.
std::string Text() {
    std::string s;
    for (int i = 0; i < 4000; ++i) {
        s += "line " + std::to_string(i * 7919 % 1000) + " of the entry\n";
    }
    return s;
}

// The offset of an entry's first data byte in an archive the builder made.
size_t DataStart(const std::string& archive, size_t localHeader = 0) {
    // A local header has 30 fixed bytes, with the lengths of name and extra field at 26 and 28,
    // low byte first. A 5-byte name and no extra field put the data at 35. The casts matter where
    // char is signed: a byte of 80 or more would otherwise turn negative.
    const auto n = static_cast<uint8_t>(archive[localHeader + 26]) |
                   (static_cast<uint8_t>(archive[localHeader + 27]) << 8);
    const auto m = static_cast<uint8_t>(archive[localHeader + 28]) |
                   (static_cast<uint8_t>(archive[localHeader + 29]) << 8);
    return localHeader + 30 + static_cast<size_t>(n) + static_cast<size_t>(m);
}

// One archive entry and the outcome of verifying it. The message is compared only when expected is
// false.
struct VerifyRow {
    std::string label;
    ZipBuilderEntry entry;
    int corruptAt; // a data byte flipped, -1 for none
    bool expected;
    std::string message;
};

class VerifyTable : public ::testing::TestWithParam<VerifyRow> {};

std::vector<VerifyRow> VerifyRows() {
    const std::string text = Text();
    std::vector<VerifyRow> rows;
    rows.push_back({"deflated", Member("a.txt", text, 8), -1, true, ""});
    rows.push_back({"stored", Member("a.txt", text, 0), -1, true, ""});
    rows.push_back({"empty stored", Member("e", "", 0), -1, true, ""});
    {
        ZipBuilderEntry e = Member("dd.txt", text, 8);
        // Bit 3 says that checksum and sizes follow the data in a descriptor.
        e.flags = 8;
        rows.push_back({"data descriptor", e, -1, true, ""});
    }
    // A stored entry is checked like a deflated one: a damaged byte never verifies.
    rows.push_back({"stored damaged", Member("a.txt", text, 0), 100, false, "Checksum error"});
    {
        ZipBuilderEntry e = Member("a.txt", text, 0);
        e.declaredCrc = 0x12345678;
        rows.push_back({"stored wrong crc", e, -1, false, "Checksum error"});
        // The row above keeps its own copy, so the same entry can be reused with another method.
        e.method = 8;
        rows.push_back({"deflated wrong crc", e, -1, false, "Checksum error"});
    }
    {
        ZipBuilderEntry e = Member("x", "0123456789", 0);
        e.declaredSize = 0xFFFFFFF0; // four gigabytes claimed over ten bytes
        // The bytes are given explicitly, so the archive really holds ten while the header claims
        // nearly 4 GB. Reading must stop when the input ends.
        e.storedBytes = "0123456789";
        rows.push_back({"declared 4 GB over 10 bytes", e, -1, false, "Data appears to be corrupted"});
    }
    {
        ZipBuilderEntry e = Member("x", text, 8);
        e.declaredSize = 100; // the compressed data goes on past the declared size
        rows.push_back({"overflow", e, -1, false, "Compressed stream overflow"});
    }
    {
        ZipBuilderEntry e = Member("x", text, 12);
        e.storedBytes = "whatever";
        rows.push_back({"method 12", e, -1, false, "Unsupported compression method (12)"});
    }
    {
        ZipBuilderEntry e = Member("x", text, 99);
        // The entry is both encrypted and of a method that cannot be read; the expected message
        // shows that encryption is reported first.
        e.flags = 1;
        e.storedBytes = "whatever";
        rows.push_back({"encrypted", e, -1, false, "Unsupported format (encrypted)"});
    }
    return rows;
}

TEST_P(VerifyTable, ReadsAndChecks) {
    const VerifyRow& row = GetParam();
    std::string archive = BuildZip({row.entry});
    if (row.corruptAt >= 0) {
        // The position counts from the first data byte, so the flip lands in the contents and
        // leaves the headers intact.
        archive[DataStart(archive) + static_cast<size_t>(row.corruptAt)] ^= 0x55;
    }
    LoadedArchive zip(archive);
    const auto entry = zip.Entry(1);
    EXPECT_EQ(entry->Verify(), row.expected);
    if (!row.expected) {
        EXPECT_EQ(entry->ErrorMessage(), row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, VerifyTable, ::testing::ValuesIn(VerifyRows()), LabelName());

TEST(EntryRead, LocalOnlyEncryptionBitIsAHeaderMismatch) {
    std::string archive = BuildZip({Member("a", "abc", 0)});
    // The central record still says the entry is not encrypted. The two headers must agree, even
    // though the data itself could be read.
    archive[6] = 1; // local flags only
    LoadedArchive zip(archive);
    EXPECT_FALSE(zip.Entry(1)->Verify());
    EXPECT_EQ(zip.Entry(1)->ErrorMessage(), "File Headers mismatch");
}

TEST(EntryRead, DeflatedDamageEndsEarlyOrFailsTheChecksum) {
    const std::string text = Text();
    std::string archive = BuildZip({Member("a", text, 8)});
    // How a flipped bit in a deflate stream shows depends on what the decoder makes of the bits
    // after it: the output may end early, run too long or have the right length with wrong bytes.
    // Hence any of three messages is accepted.
    archive[DataStart(archive) + 40] ^= 0x10;
    LoadedArchive zip(archive);
    EXPECT_FALSE(zip.Entry(1)->Verify());
    const std::string message = zip.Entry(1)->ErrorMessage();
    EXPECT_TRUE(message == "Checksum error" || message == "Incomplete" ||
                message == "Compressed stream overflow")
        << message;
}

// Keeps the reports as pairs of total and done. With abortFirst set, abort is raised on each
// report, not just on the first.
class Recorder : public ZipProgressNotifier {
public:
    std::vector<std::pair<int64_t, int64_t>> calls;
    bool abortFirst = false;
    void ZipFileError(FolderItemPtr, int64_t, const std::string&, bool&) override {}
    void ZipFileStarting(FolderItemPtr, bool&) override {}
    void ZipProgress(ZipEntry*, int64_t total, int64_t done, bool& abort) override {
        calls.emplace_back(total, done);
        if (abortFirst) {
            abort = true;
        }
    }
};

TEST(EntryRead, ProgressAndAbort) {
    LoadedArchive empty(BuildZip({Member("e", "", 0)}));
    auto monitor = std::make_shared<Recorder>();
    empty.d->monitor = monitor;
    EXPECT_TRUE(empty.Entry(1)->Verify());
    // Even an entry without data is reported twice, at its start and at its end, both as 0 of 0.
    EXPECT_EQ(monitor->calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, 0}}));

    LoadedArchive zip(BuildZip({Member("a", Text(), 8)}));
    auto stopper = std::make_shared<Recorder>();
    stopper->abortFirst = true;
    zip.d->monitor = stopper;
    EXPECT_FALSE(zip.Entry(1)->Verify());
    EXPECT_EQ(zip.Entry(1)->ErrorMessage(), "Aborted");
    // After the abort there is one more report, in which done equals total, so a progress display
    // is not left hanging halfway.
    ASSERT_EQ(stopper->calls.size(), 2u);
    EXPECT_EQ(stopper->calls[1].first, stopper->calls[1].second);
}

TEST(MacBinary, Grades) {
    LoadedArchive zip(BuildZip({}));
    const auto probe = MakeProbe(zip.d);
    // Grade 3 is a full match and 0 means no MacBinary header. Grade 1 appears only once headers
    // with a wrong checksum are admitted.
    auto grade = [&](std::string h) {
        MemoryBlock block(h);
        return probe->z_MBHdrLevel(block);
    };
    const std::string good = MacBinaryHeader("name", "TEXTttxt", 10, 0);
    EXPECT_EQ(grade(good), 3);
    std::string noName = MacBinaryHeader("", "TEXTttxt", 10, 0);
    EXPECT_EQ(grade(noName), 0);
    std::string zero82 = good;
    // Byte 82 has to be zero in a MacBinary header, so one stray bit there is enough to refuse it.
    zero82[82] = 1;
    EXPECT_EQ(grade(zero82), 0);
    EXPECT_EQ(grade(MacBinaryHeader("name", "TEXTttxt", 0x80000000, 0)), 0);
    std::string badCrc = good;
    // Damages the stored checksum, not the fields it covers, so the header is otherwise plausible.
    badCrc[125] ^= 1;
    EXPECT_EQ(grade(badCrc), 0);
    probe->SetMB1(true);
    EXPECT_EQ(grade(badCrc), 1);
    std::string longName = MacBinaryHeader(std::string(32, 'n'), "TEXTttxt", 10, 0);
    // The checksum is broken here too, so the header can only pass by the looser rules, and even
    // those refuse a name of 32 characters.
    longName[125] ^= 1;
    EXPECT_EQ(grade(longName), 0);
    EXPECT_EQ(grade(std::string(10, '\0')), 0); // short blocks are never read past
}

TEST(MacBinary, ForkOffsets) {
    LoadedArchive zip(BuildZip({}));
    const auto probe = MakeProbe(zip.d);
    for (const auto& [length, offset] :
         std::vector<std::pair<uint32_t, int64_t>>{{0, 128}, {1, 256}, {128, 256}, {129, 384}}) {
        std::optional<MemoryBlock> header;
        int64_t fork = -1;
        // False selects MacBinary, true AppleDouble. The resource fork follows the 128-byte header
        // and the data, padded to a multiple of 128: 129 data bytes take up 256, so the fork
        // starts at 384.
        ASSERT_TRUE(probe->z_unzipMBHdr(false, MacBinaryHeader("n", "TEXTttxt", length, 0), header, fork));
        ASSERT_TRUE(header);
        EXPECT_EQ(fork, offset) << length;
    }
    // A probe cut short (a recovery read at the end of the archive) is no header.
    std::optional<MemoryBlock> header;
    int64_t fork = -1;
    // A stream that is not MacBinary is no failure: the call returns true and leaves the header
    // empty.
    EXPECT_TRUE(
        probe->z_unzipMBHdr(false, MacBinaryHeader("n", "TEXTttxt", 5, 0).substr(0, 60), header, fork));
    EXPECT_FALSE(header);
}

TEST(AppleDoubleHeader, DecodesAndRefusesBadCompanions) {
    LoadedArchive zip(BuildZip({}));
    const auto probe = MakeProbe(zip.d);
    struct Row {
        std::string label;
        std::string bytes;
        bool ok;
        std::string message;
    };
    // The edits below rely on this layout: the magic in bytes 0 to 3, the number of entries in 24
    // and 25, then 12-byte descriptors from 26 on, each with id, offset and length, high byte
    // first. The first descriptor's offset is therefore at 30 to 33 and its length at 34 to 37.
    const std::string good = AppleDoubleBytes("TEXTttxt", 0x4100, "fork");
    std::string badMagic = good;
    badMagic[3] = 0x00; // AppleSingle
    std::string shortInfo = good;
    shortInfo[37] = 31;
    std::string outside = good;
    // The block has 86 bytes, so the offset becomes 66, and 32 bytes of info from there would end
    // at 98.
    outside[33] = static_cast<char>(good.size() - 20);
    std::string negative = good;
    // A high byte of FF makes the offset negative when read as a signed 32-bit number, which a
    // check against the end alone would let through.
    negative[30] = static_cast<char>(0xFF);
    std::string none = good;
    none[25] = 0;
    const std::vector<Row> rows = {
        {"good", good, true, ""},
        {"ten bytes", good.substr(0, 10), false, "Invalid AppleDouble header"},
        {"wrong magic", badMagic, false, "Invalid AppleDouble header"},
        {"info 31 bytes", shortInfo, false, "Invalid AppleDouble FInfo entry"},
        {"info past the end", outside, false, "Inaccessible AppleDouble FInfo entry"},
        {"info at a negative offset", negative, false, "Inaccessible AppleDouble FInfo entry"},
        {"no entries", none, true, ""},
        {"descriptors cut short", good.substr(0, 30), true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::optional<MemoryBlock> header;
        int64_t fork = 0;
        EXPECT_EQ(probe->z_unzipMBHdr(true, row.bytes, header, fork), row.ok);
        // A header is handed out even when the companion is refused, so callers must go by the
        // return value and not by its presence.
        ASSERT_TRUE(header);
        if (!row.ok) {
            EXPECT_EQ(probe->ErrorMessage(), row.message);
        }
    }
    std::optional<MemoryBlock> header;
    int64_t fork = 0;
    ASSERT_TRUE(probe->z_unzipMBHdr(true, good, header, fork));
    EXPECT_EQ(header->StringValue(65, 8), "TEXTttxt");
    // Of the Finder flags 4100 the high byte goes to offset 73. Byte 74 is not its other half but
    // must stay zero.
    EXPECT_EQ(header->UInt8Value(73), 0x41);
    EXPECT_EQ(header->UInt8Value(74), 0);
    // The fork lies behind 26 bytes of header, two descriptors of 12 bytes and 32 bytes of info.
    EXPECT_EQ(fork, 82);
    // The length is given explicitly because the literal begins with zero bytes and would
    // otherwise be taken as empty.
    EXPECT_EQ(header->StringValue(87, 4), std::string("\0\0\0\4", 4));
}

// Extracts entry with its Mac data and checks both forks; the MacBinary header made for
// it, or nullopt (with the failure recorded) when there is none.
std::optional<MemoryBlock> ExtractForks(ZipEntry& entry, const std::string& data, const std::string& fork) {
    StringWriter dataOut;
    StringWriter rsrcOut;
    std::optional<MemoryBlock> header;
    // Records the failure without ending the test; callers that go on to use the header must check
    // the result themselves.
    if (!entry.Extract(true, &dataOut, &rsrcOut, header)) {
        ADD_FAILURE() << entry.ErrorMessage();
        return std::nullopt;
    }
    EXPECT_EQ(dataOut.WrittenData()->ToString(), data);
    EXPECT_EQ(rsrcOut.WrittenData()->ToString(), fork);
    EXPECT_TRUE(header);
    return header;
}

TEST(MacData, MacBinaryEntrySplitsIntoForks) {
    // A length that is no multiple of 128, so the padding between the forks must be skipped: the
    // fork starts at 1152, not 1128.
    const std::string data = Text().substr(0, 1000);
    const std::string fork = "resource fork bytes";
    LoadedArchive zip(BuildZip({Member("f.bin", MacBinaryStream("f", "TEXTttxt", data, fork), 8)}));
    const auto entry = zip.Entry(1);
    ASSERT_TRUE(ExtractForks(*entry, data, fork));
    // Without Mac data the stream is the data.
    const auto whole = entry->Extract(false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->ToString(), MacBinaryStream("f", "TEXTttxt", data, fork));
    std::optional<MemoryBlock> only;
    // Asks for the header alone, without sinks, after full extractions of the same entry: reading
    // an entry does not use it up.
    EXPECT_TRUE(entry->GetMacBinaryHeader(only));
    EXPECT_EQ(only->StringValue(65, 4), "TEXT");
}

TEST(MacData, CompanionGivesHeaderAndFork) {
    const std::string data = Text();
    for (const std::string& fork : {std::string("tiny fork"), std::string(5000, 'R')}) {
        SCOPED_TRACE(fork.size());
        LoadedArchive zip(
            BuildZip({Member("dir/f.txt", data, 8),
                      Member("__MACOSX/dir/._f.txt", AppleDoubleBytes("TEXTttxt", 0, fork), 8)}));
        // The companion was merged into its partner on loading, so two members count as one entry.
        ASSERT_EQ(zip.Count(), 1);
        const auto entry = zip.Entry(1);
        const std::optional<MemoryBlock> header = ExtractForks(*entry, data, fork);
        ASSERT_TRUE(header);
        // MacBinary stores lengths high byte first: 87,560 is 00 01 56 08. The casts are needed
        // because braces do not allow narrowing to char.
        const std::string length{static_cast<char>(data.size() >> 24), static_cast<char>(data.size() >> 16),
                                 static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xFF)};
        EXPECT_EQ(header->StringValue(83, 4), length);
        std::optional<MemoryBlock> only;
        ASSERT_TRUE(entry->GetMacBinaryHeader(only));
        // Only the first chunk is read for the header alone; the fork length is still the data's.
        EXPECT_EQ(only->StringValue(83, 4), header->StringValue(83, 4));
    }
}

TEST(MacData, CompanionClaimingAHugeForkIsRefusedWithoutAllocating) {
    // The companion claims a fork of three billion bytes but holds four, so the claim must be
    // checked against what is there before memory is set aside for it.
    LoadedArchive zip(BuildZip({Member("f.txt", "data", 8),
                                Member("._f.txt", AppleDoubleBytes("TEXTttxt", 0, "fork", 3000000000u), 8)}));
    const auto entry = zip.Entry(1);
    StringWriter dataOut;
    StringWriter rsrcOut;
    std::optional<MemoryBlock> header;
    EXPECT_FALSE(entry->Extract(true, &dataOut, &rsrcOut, header));
    // Only the beginning is fixed: it tells the user that the Mac data is at fault and not the
    // file's contents.
    EXPECT_EQ(entry->ErrorMessage().rfind("Mac meta data is damaged: ", 0), 0u) << entry->ErrorMessage();
    // Asked to ignore bad Mac data, the entry extracts without it.
    const auto data = entry->Extract(false);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ToString(), "data");
}

// A sink that refuses one of its operations, as a full disk or a folder that takes no
// file would.
class FailingSink : public StringWriter {
public:
    enum class Fails { Nothing, Opening, Writing, Closing };
    explicit FailingSink(Fails fails) : mFails(fails) {}
    // When opening is to fail, the writer underneath is not opened at all.
    bool Open() override { return mFails != Fails::Opening && StringWriter::Open(); }
    bool Write(std::string_view bytes) override {
        return mFails != Fails::Writing && StringWriter::Write(bytes);
    }
    // Closes the writer first and reports the failure afterwards, as when a disk accepts the bytes
    // but fails to finish the file.
    bool Close() override { return StringWriter::Close() && mFails != Fails::Closing; }

private:
    Fails mFails;
};

// Records which entry each progress report is about.
class EntryReports : public ZipProgressNotifier {
public:
    std::vector<std::tuple<ZipEntry*, int64_t, int64_t>> calls;
    void ZipFileError(FolderItemPtr, int64_t, const std::string&, bool&) override {}
    void ZipFileStarting(FolderItemPtr, bool&) override {}
    void ZipProgress(ZipEntry* entry, int64_t total, int64_t done, bool&) override {
        calls.emplace_back(entry, total, done);
    }
    // The report that an entry's read is through (reports within it stop short of the total).
    bool EndReported(ZipEntry* entry) const {
        // Reports are matched by entry as well as by amount, so one about a companion does not
        // count as the end of its partner.
        return std::any_of(calls.begin(), calls.end(), [entry](const auto& call) {
            return std::get<0>(call) == entry && std::get<1>(call) == std::get<2>(call);
        });
    }
};

// One failing operation in one of the two sinks. endReported tells whether the entry's last
// progress report must still arrive.
struct SinkFaultRow {
    std::string label;
    bool companion; // the Mac data comes from an AppleDouble companion with a tiny fork, not MacBinary
    bool inResourceSink;
    FailingSink::Fails fails;
    std::string message;
    bool endReported;
};

void PrintTo(const SinkFaultRow& row, std::ostream* out) { *out << row.label; }

class SinkFaults : public ::testing::TestWithParam<SinkFaultRow> {};

// Where the bytes move from the data sink to the resource sink, a data sink that does not
// close ends the loop as a write error, while a resource sink that does not open ends the
// read at once, with no last progress report.
TEST_P(SinkFaults, EndTheReadWithTheirMessage) {
    const SinkFaultRow& row = GetParam();
    const std::string data = Text().substr(0, 1000);
    const std::string archive =
        row.companion ? BuildZip({Member("f.txt", data, 8),
                                  Member("._f.txt", AppleDoubleBytes("TEXTttxt", 0, "tiny fork"), 8)})
                      : BuildZip({Member("f.bin", MacBinaryStream("f", "TEXTttxt", data, "fork bytes"), 8)});
    LoadedArchive zip(archive);
    auto monitor = std::make_shared<EntryReports>();
    zip.d->monitor = monitor;
    // Only one sink fails in each row, so the message can be traced to it.
    FailingSink dataOut(row.inResourceSink ? FailingSink::Fails::Nothing : row.fails);
    FailingSink rsrcOut(row.inResourceSink ? row.fails : FailingSink::Fails::Nothing);
    std::optional<MemoryBlock> header;
    const auto entry = zip.Entry(1);
    EXPECT_FALSE(entry->Extract(true, &dataOut, &rsrcOut, header));
    EXPECT_EQ(entry->ErrorMessage(), row.message);
    EXPECT_EQ(monitor->EndReported(entry.get()), row.endReported);
}

// A refused write stops the loop but still lets the last report through, while a sink that does
// not open prevents it. The companion row differs: the fork comes from another entry, so the
// partner's own data has been read to its end and reported, and the message gains the Mac prefix.
INSTANTIATE_TEST_SUITE_P(
    Sinks, SinkFaults,
    ::testing::Values(SinkFaultRow{"data sink does not open", false, false, FailingSink::Fails::Opening,
                                   "Opening destination file failed", false},
                      SinkFaultRow{"data sink refuses a write", false, false, FailingSink::Fails::Writing,
                                   "File write error (disk full?)", true},
                      SinkFaultRow{"data sink does not close at the fork", false, false,
                                   FailingSink::Fails::Closing, "File write error (disk full?)", true},
                      SinkFaultRow{"resource sink does not open", false, true, FailingSink::Fails::Opening,
                                   "Opening destination rsrc fork failed", false},
                      SinkFaultRow{"companion resource sink does not open", true, true,
                                   FailingSink::Fails::Opening,
                                   "Mac meta data is damaged: Opening destination rsrc fork failed", true}),
    LabelName());

TEST(MemoryExtraction, AllocatesByWhatArrivesUpToTheLimit) {
    const std::string text = Text();
    LoadedArchive zip(BuildZip({Member("a", text, 8), Member("d/", "", 0)}));
    // The limit belongs to the class and not to an entry, so it has to be put back or later tests
    // would run with 1000 bytes. The checks in between are EXPECTs, which do not leave the test
    // before that happens.
    const uint64_t old = ZipEntry::MemoryExtractionLimit();
    ZipEntry::SetMemoryExtractionLimit(1000);
    // Nothing is returned when the limit is passed, not even the part that would have fitted.
    EXPECT_EQ(zip.Entry(1)->Extract(false), nullptr);
    EXPECT_EQ(zip.Entry(1)->ErrorMessage(),
              "The entry is larger than the 1000 bytes that can be extracted to memory");
    ZipEntry::SetMemoryExtractionLimit(old);
    const auto all = zip.Entry(1)->Extract(false);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->ToString(), text);
    const auto folder = zip.Entry(2)->Extract(false);
    ASSERT_TRUE(folder);
    // A folder gives an empty block rather than null, so null is left to mean failure.
    EXPECT_EQ(folder->Size(), 0u);
    std::optional<MemoryBlock> header;
    // With no sink for the data the call fails with a message on the entry; the exception behind
    // it does not reach the caller.
    EXPECT_FALSE(zip.Entry(1)->Extract(false, nullptr, nullptr, header));
    EXPECT_EQ(zip.Entry(1)->ErrorMessage(), "Internal error (exception)");
}

} // namespace
