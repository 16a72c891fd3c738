// Compaction: entries moved to the front, descriptors dropped, shared local headers moved
// once, archives that cannot be compacted safely left as they are, and a process killed in
// the middle of a compaction leaving the old archive or the new one, never a broken one.

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "streams/ZipSeqOutputStream.h"
#include "support/ZipBuilder.h"
#include "support/ZipPeers.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

std::string Contents(const ZipEntry& entry) {
    const std::shared_ptr<MemoryBlock> data = const_cast<ZipEntry&>(entry).Extract(false);
    return data ? data->ToString() : "<" + entry.ErrorMessage() + ">";
}

TEST(ArchiveCompact, ClosesTheGapOfARemovedEntryOnAFileAndOnAStream) {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"one.bin", PseudoRandomBytes(30000, 1)},
        {"two.bin", PseudoRandomBytes(50000, 2)},
        {"three.txt", "the third entry"},
        {"four.bin", PseudoRandomBytes(20000, 4)}};
    for (const bool onFile : {true, false}) {
        SCOPED_TRACE(onFile ? "file: compacted into a new file" : "stream: compacted in place");
        TempDir tmp;
        const std::string path = tmp / "a.zip";
        auto stream = std::make_shared<BinaryStream>();
        TestArchive zar;
        ASSERT_TRUE(onFile ? zar.Open(FolderItem::Make(path), true)
                           : zar.Open(stream, true, std::nullopt, false, true));
        zar.d->copyChunkSize = 4096; // several chunks per entry
        for (const auto& [name, text] : texts) {
            ASSERT_GE(AddText(zar, name, text), 1);
        }
        ASSERT_TRUE(zar.Flush());
        const uint64_t secondAt = zar.Entry(2)->localHeaderOffset();
        ASSERT_TRUE(zar.RemoveEntry(2));
        ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
        EXPECT_EQ(zar.Entry(1)->localHeaderOffset(), 0u);
        EXPECT_EQ(zar.Entry(2)->localHeaderOffset(), secondAt);
        EXPECT_EQ(zar.Entry(2)->z_Header().UInt32Value(Central::kLocalHeaderOffsetOffset), secondAt);
        // Read before closing: the records already point at the moved bytes.
        EXPECT_EQ(Contents(*zar.Entry(2)), "the third entry");
        EXPECT_EQ(Contents(*zar.Entry(3)), texts[3].second);
        // Entries added after a compaction go where the compacted ones end.
        ASSERT_EQ(AddText(zar, "five.txt", "added afterwards"), 4);
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        if (!onFile) {
            WriteFile(path, stream->Data());
        }
        SKIP_WITHOUT_ZIP_PEERS();
        ZipPeerOptions options;
        options.jobSettings = false;
        EXPECT_ZIP_PEERS_ACCEPT(path,
                                {{"one.bin", texts[0].second},
                                 {"three.txt", texts[2].second},
                                 {"four.bin", texts[3].second},
                                 {"five.txt", "added afterwards"}},
                                options);
    }
}

TEST(ArchiveCompact, AnArchiveWithoutEntriesBecomesItsEndRecord) {
    TempDir tmp;
    const std::string path = tmp / "e.zip";
    {
        TestArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        ASSERT_EQ(AddText(zar, "gone.txt", "removed before compacting"), 1);
        ASSERT_TRUE(zar.SetComment("note"));
        ASSERT_TRUE(zar.RemoveEntry(1));
        ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
        EXPECT_EQ(zar.startOfDirInArchive, 0u);
        ASSERT_TRUE(zar.Close());
    }
    EXPECT_EQ(ReadFile(path), EndRecord(0, 0, 0, "note"));
}

// Members written by a streaming writer, sizes in data descriptors (bit 3): the sizes go
// into the local headers, the descriptors go, and the central records lose bit 3 with
// them, so that strict readers find headers that agree.
TEST(ArchiveCompact, DataDescriptorsAreFoldedIntoTheLocalHeaders) {
    TempDir tmp;
    const std::string path = tmp / "seq.zip";
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"a.txt", "streamed a"}, {"b.bin", PseudoRandomBytes(40000, 8)}, {"c.txt", "streamed c"}};
    {
        auto sink = std::make_shared<ZipSeqOutputStream>();
        std::string bytes;
        sink->OnWrite = [&bytes](std::string_view chunk, bool&) { bytes.append(chunk); };
        ZipArchive zar;
        ASSERT_TRUE(zar.OpenForSequentialWriting(sink, std::nullopt));
        for (const auto& [name, text] : texts) {
            ASSERT_GE(AddText(zar, name, text), 1);
        }
        EXPECT_FALSE(zar.Compact());
        EXPECT_EQ(zar.ErrorMessage(), "An archive written to a sequential sink cannot be compacted");
        ASSERT_TRUE(zar.Close());
        WriteFile(path, bytes);
    }
    const uint64_t before = ReadFile(path).size();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("compaction " + std::to_string(round));
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true)) << zar.ErrorMessage();
        ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), before - 3 * 16);
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), false));
    for (int64_t i = 1; i <= reader.EntryCount(); ++i) {
        const ZipEntry& entry = *reader.Entry(i);
        const size_t at = entry.localHeaderOffset();
        EXPECT_EQ(Le(bytes, at + Local::kFlagsOffset, 2) & 8, 0u) << entry.RawPath();
        EXPECT_EQ(entry.z_Header().UInt16Value(Central::kFlagsOffset) & 8, 0) << entry.RawPath();
        EXPECT_EQ(Le(bytes, at + Local::kCrcOffset, 4), entry.z_Header().UInt32Value(Central::kCrcOffset));
        EXPECT_EQ(Le(bytes, at + Local::kCompressedSizeOffset, 4), entry.CompressedSize());
        EXPECT_EQ(Contents(entry), texts[static_cast<size_t>(i - 1)].second);
    }
    SKIP_WITHOUT_ZIP_PEERS();
    ZipPeerOptions options;
    options.jobSettings = false;
    EXPECT_ZIP_PEERS_ACCEPT(
        path, {{"a.txt", texts[0].second}, {"b.bin", texts[1].second}, {"c.txt", texts[2].second}}, options);
}

// Records that share one local header move with it once; an entry already in place, its
// duplicate and a further entry cost no byte at all.
TEST(ArchiveCompact, SharedLocalHeadersMoveOnce) {
    auto stream = std::make_shared<BinaryStream>();
    TestArchive zar;
    ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, true));
    ASSERT_EQ(AddText(zar, "a.txt", "shared bytes"), 1);
    ASSERT_EQ(zar.AddFakeDuplicate(zar.Entry(1), "b.txt", std::nullopt, nullptr), 2);
    ASSERT_EQ(AddText(zar, "c.bin", PseudoRandomBytes(5000, 3)), 3);
    ASSERT_EQ(zar.AddFakeDuplicate(zar.Entry(1), "d.txt", std::nullopt, nullptr), 4);
    ASSERT_TRUE(zar.Flush());
    const std::string flushed = stream->Data();
    ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
    EXPECT_EQ(stream->Data(), flushed) << "nothing was out of place";
    EXPECT_EQ(zar.Entry(3)->localHeaderOffset(), Local::kSize + 5 + zar.Entry(1)->CompressedSize());

    // Without the source entry, and with a gap before the shared bytes.
    TestArchive other;
    auto second = std::make_shared<BinaryStream>();
    ASSERT_TRUE(other.Open(second, true, std::nullopt, false, true));
    ASSERT_EQ(AddText(other, "gap.bin", PseudoRandomBytes(3000, 5)), 1);
    ASSERT_EQ(AddText(other, "a.txt", "shared bytes"), 2);
    ASSERT_EQ(other.AddFakeDuplicate(other.Entry(2), "b.txt", std::nullopt, nullptr), 3);
    ASSERT_EQ(other.AddFakeDuplicate(other.Entry(2), "c.txt", std::nullopt, nullptr), 4);
    ASSERT_TRUE(other.RemoveEntry(1));
    ASSERT_TRUE(other.RemoveEntry(1));
    ASSERT_TRUE(other.Compact()) << other.ErrorMessage();
    ASSERT_EQ(other.EntryCount(), 2);
    for (int64_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(other.Entry(i)->localHeaderOffset(), 0u);
        EXPECT_EQ(Contents(*other.Entry(i)), "shared bytes");
    }
    EXPECT_EQ(other.startOfDirInArchive, Local::kSize + 5 + other.Entry(1)->CompressedSize());
    ASSERT_TRUE(other.Compact()) << "a compacted archive compacts again";
    ASSERT_TRUE(other.Close());
}

// Archives whose local headers do not fit their records, or whose entries run into one
// another: refused before a byte moves.
TEST(ArchiveCompact, RefusesUnsafeArchivesAndChangesNothing) {
    const std::string a = "first member";
    const std::string b = PseudoRandomBytes(2000, 6);
    const std::string c = "last member";
    // A member no record lists: every listed one moves.
    const std::string gap = LocalHeader("g", 0, 0, Crc(std::string(69, 'G')), 69, 69) + std::string(69, 'G');
    auto archive = [&](const std::string& localA, const std::string& centralA) {
        const std::string localB =
            LocalHeader("b", 0, 0, Crc(b), static_cast<uint32_t>(b.size()), static_cast<uint32_t>(b.size())) +
            b;
        const std::string localC =
            LocalHeader("c", 0, 0, Crc(c), static_cast<uint32_t>(c.size()), static_cast<uint32_t>(c.size())) +
            c;
        const auto bAt = static_cast<uint32_t>(gap.size() + localA.size());
        const std::string members = gap + localA + localB + localC;
        const std::string central =
            centralA +
            CentralRecord("b", 0, 0, Crc(b), static_cast<uint32_t>(b.size()), static_cast<uint32_t>(b.size()),
                          bAt) +
            CentralRecord("c", 0, 0, Crc(c), static_cast<uint32_t>(c.size()), static_cast<uint32_t>(c.size()),
                          static_cast<uint32_t>(bAt + localB.size()));
        return members + central +
               EndRecord(3, static_cast<uint32_t>(central.size()), static_cast<uint32_t>(members.size()));
    };
    const auto size = static_cast<uint32_t>(a.size());
    const uint32_t at = static_cast<uint32_t>(gap.size());
    struct Case {
        std::string label;
        std::string bytes;
        std::string message;
    };
    const std::string mismatch = "File Headers mismatch (archive appears to be severely corrupted)";
    const std::string overlap =
        "An entry runs into the next entry or into the directory (archive appears to be severely corrupted)";
    // A stored member whose data holds a whole member of its own, listed too: the overlap
    // a zip bomb uses. Every header matches its record.
    const std::string x = "inner member";
    const std::string inner =
        LocalHeader("x", 0, 0, Crc(x), static_cast<uint32_t>(x.size()), static_cast<uint32_t>(x.size())) + x;
    const auto innerSize = static_cast<uint32_t>(inner.size());
    const std::string outer = gap + LocalHeader("a", 0, 0, Crc(inner), innerSize, innerSize) + inner;
    const std::string nestedCentral =
        CentralRecord("a", 0, 0, Crc(inner), innerSize, innerSize, at) +
        CentralRecord("x", 0, 0, Crc(x), static_cast<uint32_t>(x.size()), static_cast<uint32_t>(x.size()),
                      at + static_cast<uint32_t>(Local::kSize) + 1);
    const std::string nested =
        outer + nestedCentral +
        EndRecord(2, static_cast<uint32_t>(nestedCentral.size()), static_cast<uint32_t>(outer.size()));
    const std::vector<Case> cases = {
        {"sound",
         archive(LocalHeader("a", 0, 0, Crc(a), size, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at)),
         ""},
        {"local size differs",
         archive(LocalHeader("a", 0, 0, Crc(a), size - 1, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at)),
         mismatch},
        {"local method differs",
         archive(LocalHeader("a", 0, 8, Crc(a), size, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at)),
         mismatch},
        {"local CRC differs",
         archive(LocalHeader("a", 0, 0, Crc(a) ^ 1, size, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at)),
         mismatch},
        {"flags differ",
         archive(LocalHeader("a", 1, 0, Crc(a), size, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at)),
         mismatch},
        {"no local header",
         archive(LocalHeader("a", 0, 0, Crc(a), size, size) + a,
                 CentralRecord("a", 0, 0, Crc(a), size, size, at - 10)),
         "Invalid Local File Header signature (archive appears to be severely corrupted)"},
        {"descriptor sizes run into the next member",
         archive(LocalHeader("a", 8, 0, 0, 0, 0) + a + Descriptor(Crc(a), size, size),
                 CentralRecord("a", 8, 0, Crc(a), size + 20, size + 20, at)),
         overlap},
        {"a member inside another's data", nested, overlap},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        auto stream = std::make_shared<BinaryStream>(test.bytes);
        TestArchive zar;
        if (!zar.Open(stream, true, std::nullopt, false, false)) {
            ADD_FAILURE() << "does not open: " << zar.ErrorMessage();
            continue;
        }
        std::vector<uint64_t> offsets;
        for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
            offsets.push_back(zar.Entry(i)->localHeaderOffset());
        }
        const uint64_t start = zar.startOfDirInArchive;
        zar.Mark();
        const bool compacted = zar.Compact();
        if (test.message.empty()) {
            EXPECT_TRUE(compacted) << zar.ErrorMessage();
            EXPECT_EQ(Contents(*zar.Entry(2)), b);
            continue;
        }
        EXPECT_FALSE(compacted);
        EXPECT_EQ(zar.ErrorMessage(), test.message);
        EXPECT_EQ(stream->Data(), test.bytes);
        EXPECT_EQ(zar.startOfDirInArchive, start);
        for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
            EXPECT_EQ(zar.Entry(i)->localHeaderOffset(), offsets[static_cast<size_t>(i - 1)]);
        }
    }
}

// The kill tests: a child process compacts a copy of the archive and is killed by SIGKILL at
// one step after another (each chunk copied, the directory written, the flush to disk, the
// rename). Whatever step it dies at, the file holds the old archive or the new one. The
// failure tests throw at one step instead.
int gStepsBeforeKill = -1;
int gStepsSeen = 0;

// Opens path, removes every other entry, compacts in chunks of 4 KiB and closes; the exit
// status says how it went when nothing killed it.
int CompactEveryOtherGone(const std::string& path) {
    TestArchive zar;
    if (!zar.Open(FolderItem::Make(path), true)) {
        return 10;
    }
    zar.d->copyChunkSize = 4096;
    for (int64_t i = zar.EntryCount() - 1; i >= 1; i -= 2) {
        zar.RemoveEntry(i);
    }
    if (!zar.Compact()) {
        return 11;
    }
    return zar.Close() ? 0 : 12;
}

void FailAtStep(const char* step) {
    ++gStepsSeen;
    if (gStepsSeen == gStepsBeforeKill) {
        throw IOException(std::string("no space left on device at ") + step, 28);
    }
}

// A write that fails before the new file has taken the old one's place (a full disk, say)
// leaves the archive as it was, on disk and in memory, and no file beside it.
TEST(ArchiveCompact, AFailedCompactionLeavesTheArchiveAsItWas) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        for (int i = 1; i <= 4; ++i) {
            ASSERT_EQ(AddText(zar, std::string("m").append(std::to_string(i)),
                              PseudoRandomBytes(10000, static_cast<uint32_t>(i))),
                      i);
        }
        ASSERT_TRUE(zar.Close());
    }
    const std::string bytes = ReadFile(path);
    // Chunks, then the directory and the flush to disk: every step before the rename.
    for (const int failAt : {1, 3, 6, 7, 8}) {
        SCOPED_TRACE("failing at step " + std::to_string(failAt));
        WriteFile(path, bytes);
        {
            TestArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
            zar.d->copyChunkSize = 8192;
            ASSERT_TRUE(zar.RemoveEntry(1));
            std::vector<uint64_t> offsets;
            for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
                offsets.push_back(zar.Entry(i)->localHeaderOffset());
            }
            ZipArchiveBase::z_compactionStep = FailAtStep;
            gStepsSeen = 0;
            gStepsBeforeKill = failAt;
            const bool compacted = zar.Compact();
            ZipArchiveBase::z_compactionStep = nullptr;
            EXPECT_FALSE(compacted);
            EXPECT_EQ(zar.ErrorMessage(), "Compact() encountered an unexpected error");
            EXPECT_EQ(ReadFile(path), bytes);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()),
                                    std::filesystem::directory_iterator()),
                      1)
                << "the new file is gone";
            for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
                EXPECT_EQ(zar.Entry(i)->localHeaderOffset(), offsets[static_cast<size_t>(i - 1)]);
                EXPECT_EQ(Contents(*zar.Entry(i)), PseudoRandomBytes(10000, static_cast<uint32_t>(i + 1)));
            }
            ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        }
        ZipArchive reader;
        ASSERT_TRUE(reader.Open(FolderItem::Make(path), false));
        EXPECT_EQ(reader.AllEntriesAsRawPaths(), (std::vector<std::string>{"m2", "m3", "m4"}));
    }
}

TEST(ArchiveCompact, AKilledCompactionLeavesTheOldArchiveOrTheNewOne) {
    TempDir tmp;
    const std::string original = tmp / "original.zip";
    std::vector<ZipPeerEntry> all;
    std::vector<ZipPeerEntry> kept;
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(original), true));
        for (int i = 1; i <= 6; ++i) {
            const std::string name = "member" + std::to_string(i) + ".bin";
            const std::string bytes =
                PseudoRandomBytes(static_cast<size_t>(9000 * i), static_cast<uint32_t>(i));
            ASSERT_EQ(AddText(zar, name, bytes), i);
            all.emplace_back(name, bytes);
            if (i % 2 == 0) {
                kept.emplace_back(name, bytes);
            }
        }
        ASSERT_TRUE(zar.Close());
    }
    const std::string oldBytes = ReadFile(original);

    // The run that is not killed: the new archive, and how many steps it takes.
    const std::string reference = tmp / "reference.zip";
    WriteFile(reference, oldBytes);
    int result = -1;
    const int steps = CountSteps([&] { return CompactEveryOtherGone(reference); }, result);
    ASSERT_EQ(result, 0);
    const std::string newBytes = ReadFile(reference);
    ASSERT_GT(steps, 10);
    ASSERT_LT(newBytes.size(), oldBytes.size());

    int sawOld = 0;
    int sawNew = 0;
    for (int kill = 1; kill <= steps; ++kill) {
        SCOPED_TRACE("killed at step " + std::to_string(kill) + " of " + std::to_string(steps));
        const std::filesystem::path folder = tmp.Path() / ("run" + std::to_string(kill));
        std::filesystem::create_directory(folder);
        const std::string path = (folder / "work.zip").string();
        WriteFile(path, oldBytes);
        ASSERT_TRUE(KilledAtStep(kill, [&] { return CompactEveryOtherGone(path); }));
        const std::string left = ReadFile(path);
        if (left == oldBytes) {
            ++sawOld;
        } else if (left == newBytes) {
            ++sawNew;
        } else {
            ADD_FAILURE() << "the file is neither archive (" << left.size() << " bytes)";
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);

    SKIP_WITHOUT_ZIP_PEERS();
    ZipPeerOptions options;
    options.jobSettings = false;
    EXPECT_ZIP_PEERS_ACCEPT(original, all, options);
    EXPECT_ZIP_PEERS_ACCEPT(reference, kept, options);
}

// A compaction killed before its rename leaves its new file beside the archive. The next
// compaction there removes such files whose process is gone, and nothing else: not another
// archive's, not a running process's, not a name that only resembles one, not a folder,
// not another user's.
TEST(ArchiveCompact, RemovesTheTemporariesOfCompactionsWhoseProcessIsGone) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(AddText(zar, std::string("m").append(std::to_string(i)), "entry " + std::to_string(i)),
                      i);
        }
        ASSERT_TRUE(zar.Close());
    }
    // A process that has ended and been reaped: its pid runs nothing (until it is reused).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> stale = {".a.zip.compact-" + dead + "-0",
                                            ".a.zip.compact-" + dead + "-17"};
    std::vector<std::string> kept = {
        "a.zip",
        ".a.zip.compact-" + alive + "-0",
        ".a.zip.compact-" + dead + "-0.bak",
        ".a.zip.compact-" + dead + "-",
        ".a.zip.compact-" + dead,
        ".a.zip.compact-0" + dead + "-0",
        ".a.zip.compact-" + dead + "-x",
        "a.zip.compact-" + dead + "-0",
        ".b.zip.compact-" + dead + "-0",
    };
    for (const std::string& name : stale) {
        WriteFile(tmp / name, "left by a killed compaction");
    }
    for (const std::string& name : kept) {
        if (name != "a.zip") {
            WriteFile(tmp / name, "not a stale temporary");
        }
    }
    std::filesystem::create_directory(tmp / (".a.zip.compact-" + dead + "-1"));
    kept.push_back(".a.zip.compact-" + dead + "-1");
    if (::geteuid() == 0) {
        // Only root can give a file to another user; for anyone else every file here is
        // their own.
        const std::string foreign = ".a.zip.compact-" + dead + "-2";
        WriteFile(tmp / foreign, "another user's");
        ASSERT_EQ(::chown((tmp / foreign).c_str(), 65534, 65534), 0);
        kept.push_back(foreign);
    }
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        ASSERT_TRUE(zar.RemoveEntry(2));
        ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
        ASSERT_TRUE(zar.Close());
    }
    std::vector<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(tmp.Path())) {
        left.push_back(item.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

} // namespace
