// Writing one member: progress checkpoints, stored and deflated data, MacBinary packing,
// the failure codes, sequential sinks, and the limits of ZIP without ZIP64.

#include "ArchiveTestSupport.h"
#include "platform/BinaryStream.h"
#include "streams/StringReader.h"
#include "streams/ZipSeqOutputStream.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Central = ZipConfig::LongFileHeader;

// The operand is widened before the shift, because 5 << 30 is 5,368,709,120 and does not fit a
// 32-bit int.
constexpr int64_t k5GiB = int64_t{5} << 30;

// Each test works on a new writable archive with a recording monitor attached. Member order
// matters: path is built from tmp, and since members are destroyed in reverse order, zar goes
// before the folder that holds its file.
struct Fixture {
    TempDir tmp;
    std::string path = tmp / "a.zip";
    TestArchive zar;
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();

    Fixture() {
        EXPECT_TRUE(zar.Open(FolderItem::Make(path), true, ZipArchive::EncodedAsShiftJIS(), false, true))
            << zar.ErrorMessage();
        zar.SetProgressMonitor(monitor);
    }
    // Puts the arguments most tests need first and reorders them for AddItemByStreams, which wants
    // the resource fork ahead of the header. The date is fixed to TestDate(), so a test about
    // dates has to call AddItemByStreams itself. The result is the member's index counted from 1,
    // 0 after an abort, or a negative code on failure.
    int64_t Add(std::shared_ptr<SeqDataInputStream> data, int64_t length, const std::string& name,
                const MemoryBlock* header = nullptr, std::shared_ptr<SeqDataInputStream> rsrc = nullptr,
                int64_t rsrcLength = 0, bool compress = true) {
        return zar.AddItemByStreams(std::move(data), length, std::move(rsrc), rsrcLength, header, name,
                                    nullptr, TestDate(), compress);
    }
    uint64_t FileLength() const { return FolderItem(path).Length(); }
};

TEST(ArchiveWriteEntry, ProgressCheckpointsAndForksAsPeersReadThem) {
    SKIP_WITHOUT_ZIP_PEERS();
    struct Case {
        const char* label;
        bool macBinary;
        // Sizes of the successive reads from the data source, which add up to 40000 in both rows.
        // With MacBinary the 128-byte header takes the front of the first 16384-byte chunk,
        // leaving 16256 for data.
        std::vector<int64_t> reads;
        std::vector<int64_t> done;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"plain", false, {16384, 16384, 7232}, {0, 16384, 32768, 40000}, 40000},
        // Header and first chunk fill one copy chunk; the 64 padding bytes are not reported.
        {"MacBinary", true, {16256, 16384, 7360}, {0, 16384, 32768, 40128, 40192}, 40192},
    };
    const std::string data = PseudoRandomBytes(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        // Built for both rows but passed on only for the MacBinary one. The lengths given here
        // have to match those given to Add, or the member fails.
        const MemoryBlock header =
            f.zar.MakeMacBinaryHeader(40000, 0, "data.bin", "BINA", "ttxt", std::nullopt, std::nullopt);
        auto source = std::make_shared<ScriptedSource>(data);
        const int64_t index = f.Add(source, 40000, "data.bin", c.macBinary ? &header : nullptr);
        ASSERT_EQ(index, 1) << f.zar.ErrorMessage();
        EXPECT_EQ(source->reads, c.reads);
        EXPECT_EQ(source->opened, 1);
        EXPECT_EQ(source->closed, 1);
        EXPECT_EQ(f.monitor->DoneValues(), c.done);
        // The total must be the same in each report, so it has to include header and padding from
        // the first one on.
        for (const MonitorEvent& e : f.monitor->Only(MonitorEvent::Progress)) {
            EXPECT_EQ(e.total, c.total);
        }
        EXPECT_EQ(f.zar.Entry(1)->Size(), static_cast<uint32_t>(c.total));
        ASSERT_TRUE(f.zar.Close()) << f.zar.ErrorMessage();
        // A MacBinary fork is padded with zeros to a multiple of 128. Header and data make 40128
        // bytes, which is 313 blocks and a half, so 64 zeros bring the member to 314 blocks or
        // 40192 bytes.
        const std::string content = c.macBinary ? header.ToString() + data + std::string(64, '\0') : data;
        ZipPeerOptions options;
        options.jobSettings = false;
        EXPECT_ZIP_PEERS_ACCEPT(f.path, {{"data.bin", content, std::nullopt, 0, TestDateFields(), 8}},
                                options);
    }
}

TEST(ArchiveWriteEntry, FolderAndEmptyMembersAreStoredWithoutProgress) {
    SKIP_WITHOUT_ZIP_PEERS();
    Fixture f;
    ASSERT_EQ(f.Add(nullptr, 0, "dir/"), 1) << f.zar.ErrorMessage();
    ASSERT_EQ(f.Add(std::make_shared<ScriptedSource>(""), 0, "dir/empty.txt"), 2) << f.zar.ErrorMessage();
    ASSERT_EQ(f.Add(std::make_shared<StringReader>("x"), 1, "dir/x.txt"), 3) << f.zar.ErrorMessage();
    // Both values belong to x.txt, one byte long: 0 before the copy and 1 after it. The folder and
    // the empty file add no report.
    EXPECT_EQ(f.monitor->DoneValues(), (std::vector<int64_t>{0, 1}));

    const auto folder = f.zar.Entry(1);
    // The central directory record can be inspected while the archive is still open, before Close
    // writes the directory.
    const MemoryBlock& record = folder->z_Header();
    EXPECT_EQ(record.UInt16Value(Central::kCompressionMethodOffset), 0);
    EXPECT_EQ(record.UInt32Value(Central::kCrcOffset), 0u);
    EXPECT_EQ(record.UInt32Value(Central::kCompressedSizeOffset), 0u);
    // 0x10 is the MS-DOS directory attribute.
    EXPECT_EQ(folder->ExternalFileAttributes(), 0x10);
    // No data: each next member starts right after the previous local header.
    EXPECT_EQ(f.zar.Entry(2)->localHeaderOffset(), 30u + 4u);
    // A local header is 30 fixed bytes plus the name. "dir/" has 4 characters and ends at 34;
    // "dir/empty.txt" has 13, so the third member starts at 34 + 30 + 13 = 77. An extra field or a
    // data descriptor on either member would shift these offsets.
    EXPECT_EQ(f.zar.Entry(3)->localHeaderOffset(), 34u + 30u + 13u);
    EXPECT_EQ(f.zar.Entry(2)->CompressionMethod(), 0) << "compress asked, but an empty member is stored";
    EXPECT_EQ(f.zar.Entry(3)->CompressionMethod(), 8);
    ASSERT_TRUE(f.zar.Close()) << f.zar.ErrorMessage();
    ZipPeerOptions options;
    EXPECT_ZIP_PEERS_ACCEPT(f.path,
                            {{"dir/", std::nullopt, std::nullopt, 0x10, TestDateFields(), 0},
                             {"dir/empty.txt", "", std::nullopt, 0, TestDateFields(), 0},
                             {"dir/x.txt", "x", std::nullopt, 0, TestDateFields(), 8}},
                            options);
}

TEST(ArchiveWriteEntry, NamesAndDates) {
    Fixture f;
    // Flushing first settles the archive, so that the dirty flag checked below speaks for the
    // refused Add alone.
    ASSERT_TRUE(f.zar.Flush());
    EXPECT_EQ(f.Add(nullptr, 0, ""), -50);
    EXPECT_EQ(f.zar.ErrorMessage(), "Name must not be empty");
    EXPECT_FALSE(f.zar.d->dirty) << "an empty name changes nothing";
    EXPECT_EQ(f.zar.EntryCount(), 0);

    struct Case {
        std::string name;
        std::string stored;
    };
    // One leading slash is dropped, no more: "//b" keeps its second one. A lone "/" stays, since
    // removing it would leave the empty name refused above. The Japanese character becomes 0x95
    // 0x5C in Shift-JIS; its second byte equals an ASCII backslash and must come through as part
    // of the character, not as a separator.
    for (const Case& c :
         std::vector<Case>{{"/a.txt", "a.txt"}, {"/", "/"}, {"//b", "/b"}, {"表.txt", "\x95\x5C.txt"}}) {
        const int64_t index = f.Add(nullptr, 0, c.name);
        ASSERT_GE(index, 1) << f.zar.ErrorMessage();
        EXPECT_EQ(f.zar.Entry(index)->z_origEncodedName().Bytes(), c.stored) << c.name;
    }

    struct DateCase {
        std::optional<Date> date;
        uint16_t dosDate;
        uint16_t dosTime;
    };
    // A DOS date packs year - 1980, month and day as 7, 4 and 5 bits; the time packs hour, minute
    // and seconds halved. So 2024 gives 44 and 57 seconds give 28, the odd second being lost. A
    // date before 1980 is raised to 1 January 1980, 00:00, while no date at all leaves both fields
    // 0.
    const std::vector<DateCase> dates = {
        {Date::FromFields(1979, 12, 31), (1 << 5) | 1, 0}, // the first moment the fields hold
        {std::nullopt, 0, 0},
        {Date::FromFields(2024, 7, 15, 14, 30, 57), (44 << 9) | (7 << 5) | 15, (14 << 11) | (30 << 5) | 28},
    };
    for (const DateCase& c : dates) {
        // Called directly because Add always passes TestDate(). The name "d" is used for all three
        // members, so this also relies on duplicate names being accepted.
        const int64_t index =
            f.zar.AddItemByStreams(nullptr, 0, nullptr, 0, nullptr, "d", nullptr, c.date, true);
        ASSERT_GE(index, 1) << f.zar.ErrorMessage();
        const MemoryBlock& record = f.zar.Entry(index)->z_Header();
        EXPECT_EQ(record.UInt16Value(Central::kLastModDateOffset), c.dosDate);
        EXPECT_EQ(record.UInt16Value(Central::kLastModTimeOffset), c.dosTime);
    }
}

TEST(ArchiveWriteEntry, AbortedMembersLeaveNothingBehind) {
    SKIP_WITHOUT_ZIP_PEERS();
    struct Case {
        const char* label;
        bool atStart; // else at the final report
    };
    for (const Case& c : {Case{"first report", true}, Case{"final report", false}}) {
        SCOPED_TRACE(c.label);
        Fixture f;
        ASSERT_EQ(f.Add(std::make_shared<StringReader>("kept"), 4, "kept.txt"), 1);
        // The offset where the next local header goes. An abort must bring it back to this value,
        // or a gap would stay between the members.
        const uint64_t start = f.zar.startOfDirInArchive;
        // The item name is checked so that kept.txt and next.txt pass through the same monitor
        // without being aborted. For gone.bin the two rows stop either at the report of 0 or at
        // the one of 20000 out of 20000.
        f.monitor->onProgress = [&](const MonitorEvent& e, bool& abort) {
            if (e.item == "gone.bin" && (c.atStart ? e.done == 0 : e.done == e.total)) {
                abort = true;
            }
        };
        auto source = std::make_shared<ScriptedSource>(PseudoRandomBytes(20000));
        // An abort returns 0, which is neither a valid index nor one of the negative failure
        // codes.
        EXPECT_EQ(f.Add(source, 20000, "gone.bin"), 0);
        EXPECT_EQ(f.zar.ErrorMessage(), "Aborted");
        // The report of 0 comes before the source is opened, so aborting there leaves the stream
        // untouched.
        EXPECT_EQ(source->opened, c.atStart ? 0 : 1);
        EXPECT_EQ(f.zar.EntryCount(), 1);
        EXPECT_EQ(f.zar.startOfDirInArchive, start);
        ASSERT_EQ(f.Add(std::make_shared<StringReader>("next"), 4, "next.txt"), 2);
        EXPECT_EQ(f.zar.Entry(2)->localHeaderOffset(), start)
            << "the next member takes the aborted one's place";
        ASSERT_TRUE(f.zar.Close()) << f.zar.ErrorMessage();
        EXPECT_ZIP_PEERS_ACCEPT(f.path, {{"kept.txt", "kept"}, {"next.txt", "next"}});
    }
}

TEST(ArchiveWriteEntry, FailuresOfSourcesAndHeaders) {
    const std::string data = PseudoRandomBytes(40000);
    struct Case {
        const char* label;
        int64_t claimedLength;
        bool macBinary;
        int64_t result;
        std::string message;
    };
    // The source always holds 40000 bytes. A claim of 50000 therefore runs dry 10000 bytes early,
    // with or without a header. In the last row the source could supply the 39999 bytes claimed,
    // but the header announces 50000, and that mismatch gets a message of its own.
    const std::vector<Case> cases = {
        {"short source", 50000, false, -2, "Read error, the archived item may be corrupted"},
        {"short source, MacBinary", 50000, true, -2, "Read error, the archived item may be corrupted"},
        {"header disagrees", 39999, true, -2, "An unexpected error occurred while storing an item: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        // The header always says 50000: right for the short sources, wrong for 39999.
        const MemoryBlock header =
            f.zar.MakeMacBinaryHeader(50000, 0, "d", "BINA", "ttxt", std::nullopt, std::nullopt);
        EXPECT_EQ(f.Add(std::make_shared<ScriptedSource>(data), c.claimedLength, "d",
                        c.macBinary ? &header : nullptr),
                  c.result);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. It is needed because the third message goes on with details after the
        // colon.
        EXPECT_EQ(f.zar.ErrorMessage().rfind(c.message, 0), 0u) << f.zar.ErrorMessage();
        EXPECT_EQ(f.zar.EntryCount(), 0);
        // Nothing was added before, so a complete rollback returns the offset to 0.
        EXPECT_EQ(f.zar.startOfDirInArchive, 0u);
    }

    // An abort in the data fork still opens the resource fork: its failure wins.
    Fixture f;
    // The report of 0 is let through so that the data fork gets opened and copying begins; the
    // abort is raised by the first report after that.
    f.monitor->onProgress = [](const MonitorEvent& e, bool& abort) { abort = e.done > 0; };
    const MemoryBlock header =
        f.zar.MakeMacBinaryHeader(40000, 300, "d", "BINA", "ttxt", std::nullopt, std::nullopt);
    auto rsrc = std::make_shared<ScriptedSource>(std::string(300, 'r'), false);
    // The result is the open failure, -38, and not the 0 an abort would give.
    EXPECT_EQ(f.Add(std::make_shared<ScriptedSource>(data), 40000, "d", &header, rsrc, 300), -38);
    EXPECT_EQ(f.zar.ErrorMessage(), "Opening the source rsrc stream failed");
    // The counter records the attempt to open, even though this source refuses.
    EXPECT_EQ(rsrc->opened, 1);

    // The aborting monitor is still attached but does not interfere: a source that refuses to open
    // delivers nothing, so no report above 0 is reached.
    auto refused = std::make_shared<ScriptedSource>(data, false);
    EXPECT_EQ(f.Add(refused, 40000, "e"), -38);
    EXPECT_EQ(f.zar.ErrorMessage(), "Opening the source data stream failed");
}

// A sink that collects what the engine sends; it never seeks.
struct Sink {
    std::shared_ptr<ZipSeqOutputStream> stream = std::make_shared<ZipSeqOutputStream>();
    std::string bytes;
    bool refuse = false;
    std::vector<uint64_t> lengthsBefore;

    Sink() {
        // The callback captures this, so a Sink must not be copied or moved once built, and it has
        // to outlive any archive that still writes to it. While refuse is set, nothing is appended
        // and the error flag tells the stream that the write failed.
        stream->OnWrite = [this](std::string_view data, bool& error) {
            if (refuse) {
                error = true;
                return;
            }
            bytes.append(data);
        };
    }
};

TEST(ArchiveWriteEntry, SequentialSinkGetsDescriptorsRightAfterTheData) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    Sink sink;
    TestArchive zar;
    ASSERT_TRUE(zar.OpenForSequentialWriting(sink.stream, ZipArchive::EncodedAsShiftJIS()))
        << zar.ErrorMessage();
    const std::string text(30000, 'a');
    const std::string noise = PseudoRandomBytes(30000);
    struct Member {
        std::string name;
        std::string data;
        bool compress;
    };
    // One member of each kind: folder, deflated, stored, and empty with compression asked for. The
    // peers below expect the methods 0, 8, 0 and 0.
    const std::vector<Member> members = {
        {"dir/", "", true}, {"dir/text.txt", text, true}, {"stored.bin", noise, false}, {"empty", "", true}};
    std::vector<uint64_t> startsSeen;
    for (const Member& m : members) {
        // The sink's size just before the call is where the new member has to start. The match
        // with localHeaderOffset shows that the previous member, descriptor included, had been
        // sent in full when its call returned.
        startsSeen.push_back(sink.bytes.size());
        // Only the folder passes a null stream; the member "empty" has a real source that yields
        // no bytes.
        const int64_t index = zar.AddItemByStreams(
            m.data.empty() && m.name.back() == '/' ? nullptr : std::make_shared<StringReader>(m.data),
            static_cast<int64_t>(m.data.size()), nullptr, 0, nullptr, m.name, nullptr, TestDate(),
            m.compress);
        ASSERT_GE(index, 1) << zar.ErrorMessage();
        EXPECT_EQ(zar.Entry(index)->localHeaderOffset(), startsSeen.back());
        // The flags are the two bytes at offset 6 of a local header. Bit 3, value 8, says that CRC
        // and sizes follow the data, which is needed here because a sink cannot go back to fill
        // them in. Comparing the whole field also shows that no other flag is set, for the folder
        // and the empty member too.
        EXPECT_EQ(Le(sink.bytes, startsSeen.back() + 6, 2), 8u)
            << m.name << ": flag bit 3 in the local header";
    }
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    const std::string path = tmp / "seq.zip";
    // Only after Close does the sink hold a complete archive, since the central directory is sent
    // last.
    WriteFile(path, sink.bytes);
    EXPECT_ZIP_PEERS_ACCEPT(path, {{"dir/", std::nullopt, std::nullopt, 0x10, TestDateFields(), 0},
                                   {"dir/text.txt", text, std::nullopt, 0, TestDateFields(), 8},
                                   {"stored.bin", noise, std::nullopt, 0, TestDateFields(), 0},
                                   {"empty", "", std::nullopt, 0, TestDateFields(), 0}});
}

TEST(ArchiveWriteEntry, SequentialSinkAfterAFailedMember) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    Sink sink;
    ZipArchive zar;
    ASSERT_TRUE(zar.OpenForSequentialWriting(sink.stream, ZipArchive::EncodedAsShiftJIS()));
    ASSERT_EQ(zar.AddItemByStreams(std::make_shared<StringReader>("first"), 5, nullptr, 0, nullptr,
                                   "first.txt", nullptr, TestDate(), true),
              1);
    // Its local header reaches the sink before the source refuses to open.
    EXPECT_EQ(zar.AddItemByStreams(std::make_shared<ScriptedSource>("x", false), 1, nullptr, 0, nullptr,
                                   "failed.txt", nullptr, TestDate(), true),
              -38);
    // The header of failed.txt is already out and cannot be taken back, unlike in a seekable file.
    // The next member must start after these bytes, and its recorded offset must count them, or
    // readers would land in the wrong place. The failed member still uses up no index: after.txt
    // becomes number 2.
    const uint64_t deadEnd = sink.bytes.size();
    ASSERT_EQ(zar.AddItemByStreams(std::make_shared<StringReader>("after"), 5, nullptr, 0, nullptr,
                                   "after.txt", nullptr, TestDate(), true),
              2)
        << zar.ErrorMessage();
    EXPECT_EQ(zar.Entry(2)->localHeaderOffset(), deadEnd);

    // Bytes the sink refuses are a write error, not a success.
    sink.refuse = true;
    EXPECT_EQ(zar.AddItemByStreams(std::make_shared<StringReader>("lost"), 4, nullptr, 0, nullptr, "lost.txt",
                                   nullptr, TestDate(), true),
              -2);
    EXPECT_EQ(zar.ErrorMessage(), "Write error, the archived item may be corrupted");
    // The sink has to accept bytes again before Close, which still needs to write the central
    // directory.
    sink.refuse = false;

    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    const std::string path = tmp / "seq.zip";
    WriteFile(path, sink.bytes);
    ZipPeerOptions options;
    // The leftover header of failed.txt lies between the two good members, so the peers must not
    // insist that members follow each other without gaps.
    options.contiguous = false;
    EXPECT_ZIP_PEERS_ACCEPT(path, {{"first.txt", "first"}, {"after.txt", "after"}}, options);
}

TEST(ArchiveWriteEntry, OpenForSequentialWritingRefusals) {
    Sink sink; // outlives the archive, which writes its directory when destroyed
    ZipArchive zar;
    EXPECT_FALSE(zar.OpenForSequentialWriting(nullptr, std::nullopt));
    EXPECT_EQ(zar.ErrorMessage(), "No output stream specified");
    // The first valid sink makes the archive open. A second call, even with a valid stream, must
    // then be refused without replacing that sink.
    ASSERT_TRUE(zar.OpenForSequentialWriting(sink.stream, std::nullopt));
    EXPECT_FALSE(zar.OpenForSequentialWriting(std::make_shared<ZipSeqOutputStream>(), std::nullopt));
    EXPECT_EQ(zar.ErrorMessage(), "Unexpected error (exception)");
    EXPECT_TRUE(zar.IsWritable()) << "the first sink stays open";
}

TEST(ArchiveWriteEntry, MembersOf4GiBAreRefusedBeforeAnythingIsRead) {
    Fixture f;
    ASSERT_EQ(f.Add(std::make_shared<StringReader>("ok"), 2, "ok.txt"), 1);
    const uint64_t start = f.zar.startOfDirInArchive;
    struct Case {
        const char* label;
        int64_t dataLength;
        bool macBinary;
    };
    // Sizes have 32-bit fields, and 0xFFFFFFFF itself is reserved as the ZIP64 marker, so it is
    // refused as well. In the MacBinary row, data plus header is 0xFFFFFF81 and would still fit.
    // Padding the data to 0xFFFFFF80 and adding the 0x80 header bytes gives exactly 0x100000000,
    // so the check has to use the padded size.
    for (const Case& c : {Case{"5 GiB", k5GiB, false}, Case{"0xFFFFFFFF", 0xFFFFFFFF, false},
                          Case{"MacBinary rounding past the limit", 0xFFFFFF01, true}}) {
        SCOPED_TRACE(c.label);
        const MemoryBlock header = f.zar.MakeMacBinaryHeader(static_cast<uint64_t>(c.dataLength), 0, "big",
                                                             "BINA", "ttxt", std::nullopt, std::nullopt);
        // The source holds just four bytes. If the claimed length were not checked first, the
        // failure would be a short read with a different message.
        auto source = std::make_shared<ScriptedSource>("tiny");
        EXPECT_EQ(f.Add(source, c.dataLength, "big.bin", c.macBinary ? &header : nullptr), -2);
        EXPECT_EQ(f.zar.ErrorMessage(),
                  "The item is too large for a ZIP archive: each entry must be smaller than 4 GB");
        EXPECT_EQ(source->opened, 0);
        EXPECT_EQ(f.zar.EntryCount(), 1);
        EXPECT_EQ(f.zar.startOfDirInArchive, start);
    }

    // A file the file system says is 5 GiB (sparse): counted, but not added.
    const std::string sparse = f.tmp / "sparse.bin";
    WriteFile(sparse, "");
    // Extending an empty file sets its length without writing data, so on file systems with sparse
    // files the 5 GiB take up almost no space.
    ASSERT_EQ(::truncate(sparse.c_str(), k5GiB), 0);
    EXPECT_EQ(f.zar.CalcItemSize(FolderItem::Make(sparse), kNoMacBinary), k5GiB);
    EXPECT_EQ(f.zar.AddItemToRoot(FolderItem::Make(sparse), kNoMacBinary, true), -2);
    EXPECT_EQ(f.zar.ErrorMessage(),
              "The item is too large for a ZIP archive: each entry must be smaller than 4 GB");
    ASSERT_TRUE(f.zar.Close());
    // A small file shows that neither the refused streams nor the sparse file left data behind;
    // just ok.txt and the directory are in it.
    EXPECT_LT(FolderItem(f.path).Length(), 1000u);
}

TEST(ArchiveWriteEntry, MembersBeyondThe4GiBOffsetAreRefused) {
    Fixture f;
    // As if 4 GiB had been written already; the file itself stays sparse.
    f.zar.startOfDirInArchive = 0xFFFFFFF0;
    // Only 16 bytes remain below 4 GiB, fewer than the 38 this member's local header alone needs.
    // Compression is off, so its 100 bytes cannot shrink.
    EXPECT_EQ(f.Add(std::make_shared<StringReader>(std::string(100, 's')), 100, "over.bin", nullptr, nullptr,
                    0, false),
              -2);
    EXPECT_EQ(f.zar.ErrorMessage(), "The archive would grow beyond the 4 GB a ZIP archive can address");
    EXPECT_EQ(f.zar.EntryCount(), 0);
    // The refusal must leave the offset as it was, not at some point inside the rejected member.
    EXPECT_EQ(f.zar.startOfDirInArchive, 0xFFFFFFF0u);
    f.zar.startOfDirInArchive = 0xFFFFFFFF;
    // At this offset no local header can be addressed at all, so the member is refused before its
    // source is opened.
    auto source = std::make_shared<ScriptedSource>("x");
    EXPECT_EQ(f.Add(source, 1, "late.bin"), -2);
    EXPECT_EQ(source->opened, 0);
    EXPECT_EQ(f.zar.ErrorMessage(), "The archive would grow beyond the 4 GB a ZIP archive can address");
    // Closing at that offset is refused too, and reported.
    EXPECT_FALSE(f.zar.Close());
    EXPECT_EQ(f.zar.ErrorMessage(), "The archive would grow beyond the 4 GB a ZIP archive can address");
}

TEST(ArchiveWriteEntry, The65536thEntryIsRefused) {
    SKIP_WITHOUT_ZIP_PEERS();
    Fixture f;
    // Members can be added with no monitor attached, and none is needed here.
    f.zar.SetProgressMonitor(nullptr);
    std::vector<ZipPeerEntry> expected;
    // The end record counts entries in 16 bits, so 65,535 is the largest number it can hold. Each
    // Add must return the running index, which shows that no member is skipped or merged on the
    // way.
    for (int i = 1; i <= 65535; ++i) {
        const std::string name = std::string("e").append(std::to_string(i));
        ASSERT_EQ(f.Add(nullptr, 0, name), i) << f.zar.ErrorMessage();
        expected.push_back({name});
    }
    EXPECT_EQ(f.Add(nullptr, 0, "one too many"), -2);
    EXPECT_EQ(f.zar.ErrorMessage(), "A ZIP archive cannot hold more than 65,535 entries");
    // The refused entry must not spoil the archive: it still closes, and the peers find exactly
    // the 65,535 names collected above.
    ASSERT_TRUE(f.zar.Close()) << f.zar.ErrorMessage();
    EXPECT_ZIP_PEERS_ACCEPT(f.path, expected);
}

} // namespace
