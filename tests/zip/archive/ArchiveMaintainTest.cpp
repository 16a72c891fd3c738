// Changing the entries of an archive that exists: marks and rollbacks, removing and
// replacing entries, the archive comment and duplicate records, and the archives that must
// never be rewritten (opened read-only, or read by recovery).

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "support/ZipBuilder.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipExtraField.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Central = ZipConfig::LongFileHeader;

// An engine archive of the named texts, as a file.
void WriteTexts(const std::string& path, const std::vector<std::pair<std::string, std::string>>& texts) {
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    for (const auto& [name, text] : texts) {
        ASSERT_GE(AddText(zar, name, text), 1) << zar.ErrorMessage();
    }
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
}

const std::vector<std::pair<std::string, std::string>> kThree = {
    {"one.txt", "first entry"}, {"two.bin", PseudoRandomBytes(3000, 2)}, {"three.txt", "third entry"}};

TEST(ArchiveMaintain, MarkAddsRollbackGivesTheBytesOfClosingBeforeTheAdds) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, kThree));
    // Opened writable and closed at once: the directory is written again, byte for byte.
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        ASSERT_TRUE(zar.Close());
    }
    const std::string before = ReadFile(path);

    TestArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    const uint64_t start = zar.startOfDirInArchive;
    zar.Mark();
    ASSERT_EQ(AddText(zar, "four.txt", "added after the mark"), 4);
    ASSERT_EQ(AddText(zar, "five.bin", PseudoRandomBytes(20000, 5)), 5);
    ASSERT_TRUE(zar.Rollback());
    EXPECT_EQ(zar.EntryCount(), 3);
    EXPECT_EQ(zar.startOfDirInArchive, start);
    // The mark stays: adding again and rolling back again returns to the same point.
    ASSERT_EQ(AddText(zar, "six.txt", "again"), 4);
    ASSERT_TRUE(zar.Rollback());
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    EXPECT_EQ(ReadFile(path), before);
}

TEST(ArchiveMaintain, WhatDropsTheMark) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, kThree));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    EXPECT_FALSE(zar.Rollback()) << "no mark";

    zar.Mark();
    EXPECT_THROW(zar.RemoveEntry(0), OutOfBoundsException);
    EXPECT_TRUE(zar.Rollback()) << "an index below 1 changes nothing";

    zar.Mark();
    EXPECT_THROW(zar.RemoveEntry(4), OutOfBoundsException);
    EXPECT_FALSE(zar.Rollback()) << "an index above the count drops the mark";
    EXPECT_EQ(zar.EntryCount(), 3);

    zar.Mark();
    EXPECT_TRUE(zar.RemoveEntry(1));
    EXPECT_FALSE(zar.Rollback());

    zar.Mark();
    ASSERT_TRUE(zar.ReplaceEntry(1, zar.Entry(2)));
    EXPECT_FALSE(zar.Rollback());

    zar.Mark();
    ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
    EXPECT_FALSE(zar.Rollback());

    // SetComment and duplicates keep it.
    zar.Mark();
    ASSERT_TRUE(zar.SetComment("kept"));
    ASSERT_GE(zar.AddFakeDuplicate(zar.Entry(1), "dup.txt", std::nullopt, nullptr), 1);
    EXPECT_TRUE(zar.Rollback());
    EXPECT_EQ(zar.EntryCount(), 2);
    EXPECT_EQ(zar.Comment(), "kept");
    EXPECT_THROW(zar.ReplaceEntry(1, nullptr), NilObjectException);
}

// The case that once wiped archives: a damaged archive read by recovery opens read-only,
// and no change made to it may reach the file, nor may one made to a read-only archive.
TEST(ArchiveMaintain, ArchivesNotOpenForWritingAreNeverRewritten) {
    TempDir tmp;
    const std::string path = tmp / "kept.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, kThree));
    const std::string bytes = ReadFile(path);
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "recovery read of a writable file" : "read-only");
        TestArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), recover, std::nullopt, recover, true))
            << zar.ErrorMessage();
        ASSERT_FALSE(zar.IsWritable());
        zar.Mark();
        EXPECT_FALSE(zar.Rollback());
        EXPECT_EQ(zar.ErrorMessage(), "Archive was opened read-only");
        // Each refusal leaves the message; clear it between them to see each one set it.
        const std::vector<std::pair<std::string, std::function<bool()>>> refusals = {
            {"RemoveEntry", [&] { return zar.RemoveEntry(1); }},
            {"ReplaceEntry", [&] { return zar.ReplaceEntry(1, zar.Entry(2)) != nullptr; }},
            {"SetComment", [&] { return zar.SetComment("x"); }},
            {"AddFakeDuplicate",
             [&] { return zar.AddFakeDuplicate(zar.Entry(1), "d", std::nullopt, nullptr) != 0; }},
            {"Compact", [&] { return zar.Compact(); }},
            {"Flush", [&] { return zar.Flush(); }},
        };
        for (const auto& [name, operation] : refusals) {
            SCOPED_TRACE(name);
            zar.errmsg.clear();
            EXPECT_FALSE(operation());
            EXPECT_EQ(zar.ErrorMessage(), "Archive was opened read-only");
        }
        EXPECT_EQ(zar.EntryCount(), 3);
        // An entry's own setters change only memory.
        EXPECT_TRUE(zar.Entry(1)->SetComment("in memory"));
        EXPECT_TRUE(zar.Close());
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

TEST(ArchiveMaintain, RemoveEntryTakesTheCompanionsThatDescribeIt) {
    TempDir tmp;
    const std::string path = tmp / "ditto.zip";
    const std::string appleDouble = AppleDoubleBytes("TEXTttxt", 0, "fork");
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, {{"dir/a.txt", "a"},
                                              {"dir/b.txt", "b"},
                                              {"__MACOSX/", ""},
                                              {"__MACOSX/dir/._a.txt", appleDouble},
                                              {"dir/._a.txt", appleDouble},
                                              {"__MACOSX/dir/._A.TXT", appleDouble},
                                              {"__MACOSX/dir/._b.txt", appleDouble},
                                              {"dir/", ""},
                                              {"__MACOSX/._dir", appleDouble}}));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    ASSERT_EQ(zar.EntryCount(), 9) << "a writable open keeps companions listed";
    ASSERT_TRUE(zar.RemoveEntry(zar.EntryIdxByRawPath("dir/a.txt", 1)));
    EXPECT_EQ(zar.AllEntriesAsRawPaths(),
              (std::vector<std::string>{"dir/b.txt", "__MACOSX/", "__MACOSX/dir/._A.TXT",
                                        "__MACOSX/dir/._b.txt", "dir/", "__MACOSX/._dir"}));
    ASSERT_TRUE(zar.RemoveEntry(zar.EntryIdxByRawPath("dir/", 1)));
    EXPECT_EQ(
        zar.AllEntriesAsRawPaths(),
        (std::vector<std::string>{"dir/b.txt", "__MACOSX/", "__MACOSX/dir/._A.TXT", "__MACOSX/dir/._b.txt"}));
    ASSERT_TRUE(zar.Close());

    // Read back paired: b.txt still has its companion.
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), false));
    EXPECT_EQ(reader.AllEntriesAsRawPaths(), (std::vector<std::string>{"dir/b.txt", "__MACOSX/dir/._A.TXT"}));
}

// A file whose name only looks like a companion's is a file of its own: removing the file
// it seems to describe leaves it, stored or deflated, wherever it lies in the list.
TEST(ArchiveMaintain, RemoveEntryKeepsFilesThatOnlyHaveACompanionsName) {
    TempDir tmp;
    const std::string path = tmp / "names.zip";
    const std::string appleDouble = AppleDoubleBytes("TEXTttxt", 0, {});
    std::vector<ZipBuilderEntry> entries;
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"docs/foo", "the file"},
             {"docs/._foo", "plain text of 36 bytes, no metadata."},
             {"__MACOSX/docs/._foo", appleDouble.substr(0, 3)}, // shorter than the header
             {"docs/bar", "another file"},
             {"__MACOSX/docs/._bar", std::string("\x00\x05\x16\x08", 4) + " not quite the header"},
             {"docs/._bar", appleDouble},
             {"docs/baz", "a third file"},
             {"docs/._baz", appleDouble}}) {
        entries.emplace_back();
        entries.back().name = name;
        entries.back().data = data;
    }
    entries[5].method = 0; // stored and deflated companions alike
    WriteFile(path, BuildZip(entries));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    ASSERT_TRUE(zar.RemoveEntry(1));
    ASSERT_TRUE(zar.RemoveEntry(zar.EntryIdxByRawPath("docs/bar", 1)));
    ASSERT_TRUE(zar.RemoveEntry(zar.EntryIdxByRawPath("docs/baz", 1)));
    EXPECT_EQ(zar.AllEntriesAsRawPaths(),
              (std::vector<std::string>{"docs/._foo", "__MACOSX/docs/._foo", "__MACOSX/docs/._bar"}));
    ASSERT_TRUE(zar.Close());
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), true));
    ASSERT_EQ(reader.EntryCount(), 3);
    const std::shared_ptr<MemoryBlock> text = reader.Entry(1)->Extract(false);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->ToString(), "plain text of 36 bytes, no metadata.");
}

// Companions listed after all the files, as a writable open keeps them: removing a file
// looks at its own companion only, not at the entries that lie between them.
TEST(ArchiveMaintain, RemovingFilesLooksOnlyAtTheirOwnCompanions) {
    TempDir tmp;
    const std::string path = tmp / "listed.zip";
    const std::string appleDouble = AppleDoubleBytes("TEXTttxt", 0, {});
    constexpr int kFiles = 400;
    std::vector<ZipBuilderEntry> entries(2 * kFiles);
    for (int i = 0; i < kFiles; ++i) {
        entries[i].name = "dir/f" + std::to_string(i);
        entries[i].data = "file " + std::to_string(i);
        entries[kFiles + i].name = "__MACOSX/dir/._f" + std::to_string(i);
        entries[kFiles + i].data = appleDouble;
    }
    WriteFile(path, BuildZip(entries));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    ZipArchive::z_companionLooks = 0;
    ZipArchiveData::z_sharingIndexBuilds = 0;
    // Downwards, as a caller removing by index does: every other file.
    for (int64_t i = kFiles - 1; i >= 1; i -= 2) {
        ASSERT_TRUE(zar.RemoveEntry(i));
    }
    EXPECT_EQ(ZipArchive::z_companionLooks, uint64_t{kFiles / 2});
    // Telling a companion from a file of that name reads its first bytes only, which need
    // no index of every member's place, rebuilt after each removal.
    EXPECT_EQ(ZipArchiveData::z_sharingIndexBuilds, 0u);
    std::vector<std::string> kept;
    for (int i = 1; i < kFiles; i += 2) {
        kept.push_back("dir/f" + std::to_string(i));
    }
    for (int i = 1; i < kFiles; i += 2) {
        kept.push_back("__MACOSX/dir/._f" + std::to_string(i));
    }
    EXPECT_EQ(zar.AllEntriesAsRawPaths(), kept);
    ASSERT_TRUE(zar.Close());
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), false));
    ASSERT_EQ(reader.EntryCount(), kFiles / 2) << "each file kept its companion";
    for (int64_t i = 1; i <= reader.EntryCount(); ++i) {
        EXPECT_TRUE(reader.Entry(i)->z_appleDoubleEntry()) << reader.Entry(i)->RawPath();
    }
}

TEST(ArchiveMaintain, ArchiveComment) {
    TempDir tmp;
    const std::string path = tmp / "c.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, kThree));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
    EXPECT_FALSE(zar.SetComment(std::string(65536, 'x')));
    EXPECT_EQ(zar.ErrorMessage(),
              "The archive comment is 65536 bytes long, more than the 65,535 a ZIP archive can hold");
    EXPECT_EQ(zar.Comment(), "");
    const std::string longest(65535, 'y');
    ASSERT_TRUE(zar.SetComment(longest));
    ASSERT_TRUE(zar.Close());
    const std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), longest.size() + 2);
    EXPECT_EQ(bytes.substr(bytes.size() - longest.size()), longest);
    EXPECT_EQ(Le(bytes, bytes.size() - longest.size() - 2, 2), 65535u);
    {
        ZipArchive again;
        ASSERT_TRUE(again.Open(FolderItem::Make(path), true)) << again.ErrorMessage();
        EXPECT_EQ(again.Comment(), longest);
        ASSERT_TRUE(again.SetComment(""));
        ASSERT_TRUE(again.Close());
    }
    EXPECT_EQ(Le(ReadFile(path), ReadFile(path).size() - 2, 2), 0u);
}

TEST(ArchiveMaintain, FakeDuplicatesAsTheEngineReadsThem) {
    TempDir tmp;
    const std::string path = tmp / "dup.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, kThree));
    const std::string extra = "\x0A\x00\x04\x00"
                              "abcd";
    {
        TestArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        const std::shared_ptr<ZipEntry> source = zar.Entry(2);
        EXPECT_EQ(zar.AddFakeDuplicate(nullptr, "x", std::nullopt, nullptr), 0);
        EXPECT_EQ(zar.ErrorMessage(), "no entry reference given");
        EXPECT_EQ(zar.AddFakeDuplicate(source, "", std::nullopt, nullptr), -50);
        EXPECT_EQ(zar.ErrorMessage(), "Name must not be empty");
        ASSERT_TRUE(zar.Flush());

        ASSERT_EQ(zar.AddFakeDuplicate(source, "copy/two.bin", std::nullopt, nullptr), 4)
            << zar.ErrorMessage();
        const ZipEntry& plain = *zar.Entry(4);
        EXPECT_EQ(plain.RawPath(), "copy/two.bin");
        EXPECT_EQ(plain.localHeaderOffset(), source->localHeaderOffset());
        EXPECT_EQ(plain.z_Header().UInt16Value(Central::kFlagsOffset),
                  source->z_Header().UInt16Value(Central::kFlagsOffset) | 8);
        EXPECT_EQ(plain.Time(), source->Time());
        EXPECT_EQ(plain.z_Header().UInt32Value(Central::kCrcOffset),
                  source->z_Header().UInt32Value(Central::kCrcOffset));

        const auto field = zar.MakeZipExtraField(extra);
        ASSERT_EQ(zar.AddFakeDuplicate(source, "/old", Date::FromFields(1975, 6, 7, 8, 9, 11), field), 5);
        const ZipEntry& dated = *zar.Entry(5);
        EXPECT_EQ(dated.z_origEncodedName().Bytes(), "/old") << "nothing is stripped";
        EXPECT_EQ(dated.z_Header().UInt16Value(Central::kLastModDateOffset), 6 * 32 + 7);
        EXPECT_EQ(dated.z_Header().UInt16Value(Central::kLastModTimeOffset), 8 * 2048 + 9 * 32 + 5);
        EXPECT_EQ(dated.z_Header().UInt16Value(Central::kExtraLengthOffset), extra.size());
        EXPECT_EQ(dated.ExtraFieldInCentralDir()->AsData(), extra);
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    // The directory written on closing holds both; the duplicate reads the source's bytes.
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), false)) << reader.ErrorMessage();
    ASSERT_EQ(reader.EntryCount(), 5);
    EXPECT_EQ(reader.Entry(4)->RawPath(), "copy/two.bin");
    EXPECT_EQ(reader.Entry(4)->localHeaderOffset(), reader.Entry(2)->localHeaderOffset());
    const std::shared_ptr<MemoryBlock> data = reader.Entry(4)->Extract(false);
    ASSERT_TRUE(data) << reader.Entry(4)->ErrorMessage();
    EXPECT_EQ(data->ToString(), kThree[1].second);
}

// The members an edited archive must hold, in archive order, with their bytes: from the
// source tree, except the replaced ones.
std::vector<ZipPeerEntry> Expected(const ZipArchive& zar, const TempDir& tmp,
                                   const std::map<std::string, std::string>& replaced) {
    std::vector<ZipPeerEntry> expected;
    for (const std::string& name : zar.AllEntriesAsRawPaths()) {
        if (name.back() == '/') {
            expected.emplace_back(name);
        } else if (replaced.contains(name)) {
            expected.emplace_back(name, replaced.at(name));
        } else {
            expected.emplace_back(name, ReadFile(tmp / name));
        }
    }
    return expected;
}

TEST(ArchiveMaintain, PeerArchivesEditedThenCompactedPassThePeers) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakePeerSourceTree(tmp);
    {
        // The engine's own archive of the same tree.
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "engine.zip"), true));
        const int64_t root = zar.AddItemToRoot(FolderItem::Make(tmp / "src"), kNoMacBinary, true);
        ASSERT_EQ(root, 1) << zar.ErrorMessage();
        ASSERT_TRUE(zar.AddFolderContents(FolderItem::Make(tmp / "src"), "src", kNoMacBinary,
                                          ZipArchive::MacAliasHandling::SkipAliases, false));
        ASSERT_TRUE(zar.Close());
    }
    const std::vector<PeerArchive> peers = {
        {"Info-ZIP", "zip", "zip -qr out.zip src"},
        {"Info-ZIP streamed to a pipe", "zip", "zip -qr - src | cat > out.zip"},
        {"7-Zip", "7zz", "7zz a -tzip -bso0 -bsp0 out.zip src"},
        {"bsdtar", "bsdtar", "bsdtar --format zip -cf out.zip src"},
        {"the engine", "cp", "cp engine.zip out.zip"},
    };
    const std::string replacement = "replaced in place\n";
    for (const PeerArchive& peer : peers) {
        SCOPED_TRACE(peer.label);
        const std::string out = tmp / "out.zip";
        std::remove(out.c_str());
        const CommandResult made =
            RunCommand({"sh", "-c", "cd '" + tmp.Path().string() + "' && " + peer.shell});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ZipPeerOptions options;
        options.jobSettings = false;
        options.contiguous = false;
        std::vector<ZipPeerEntry> expected;
        {
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(out), true)) << zar.ErrorMessage();
            const int64_t count = zar.EntryCount();
            ASSERT_TRUE(zar.RemoveEntry(zar.EntryIdxByRawPath("src/empty", 1)));
            // Replacing: the new version is written, then takes the old one's place.
            const int64_t added = AddText(zar, "src/a.txt", replacement);
            ASSERT_EQ(added, count) << zar.ErrorMessage();
            const std::shared_ptr<ZipEntry> old =
                zar.ReplaceEntry(zar.EntryIdxByRawPath("src/a.txt", 1), zar.Entry(added));
            ASSERT_TRUE(old);
            EXPECT_EQ(old->RawPath(), "src/a.txt");
            ASSERT_TRUE(zar.RemoveEntry(added));
            ASSERT_TRUE(zar.SetComment("edited"));
            expected = Expected(zar, tmp, {{"src/a.txt", replacement}});
            ASSERT_EQ(expected.size(), static_cast<size_t>(count - 1));
            ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        }
        EXPECT_ZIP_PEERS_ACCEPT(out, expected, options);
        const uint64_t edited = ReadFile(out).size();
        {
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(out), true)) << zar.ErrorMessage();
            EXPECT_EQ(zar.Comment(), "edited");
            ASSERT_TRUE(zar.Compact()) << zar.ErrorMessage();
            ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        }
        EXPECT_LE(ReadFile(out).size(), edited);
        options.contiguous = true;
        EXPECT_ZIP_PEERS_ACCEPT(out, expected, options);
    }
}

TEST(ArchiveMaintain, CloneOfABlock) {
    struct Probe : ZipArchive {
        using ZipArchiveBase::z_cloneMB;
    };
    EXPECT_FALSE(Probe::z_cloneMB(MemoryBlock()));
    MemoryBlock block(std::string_view("\x01\x02\x03", 3));
    block.SetLittleEndian(true);
    const std::optional<MemoryBlock> copy = Probe::z_cloneMB(block);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, block);
    EXPECT_TRUE(copy->LittleEndian());
    EXPECT_NE(copy->Data(), block.Data());
}

// What a reader finds in an archive: entry names with their bytes, and the comment.
struct Seen {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string comment;
    bool operator==(const Seen&) const = default;
};

std::optional<Seen> Read(ZipArchive& zar) {
    Seen seen;
    seen.comment = zar.Comment();
    for (int64_t i = 1; i <= zar.EntryCount(); ++i) {
        const std::shared_ptr<MemoryBlock> data = zar.Entry(i)->Extract(false);
        if (!data) {
            return std::nullopt;
        }
        seen.entries.emplace_back(zar.Entry(i)->RawPath() + "|" + zar.Entry(i)->Comment(), data->ToString());
    }
    return seen;
}

std::optional<Seen> ReadBytes(const std::string& bytes) {
    ZipArchive zar;
    if (!zar.Open(std::make_shared<BinaryStream>(bytes), false, std::nullopt, false, false)) {
        return std::nullopt;
    }
    return Read(zar);
}

// Changes that only rewrite the directory: the entries' bytes stay where they are.
const std::vector<std::pair<std::string, std::function<void(ZipArchive&)>>> kDirectoryEdits = {
    {"every other entry removed",
     [](ZipArchive& zar) {
         for (int64_t i = zar.EntryCount() - 1; i >= 1; i -= 2) {
             zar.RemoveEntry(i);
         }
     }},
    {"a longer archive comment and entry comments",
     [](ZipArchive& zar) {
         zar.SetComment(std::string(3000, 'c'));
         for (int64_t i = 1; i <= zar.EntryCount(); i += 3) {
             zar.Entry(i)->SetComment("comment of entry " + std::to_string(i));
         }
     }},
    // Moved rather than copied: two records of one member are refused when read.
    {"the first entry replaced by the last, which leaves its place",
     [](ZipArchive& zar) {
         zar.ReplaceEntry(1, zar.Entry(zar.EntryCount()));
         zar.RemoveEntry(zar.EntryCount());
     }},
};

std::vector<std::pair<std::string, std::string>> ManyTexts(int count) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 1; i <= count; ++i) {
        texts.emplace_back("folder/member-" + std::to_string(i) + ".txt",
                           "text of member " + std::to_string(i));
    }
    return texts;
}

// Keeps the archive's bytes after every write and every change of length: each is a state
// a crash could leave behind.
class SnapshotStream : public BinaryStream {
public:
    using BinaryStream::BinaryStream;
    void Write(std::string_view bytes) override {
        BinaryStream::Write(bytes);
        states.push_back(Data());
    }
    void SetLength(uint64_t length) override {
        BinaryStream::SetLength(length);
        states.push_back(Data());
    }
    std::vector<std::string> states;
};

// Whatever write a crash interrupts, the archive reads as it was or as it is meant to be:
// never an end record that points at records half replaced or at bytes already cut.
TEST(ArchiveMaintain, EveryStateOfADirectoryRewriteIsTheOldArchiveOrTheNewOne) {
    TempDir tmp;
    const std::string path = tmp / "many.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, ManyTexts(60)));
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        ASSERT_TRUE(zar.SetComment("the old comment"));
        ASSERT_TRUE(zar.Close());
    }
    const std::string original = ReadFile(path);
    const std::optional<Seen> old = ReadBytes(original);
    ASSERT_TRUE(old);
    for (const auto& [label, edit] : kDirectoryEdits) {
        SCOPED_TRACE(label);
        auto stream = std::make_shared<SnapshotStream>(original);
        TestArchive zar;
        ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, false));
        edit(zar);
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        const std::optional<Seen> made = ReadBytes(stream->Data());
        ASSERT_TRUE(made);
        ASSERT_NE(*made, *old);
        ASSERT_GE(stream->states.size(), 3u);
        for (size_t k = 0; k < stream->states.size(); ++k) {
            SCOPED_TRACE("after write " + std::to_string(k + 1) + " of " +
                         std::to_string(stream->states.size()));
            const std::optional<Seen> seen = ReadBytes(stream->states[k]);
            ASSERT_TRUE(seen) << "the archive does not open";
            EXPECT_TRUE(*seen == *old || *seen == *made) << seen->entries.size() << " entries";
        }
    }
}

// The peers, given the entries of the archive a state holds.
std::vector<ZipPeerEntry> PeerEntries(const Seen& seen) {
    std::vector<ZipPeerEntry> entries;
    for (const auto& [name, bytes] : seen.entries) {
        entries.emplace_back(name.substr(0, name.find('|')), bytes);
    }
    return entries;
}

// A process killed at any step of writing an edited directory leaves a file that this
// reader and every peer take as the old archive or the new one; no entry's data is copied.
TEST(ArchiveMaintain, AKilledDirectoryRewriteLeavesAnArchiveEveryReaderTakes) {
    TempDir tmp;
    const std::string original = tmp / "original.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(original, ManyTexts(120)));
    const std::string oldBytes = ReadFile(original);
    const std::optional<Seen> old = ReadBytes(oldBytes);
    ASSERT_TRUE(old);
    // The replaced entry leaves two records of one name, which the peers would refuse.
    for (size_t e = 0; e < 2; ++e) {
        const auto& [label, edit] = kDirectoryEdits[e];
        SCOPED_TRACE(label);
        auto run = [&edit](const std::string& path) {
            TestArchive zar;
            if (!zar.Open(FolderItem::Make(path), true)) {
                return 10;
            }
            edit(zar);
            return zar.Close() ? 0 : 12;
        };
        const std::string reference = tmp / ("reference" + std::to_string(e) + ".zip");
        WriteFile(reference, oldBytes);
        int result = -1;
        const int steps = CountSteps([&] { return run(reference); }, result);
        ASSERT_EQ(result, 0);
        const std::optional<Seen> made = ReadBytes(ReadFile(reference));
        ASSERT_TRUE(made);
        ASSERT_NE(*made, *old);
        // A copy and its flush, the directory in place and its flush, the cut.
        ASSERT_EQ(steps, 5);
        for (int kill = 1; kill <= steps; ++kill) {
            SCOPED_TRACE("killed at step " + std::to_string(kill) + " of " + std::to_string(steps));
            const std::string path = tmp / ("run" + std::to_string(e) + "-" + std::to_string(kill) + ".zip");
            WriteFile(path, oldBytes);
            ASSERT_TRUE(KilledAtStep(kill, [&] { return run(path); }));
            const std::string left = ReadFile(path);
            // Entry data is never copied: everything before the old directory is untouched.
            const uint64_t dataEnd = Le(oldBytes, oldBytes.size() - 6, 4);
            EXPECT_EQ(left.substr(0, dataEnd), oldBytes.substr(0, dataEnd));
            ZipArchive reader;
            ASSERT_TRUE(reader.Open(FolderItem::Make(path), false)) << reader.ErrorMessage();
            const std::optional<Seen> seen = Read(reader);
            ASSERT_TRUE(seen);
            ASSERT_TRUE(*seen == *old || *seen == *made) << seen->entries.size() << " entries";
            if (MissingZipPeers().empty()) {
                ZipPeerOptions options;
                options.jobSettings = false;
                options.contiguous = false;
                options.bytesAfterEnd = true;
                EXPECT_ZIP_PEERS_ACCEPT(path, PeerEntries(*seen), options);
            }
        }
    }
}

// A stream in memory whose writes fail from the n-th on, until the stream is restored.
class FailingStream : public BinaryStream {
public:
    FailingStream(std::string bytes, int failAt) : BinaryStream(std::move(bytes)), mFailAt(failAt) {}
    void Write(std::string_view bytes) override {
        if (++mWrites == mFailAt) {
            throw IOException("cannot write: Input/output error", EIO);
        }
        BinaryStream::Write(bytes);
    }

private:
    int mFailAt;
    int mWrites = 0;
};

// The bytes of a file, and the free space of its disk.
struct Left {
    std::string bytes;
    std::string message;
    uint64_t freeBefore = 0;
    uint64_t freeAfter = 0;
};

uint64_t FreeSpace(const std::string& folder) {
    struct statvfs disk {};
    return ::statvfs(folder.c_str(), &disk) == 0 ? uint64_t{disk.f_bavail} * disk.f_frsize : 0;
}

// In a child process: set up (false: the case cannot be set up here), then every other
// entry of the archive at path removed and the archive closed; what the child found goes
// back through files beside out.
bool RemoveInAChild(const std::string& out, const std::function<bool(std::string& path)>& setUp, Left& left) {
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        std::string path;
        if (!setUp(path)) {
            ::_exit(77);
        }
        const std::string folder = std::filesystem::path(path).parent_path();
        const uint64_t before = FreeSpace(folder);
        ZipArchive zar;
        if (!zar.Open(FolderItem::Make(path), true)) {
            ::_exit(10);
        }
        kDirectoryEdits[0].second(zar);
        const bool closed = zar.Close();
        try {
            WriteFile(out + ".message", zar.ErrorMessage());
            WriteFile(out + ".free", std::to_string(before) + " " + std::to_string(FreeSpace(folder)));
            WriteFile(out, ReadFile(path));
        } catch (const std::exception&) {
            ::_exit(11);
        }
        ::_exit(closed ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77) {
        return false;
    }
    left.bytes = ReadFile(out);
    left.message = ReadFile(out + ".message");
    std::istringstream(ReadFile(out + ".free")) >> left.freeBefore >> left.freeAfter;
    return true;
}

// A directory rewrite that cannot be written, for a full disk, a file-size limit or an
// error of the disk, leaves the archive byte for byte as it was, gives back any space it
// took, and says why.
TEST(ArchiveMaintain, ADirectoryRewriteThatCannotBeWrittenLeavesTheArchiveAsItWas) {
    TempDir tmp;
    const std::string original = tmp / "original.zip";
    // A directory of about 90 KB, whose copy needs more than the 16 KB left.
    ASSERT_NO_FATAL_FAILURE(WriteTexts(original, ManyTexts(2000)));
    const std::string oldBytes = ReadFile(original);
    constexpr uint64_t kRoom = 16384;

    // A disk with kRoom bytes free: a small file system of its own, in a mount namespace of
    // the child's own.
    const std::string disk = tmp / "disk";
    std::filesystem::create_directory(disk);
    auto fullDisk = [&](std::string& path) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
            return false;
        }
        path = disk + "/a.zip";
        WriteFile(path, oldBytes);
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        off_t filled = 0;
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
            filled += static_cast<off_t>(block.size());
        }
        const bool made = filled > static_cast<off_t>(kRoom) && ::ftruncate(fd, filled - kRoom) == 0;
        ::close(fd);
        return made;
    };
    auto sizeLimit = [&](std::string& path) {
        path = tmp / "limited.zip";
        WriteFile(path, oldBytes);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{oldBytes.size() + kRoom, RLIM_INFINITY};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    struct Case {
        const char* label;
        std::function<bool(std::string&)> setUp;
        std::string folder; // the archive's, which the message names
        std::string reason;
        bool ownDisk; // no other process writes there
    };
    const std::vector<Case> cases = {
        {"a file-size limit", sizeLimit, tmp.Path().string(), "File too large", false},
        {"a full disk", fullDisk, disk, "No space left on device", true},
    };
    bool mounted = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Left left;
        if (!RemoveInAChild(tmp / "left.zip", c.setUp, left)) {
            ASSERT_EQ(std::string(c.label), "a full disk") << "the child could not set the case up";
            mounted = false;
            continue;
        }
        EXPECT_EQ(left.message, "Writing the archive file failed in " + c.folder + ": " + c.reason);
        EXPECT_TRUE(left.bytes == oldBytes) << left.bytes.size() << " bytes, not " << oldBytes.size();
        if (c.ownDisk) {
            EXPECT_EQ(left.freeAfter, left.freeBefore) << "the space set aside is given back";
        }
    }

    // The copy written, the directory in place fails: the old one goes back.
    auto stream = std::make_shared<FailingStream>(oldBytes, 2);
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, false));
    kDirectoryEdits[0].second(zar);
    EXPECT_FALSE(zar.Flush());
    EXPECT_EQ(zar.ErrorMessage(), "Internal error (Exception in z_writeDirectory): Input/output error");
    EXPECT_TRUE(stream->Data() == oldBytes) << stream->Data().size() << " bytes";
    // The change is still there to be written.
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    const std::optional<Seen> made = ReadBytes(stream->Data());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->entries.size(), 1000u);
    if (!mounted) {
        GTEST_SKIP() << "a full disk: this process may not mount a small file system to fill";
    }
}

// A change killed while it writes its directory copy leaves the old archive followed by
// the copy's first part, which hides the old end record from readers once it is longer
// than their search. This reader opens the old archive in it, and the next change cuts the
// part off. A tail that is no directory copy is still no archive.
TEST(ArchiveMaintain, AnArchiveFollowedByACutDirectoryCopyOpensAsTheOldArchive) {
    TempDir tmp;
    const std::string original = tmp / "original.zip";
    ASSERT_NO_FATAL_FAILURE(WriteTexts(original, ManyTexts(3000)));
    const std::string oldBytes = ReadFile(original);
    const std::optional<Seen> old = ReadBytes(oldBytes);
    ASSERT_TRUE(old);
    // The file just after the copy's write: the old archive and the whole copy.
    auto stream = std::make_shared<SnapshotStream>(oldBytes);
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(stream, true, std::nullopt, false, false));
        kDirectoryEdits[0].second(zar);
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    const std::string withCopy = stream->states.front();
    const size_t copySize = withCopy.size() - oldBytes.size();
    ASSERT_GT(copySize, size_t{70000}) << "a copy longer than the end record search";
    struct Case {
        std::string label;
        std::string bytes;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"cut in the first records", withCopy.substr(0, oldBytes.size() + 69632), true},
        {"cut in the last record", withCopy.substr(0, withCopy.size() - 40), true},
        {"cut in its end record", withCopy.substr(0, withCopy.size() - 10), true},
        {"cut before its end record", withCopy.substr(0, withCopy.size() - 22), true},
        {"followed by other bytes", oldBytes + PseudoRandomBytes(copySize, 3), false},
        {"followed by records that do not follow one another",
         oldBytes + withCopy.substr(oldBytes.size(), 40000) + withCopy.substr(oldBytes.size() + 40001, 40000),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = tmp / "cut.zip";
        WriteFile(path, c.bytes);
        ZipArchive reader;
        const bool opened = reader.Open(FolderItem::Make(path), false);
        ASSERT_EQ(opened, c.opens) << reader.ErrorMessage();
        if (!opened) {
            EXPECT_EQ(reader.ErrorMessage(), "Central Directory not found; probably a damaged Zip file");
            continue;
        }
        EXPECT_FALSE(reader.IsCorrupted());
        EXPECT_TRUE(Read(reader) == *old);
        ASSERT_TRUE(reader.Close());
        // Opened for writing and closed: the tail is gone, nothing else changed.
        ZipArchive writer;
        ASSERT_TRUE(writer.Open(FolderItem::Make(path), true)) << writer.ErrorMessage();
        ASSERT_TRUE(writer.Close()) << writer.ErrorMessage();
        EXPECT_TRUE(ReadFile(path) == oldBytes);
    }
    // A change made to such a file leaves one the peers open.
    if (MissingZipPeers().empty()) {
        const std::string path = tmp / "changed.zip";
        WriteFile(path, cases.front().bytes);
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true)) << zar.ErrorMessage();
        ASSERT_TRUE(zar.RemoveEntry(1));
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        Seen expected = *old;
        expected.entries.erase(expected.entries.begin());
        ZipPeerOptions options;
        options.jobSettings = false;
        options.contiguous = false;
        EXPECT_ZIP_PEERS_ACCEPT(path, PeerEntries(expected), options);
    }
}

} // namespace
