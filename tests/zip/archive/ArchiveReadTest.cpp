// Opening archives that other programs wrote, and the engine's own: every member is listed
// as Python's zipfile lists it, from the central directory and again by a recovery walk
// over the local headers.

#include "ArchiveReadSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "support/ZipPeers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The peers' source tree, and a Shift_JIS name beside it.
void MakeTree(const TempDir& tmp) {
    MakePeerSourceTree(tmp);
    // A Shift_JIS name as a Japanese file system on Linux would hold it: 日本.txt.
    MakeFolder(tmp / "sj");
    MakeFile(tmp / "sj/\x93\xFA\x96\x7B.txt", "sjis");
}

constexpr const char* kPythonStream = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('src/a.txt')
    z.write('src/sub/big.bin')
    z.writestr('日本語/名前.txt', 'UTF-8 name')
    z.writestr('stored.txt', 'stored ' * 100, compress_type=zipfile.ZIP_STORED)
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'src/a.txt')
)PY";

TEST(ArchiveRead, PeerArchivesListLikePythonInBothWalks) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeTree(tmp);
    WriteFile(tmp / "stream.py", kPythonStream);
    std::vector<PeerArchive> peers = PeerArchivesOfSrc();
    peers.push_back(
        {"Info-ZIP code page 932 names", "zip", "zip -qr out.zip sj", ZipArchive::EncodedAsShiftJIS()});
    peers.push_back(
        {"bsdtar stored", "bsdtar", "bsdtar --format zip --options zip:compression=store -cf out.zip src"});
    peers.push_back({"Python to a pipe", "python3", "python3 stream.py | cat > out.zip"});
    for (const PeerArchive& peer : peers) {
        SCOPED_TRACE(peer.label);
        const std::optional<std::string> out = MakePeerArchive(tmp, peer);
        if (!out) {
            continue;
        }
        const std::vector<ListedMember> expected = PythonListing(*out);
        ASSERT_GE(expected.size(), 2u);

        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(*out), false, peer.encoding, false, true))
            << zar.ErrorMessage();
        EXPECT_FALSE(zar.IsCorrupted());
        EXPECT_FALSE(zar.IsWritable());
        EXPECT_EQ(EngineListing(zar), expected);
        if (peer.label == "Info-ZIP with comment") {
            EXPECT_EQ(zar.Comment(), "the comment");
        }
        if (peer.label == "Info-ZIP code page 932 names") {
            EXPECT_EQ(zar.AllEntriesAsRawPaths(), (std::vector<std::string>{"sj/", "sj/日本.txt"}));
        }
        if (peer.label == "Python to a pipe") {
            const int64_t name = zar.EntryIdxByRawPath("日本語/名前.txt", 1);
            EXPECT_EQ(name, 3);
            const int64_t link = zar.EntryIdxByRawPath("link", 1);
            ASSERT_EQ(link, 5);
            EXPECT_EQ(static_cast<uint32_t>(zar.Entry(link)->ExternalFileAttributes()) >> 16, 0120777u);
        }
        ASSERT_TRUE(zar.Close());

        // The walk over the local headers finds the same members, in file order, with the
        // sizes and checksums that data descriptors carry.
        ZipArchive recovered;
        ASSERT_TRUE(recovered.Open(FolderItem::Make(*out), true, peer.encoding, true, true))
            << recovered.ErrorMessage();
        EXPECT_TRUE(recovered.IsCorrupted());
        EXPECT_FALSE(recovered.IsWritable());
        EXPECT_EQ(EngineListing(recovered), PythonListing(*out, true));
        EXPECT_EQ(recovered.Comment(), "");
        ASSERT_TRUE(recovered.Close());
    }
}

TEST(ArchiveRead, EngineArchiveOfJapaneseTreeReadsBack) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    const std::string path = tmp / "own.zip";
    ASSERT_NO_FATAL_FAILURE(WriteJapaneseTreeArchive(tmp, path));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), false, ZipArchive::EncodedAsShiftJIS(), false, true));
    EXPECT_EQ(zar.AllEntriesAsRawPaths(),
              (std::vector<std::string>{"資料/", "資料/表.txt", "資料/下/", "資料/下/ソ.bin", "資料/下/空"}));
    EXPECT_EQ(EngineListing(zar), PythonListing(path));
    EXPECT_EQ(zar.Entry(2)->z_origEncodedName().Bytes(), "\x8E\x91\x97\xBF/\x95\x5C.txt");
    EXPECT_EQ(zar.EntryIdxByRawPath("/資料/下/ソ.bin", 1), 4);
}

} // namespace

namespace {

// An entry kept after its archive is gone must not keep the archive alive: the archive's
// state holds its entries, so a strong reference back would leak both (the sanitizer pass
// reports the leak). The entry then refuses to reach the missing archive.
TEST(ArchiveRead, AnEntryDoesNotKeepItsArchiveAlive) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFile(tmp / "a.txt", "a");
    ASSERT_EQ(RunCommand({"sh", "-c", "cd '" + tmp.Path().string() + "' && zip -q out.zip a.txt"}).exitCode,
              0);
    std::shared_ptr<ZipEntry> kept;
    {
        auto zar = std::make_unique<ZipArchive>();
        ASSERT_TRUE(zar->Open(FolderItem::Make(tmp / "out.zip"), false)) << zar->ErrorMessage();
        kept = zar->Entry(1);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->SameRawPath("a.txt"));
    }
    EXPECT_EQ(kept->RawPath(), "a.txt") << "what the entry holds itself stays";
    EXPECT_THROW(kept->SameRawPath("a.txt"), NilObjectException);
}

} // namespace
