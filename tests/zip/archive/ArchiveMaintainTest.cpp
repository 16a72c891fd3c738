// Changing the entries of an archive that exists: marks and rollbacks, removing and
// replacing entries, the archive comment and duplicate records, and the archives that must
// never be rewritten (opened read-only, or read by recovery).

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipExtraField.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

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
    ASSERT_NO_FATAL_FAILURE(WriteTexts(path, {{"dir/a.txt", "a"},
                                              {"dir/b.txt", "b"},
                                              {"__MACOSX/", ""},
                                              {"__MACOSX/dir/._a.txt", "companion of a"},
                                              {"dir/._a.txt", "beside a"},
                                              {"__MACOSX/dir/._A.TXT", "another name's"},
                                              {"__MACOSX/dir/._b.txt", "companion of b"},
                                              {"dir/", ""},
                                              {"__MACOSX/._dir", "companion of dir"}}));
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

} // namespace
