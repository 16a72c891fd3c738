// Archives that were read and then written: appending to a peer's archive, AppleDouble
// companions that survive a writable open, pairing by exact name bytes, and archives that
// are never rewritten because they opened read-only.

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "streams/StringReader.h"
#include "support/ZipPeers.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Names(const std::vector<ListedMember>& members) {
    std::vector<std::string> names;
    for (const ListedMember& m : members) {
        names.push_back(m.name);
    }
    return names;
}

TEST(ArchiveAppend, AddingToAPeerArchiveRewritesItsDirectory) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFolder(tmp / "src");
    MakeFile(tmp / "src/a.txt", "alpha");
    MakeFile(tmp / "src/b.bin", PseudoRandomBytes(5000, 9));
    const CommandResult made =
        RunCommand({"sh", "-c", "cd '" + tmp.Path().string() + "' && zip -q peer.zip src/a.txt src/b.bin"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "peer.zip"), true)) << zar.ErrorMessage();
    EXPECT_TRUE(zar.IsWritable());
    ASSERT_EQ(AddText(zar, "src/added.txt", "appended"), 3) << zar.ErrorMessage();
    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    ZipPeerOptions options;
    options.jobSettings = false;
    EXPECT_ZIP_PEERS_ACCEPT(
        tmp / "peer.zip",
        {{"src/a.txt", "alpha"}, {"src/b.bin", PseudoRandomBytes(5000, 9)}, {"src/added.txt", "appended"}},
        options);
}

// "a.txt" with its companion, "aaa", and companions of names that are not in the archive
// but differ from ones that are only in letter case or in Base64 letter case ("aaG" is
// "YWFH", "aaa" is "YWFh").
std::string CompanionArchive() {
    auto stream = std::make_shared<BinaryStream>();
    ZipArchive zar;
    EXPECT_TRUE(zar.Open(stream, true, std::nullopt, false, true));
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "a"},
             {"aaa", "aaa"},
             {"__MACOSX/", ""},
             {"__MACOSX/._a.txt", "companion of a.txt"},
             {"__MACOSX/._aaG", "companion of aaG"},
             {"__MACOSX/._A.TXT", "companion of A.TXT"},
         }) {
        EXPECT_GE(AddText(zar, name, text), 1) << zar.ErrorMessage();
    }
    EXPECT_TRUE(zar.Close());
    return stream->Data();
}

TEST(ArchiveAppend, CompanionsPairByExactNameBytesAndSurviveAWritableOpen) {
    TempDir tmp;
    const std::string path = tmp / "ditto.zip";
    WriteFile(path, CompanionArchive());
    const std::vector<std::string> all = {
        "a.txt", "aaa", "__MACOSX/", "__MACOSX/._a.txt", "__MACOSX/._aaG", "__MACOSX/._A.TXT"};

    ZipArchive reader;
    ASSERT_TRUE(reader.Open(FolderItem::Make(path), false));
    EXPECT_TRUE(reader.UsesAppleDittoFormat());
    EXPECT_EQ(reader.AllEntriesAsRawPaths(),
              (std::vector<std::string>{"a.txt", "aaa", "__MACOSX/._aaG", "__MACOSX/._A.TXT"}));
    ASSERT_TRUE(reader.Close());

    ZipArchive unpaired;
    ASSERT_TRUE(unpaired.Open(FolderItem::Make(path), false, std::nullopt, false, false));
    EXPECT_FALSE(unpaired.UsesAppleDittoFormat());
    EXPECT_EQ(unpaired.AllEntriesAsRawPaths(), all);
    ASSERT_TRUE(unpaired.Close());

    // Opened for writing and closed: every entry is still there, companions included.
    ZipArchive writer;
    ASSERT_TRUE(writer.Open(FolderItem::Make(path), true));
    EXPECT_TRUE(writer.IsWritable());
    EXPECT_EQ(writer.AllEntriesAsRawPaths(), all);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(Names(PythonListing(path)), all);
}

TEST(ArchiveAppend, ReadOnlyAndRecoveredArchivesAreNeverRewritten) {
    TempDir tmp;
    const std::string path = tmp / "kept.zip";
    const std::string bytes = CompanionArchive();
    WriteFile(path, bytes);
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "recovered, asked writable" : "read-only");
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), recover, std::nullopt, recover, true))
            << zar.ErrorMessage();
        EXPECT_FALSE(zar.IsWritable());
        EXPECT_EQ(zar.IsCorrupted(), recover);
        EXPECT_EQ(AddText(zar, "new.txt", "new"), 0);
        EXPECT_EQ(zar.ErrorMessage(), "Archive was opened read-only");
        ASSERT_TRUE(zar.Entry(1)->SetComment("changed in memory"));
        EXPECT_TRUE(zar.Close());
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

} // namespace
