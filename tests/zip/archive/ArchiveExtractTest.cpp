// Extracting archives: peers' archives and the engine's own come out byte for byte, a
// Finder-style archive leaves its Mac metadata in "._" companions, and hostile archives
// change nothing outside the folder they are extracted into.

#include "ArchiveReadSupport.h"
#include "HostileArchives.h"
#include "platform/AppleDouble.h"
#include "support/CollidingNames.h"
#include "support/ZipBuilder.h"
#include "support/ZipPeers.h"
#include "zip/archive/ZipFolderItem.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Every entry below base through MakeDestination and Extract, folders after their
// contents; the failures' messages.
std::vector<std::string> ExtractAll(ZipArchive& zar, const std::string& base, bool mac = false) {
    // An empty result means that every entry was extracted. A failure does not stop the loop, so
    // the tests can check that the entries behind a bad one still come out.
    std::vector<std::string> failures;
    for (const int64_t i : zar.ExtractionOrder()) {
        const auto entry = zar.Entry(i);
        // MakeDestination makes the folders on the way and returns the item without creating it.
        // It returns null for a name that has no usable component, such as "../".
        const FolderItemPtr item = entry->MakeDestination(FolderItem::Make(base), false);
        if (!item) {
            failures.push_back(entry->RawPath() + ": no destination");
        } else if (!entry->Extract(item, mac, true, false, false)) {
            failures.push_back(entry->RawPath() + ": " + entry->ErrorMessage());
        }
    }
    return failures;
}

// What the nodes of a tree say failed in their last extraction, entry by entry, sorted.
std::vector<std::string> TreeFailures(const std::shared_ptr<ZipFolderItem>& root) {
    std::vector<std::string> failures;
    // The tree is walked with an explicit stack, so the order in which failures are met depends on
    // how the children are pushed. The sort at the end makes the lists comparable.
    std::vector<std::shared_ptr<ZipFolderItem>> pending{root};
    while (!pending.empty()) {
        const auto node = pending.back();
        pending.pop_back();
        for (const ZipFolderItem::EntryFailure& failure : node->EntryFailures()) {
            failures.push_back(failure.entry + ": " + failure.message);
        }
        for (const auto& child : node->Children()) {
            pending.push_back(child);
        }
    }
    std::sort(failures.begin(), failures.end());
    return failures;
}

// os.walk lists a link to a folder among the folders, so those are added to the files by hand.
// ZipFile.write would follow a link and store what it points to; the ZipInfo with the Unix host
// and mode 0120777 in the upper 16 bits stores the link itself, with its target as the data.
constexpr const char* kPythonStream = R"PY(
import os, sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk('src'):
        dirs.sort()
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                link = zipfile.ZipInfo(path)
                link.create_system = 3
                link.external_attr = 0o120777 << 16
                z.writestr(link, os.readlink(path))
            else:
                z.write(path)
)PY";

TEST(ArchiveExtract, PeerArchivesExtractByteForByte) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakePeerSourceTree(tmp);
    MakeFolder(tmp / "py");
    MakeFolder(tmp / "py/src");
    MakeFile(tmp / "py/src/日本語.txt", "UTF-8 name");
    MakeFile(tmp / "py/src/a.txt", "hello\n");
    ASSERT_EQ(::symlink("a.txt", (tmp / "py/src/link").c_str()), 0);
    MakeFolder(tmp / "sj");
    MakeFolder(tmp / "sj/src");
    // Linux takes a file name as plain bytes, so the Shift_JIS bytes go to disk as they are and
    // zip stores them unconverted.
    MakeFile(tmp / "sj/src/\x93\xFA\x96\x7B.txt", "sjis"); // 日本.txt in Shift_JIS bytes
    WriteFile(tmp / "stream.py", kPythonStream);
    std::vector<PeerArchive> peers = PeerArchivesOfSrc();
    // The encoding in each row is handed to Open, which cannot tell code page 932 from another one
    // by the bytes of a name alone.
    peers.push_back({"Info-ZIP code page 932 names", "zip", "cd sj && zip -qr ../out.zip src",
                     ZipArchive::EncodedAsShiftJIS()});
    // Through the pipe Python cannot seek back to fill in the sizes, so they follow each member's
    // data in a descriptor.
    peers.push_back({"Python to a pipe", "python3", "cd py && python3 ../stream.py | cat > ../out.zip",
                     ZipArchive::EncodedAsUnicode()});
    const auto expectedSrc = Snapshot(tmp / "src", {}, false);
    for (const PeerArchive& peer : peers) {
        SCOPED_TRACE(peer.label);
        // A file left by the previous peer would otherwise hide one that this peer's archive
        // failed to deliver.
        fs::remove_all(tmp / "dest");
        // No path means that this peer made no archive here. It is skipped and the others still
        // run.
        const std::optional<std::string> out = MakePeerArchive(tmp, peer);
        if (!out) {
            continue;
        }
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(*out), false, peer.encoding, false, true))
            << zar.ErrorMessage();
        EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
        ASSERT_TRUE(zar.Close());
        // Most peers pack the common source tree. The two rows added above pack trees of their own
        // and need their own expectation.
        std::map<std::string, std::string> expected = expectedSrc;
        if (peer.label == "Python to a pipe") {
            expected = Snapshot(tmp / "py/src", {}, false);
        } else if (peer.label == "Info-ZIP code page 932 names") {
            // The name was stored in Shift_JIS and must be on disk in UTF-8, so this also checks
            // the conversion of names.
            expected = {{"日本.txt", "file sjis"}};
        }
        EXPECT_EQ(Snapshot(tmp / "dest/src", {}, false), expected);
    }
}

TEST(ArchiveExtract, EngineRoundTripOfJapaneseTree) {
    TempDir tmp;
    const std::string path = tmp / "own.zip";
    ASSERT_NO_FATAL_FAILURE(WriteJapaneseTreeArchive(tmp, path));
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), false, ZipArchive::EncodedAsShiftJIS(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
    // Both sides are snapshots of real folders, so a Japanese name that is converted wrongly on
    // either way shows up as a missing key and an extra one.
    EXPECT_EQ(Snapshot(tmp / "dest/資料", {}, false), Snapshot(tmp / "資料", {}, false));
    // Modes come back; times to the two seconds of an MS-DOS date.
    struct stat original {};
    struct stat extracted {};
    ASSERT_EQ(::lstat((tmp / "資料/下/ソ.bin").c_str(), &original), 0);
    ASSERT_EQ(::lstat((tmp / "dest/資料/下/ソ.bin").c_str(), &extracted), 0);
    EXPECT_EQ(extracted.st_mode, original.st_mode);
    // An odd second cannot be stored: 37 becomes 36 or 38, whichever way it is rounded, so one
    // second is the largest difference allowed.
    EXPECT_LE(std::abs(extracted.st_mtime - original.st_mtime), 1);
}

TEST(ArchiveExtract, FinderStyleCompanionBecomesTheItemsCompanion) {
    TempDir tmp;
    ZipBuilderEntry file;
    file.name = "doc/note.txt";
    file.data = "the data fork";
    ZipBuilderEntry companion;
    companion.name = "__MACOSX/doc/._note.txt";
    // The flags 0x0100 set bit 8 alone, so the check below can tell a cleared flag from one that
    // was never there.
    companion.data = AppleDoubleBytes("TEXTttxt", 0x0100, "resource fork bytes");
    ZipBuilderEntry companionFolder;
    companionFolder.name = "__MACOSX/doc/";
    companionFolder.method = 0;
    WriteFile(tmp / "finder.zip", BuildZip({file, companionFolder, companion}));

    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "finder.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    // Three records are in the file but one entry is listed: the companion is attached to
    // note.txt, and the "__MACOSX" folder that held it is left out.
    ASSERT_EQ(zar.EntryCount(), 1);
    EXPECT_EQ(ExtractAll(zar, tmp / "dest", true), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(tmp / "dest/doc/note.txt"), "the data fork");
    AppleDouble written;
    int error = 0;
    ASSERT_EQ(AppleDouble::Read(tmp / "dest/doc/._note.txt", written, error), AppleDouble::Status::Ok);
    EXPECT_EQ(written.FileType(), "TEXT");
    EXPECT_EQ(written.FileCreator(), "ttxt");
    EXPECT_EQ(written.ResourceFork(), "resource fork bytes");
    EXPECT_EQ(written.FinderFlags(), 0x0000); // bits 8 and 12 are never restored
    EXPECT_EQ(FolderItem(tmp / "dest/doc/note.txt").MacType(), "TEXT");
    EXPECT_FALSE(fs::exists(tmp / "dest/__MACOSX"));
}

// The fork streams into the companion before its header is known, so the header written
// afterwards must describe exactly where the fork landed: the companion is laid out as
// AppleDouble::Serialize lays it out, Finder info, then dates, then the fork.
TEST(ArchiveExtract, CompanionsHaveTheStandardLayout) {
    // The four members reach their companions by different ways: a "__MACOSX" record with a fork,
    // one without, a MacBinary file, and a DOS hidden attribute with no Mac metadata at all.
    TempDir tmp;
    ZipBuilderEntry withFork;
    withFork.name = "fork.txt";
    withFork.data = "data";
    ZipBuilderEntry withForkCompanion;
    withForkCompanion.name = "__MACOSX/._fork.txt";
    withForkCompanion.data = AppleDoubleBytes("TEXTttxt", 0x0100, "resource fork bytes");
    ZipBuilderEntry noFork;
    noFork.name = "nofork.txt";
    noFork.data = "data";
    ZipBuilderEntry noForkCompanion;
    noForkCompanion.name = "__MACOSX/._nofork.txt";
    noForkCompanion.data = AppleDoubleBytes("TEXTttxt", 0x0100, "");
    ZipBuilderEntry macBinary;
    macBinary.name = "dated.bin";
    // With a modification date, so that the creation date goes into the dates entry.
    macBinary.data = MacBinaryHeader("dated", "TEXTttxt", 9, 4, 3'700'000'000u) + "data fork" +
                     std::string(119, '\0') + "rsrc" + std::string(124, '\0');
    ZipBuilderEntry hidden;
    hidden.name = "hidden.txt";
    hidden.data = "data";
    // With host 0 the attributes are read as MS-DOS ones, where 0x02 means hidden. The only way to
    // keep that on disk here is the invisible flag in a companion.
    hidden.externalAttributes = 0x02;
    hidden.host = 0;
    WriteFile(tmp / "a.zip",
              BuildZip({withFork, withForkCompanion, noFork, noForkCompanion, macBinary, hidden}));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "a.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest", true), std::vector<std::string>{});

    // In AppleDouble, 9 is the Finder info, 8 the file dates and 2 the resource fork. The dates
    // entry is expected in every row, even where no creation date is known, while the fork's entry
    // appears only if there is a fork.
    const struct {
        const char* companion;
        std::vector<uint32_t> ids;
        std::string fork;
        bool created;
    } cases[] = {
        {"._fork.txt", {9, 8, 2}, "resource fork bytes", false},
        {"._nofork.txt", {9, 8}, "", false},
        {"._dated.bin", {9, 8, 2}, "rsrc", true},
        {"._hidden.txt", {9, 8}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.companion);
        const std::string raw = ReadFile(tmp / (std::string("dest/") + c.companion));
        const std::optional<AppleDouble> written = AppleDouble::Parse(raw);
        ASSERT_TRUE(written);
        std::vector<uint32_t> ids;
        for (const AppleDouble::Entry& entry : written->Entries()) {
            ids.push_back(entry.id);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(written->Find(AppleDouble::kFinderInfoId)->size(), AppleDouble::kFinderInfoSize);
        EXPECT_EQ(written->Find(AppleDouble::kFileDatesId)->size(), AppleDouble::kFileDatesSize);
        EXPECT_EQ(written->ResourceFork(), c.fork);
        // A dates entry without a creation date must read back as unknown and not as some default
        // date.
        EXPECT_EQ(written->CreationUnixTime().has_value(), c.created);
        // Serialize writes the entries back to back in their order: the same bytes.
        EXPECT_EQ(written->Serialize(), raw);
    }
}

TEST(ArchiveExtract, ExistingFileIsReplacedOnlyByAVerifiedExtraction) {
    TempDir tmp;
    ZipBuilderEntry bad;
    bad.name = "f.txt";
    bad.data = "new contents";
    // A checksum that does not belong to the data, so the failure appears only once all the bytes
    // have been written somewhere.
    bad.declaredCrc = 1;
    ZipBuilderEntry good = bad;
    // The copy would inherit the wrong checksum. With the override reset, the builder declares the
    // right one.
    good.declaredCrc.reset();
    good.name = "g.txt";
    WriteFile(tmp / "a.zip", BuildZip({bad, good}));
    MakeFolder(tmp / "dest");
    MakeFile(tmp / "dest/f.txt", "old f");
    MakeFile(tmp / "dest/g.txt", "old g");
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "a.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{"f.txt: Checksum error"});
    // The old file survives because the new bytes take its place only after the checksum has been
    // compared.
    EXPECT_EQ(ReadFile(tmp / "dest/f.txt"), "old f");
    EXPECT_EQ(ReadFile(tmp / "dest/g.txt"), "new contents");
    EXPECT_EQ(Snapshot(tmp / "dest", {}, false).size(), 2u); // no temporary file left behind
}

// Deflated zeros, made piece by piece so that the test itself stays small.
std::string DeflatedZeros(uint64_t count, uint32_t& crc) {
    // The crc returned is that of the uncompressed zeros, as a ZIP record needs it. Input goes in
    // whole pieces of 1 MiB, so count must be a multiple of that: 1 GiB takes 1024 rounds.
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, which is
    // what a ZIP member holds.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string buffer(1 << 16, '\0');
    crc = 0;
    for (uint64_t done = 0; done < count; done += zeros.size()) {
        // The cast is there for zlib's non-const input pointer; deflate only reads from it. The
        // same zeros are offered again in each round.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), z.avail_in));
        // Only the last piece may finish the stream. For 3 MiB the third round starts at done = 2
        // MiB, reaches the count and passes Z_FINISH.
        const int flush = done + zeros.size() >= count ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that deflate may hold more, so it is called again until it
        // leaves room. Stopping earlier would drop bytes or the end of the stream.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// The peak never goes down, so the difference of two calls is only what went beyond the highest
// use so far. On Linux the value is in kilobytes.
long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ArchiveExtract, HostileArchivesChangeNothingOutsideTheDestination) {
    TempDir tmp;
    // The list of failures is dropped on purpose: a hostile archive may fail or not, and what
    // counts is the state of the folders afterwards. Mac metadata is switched on so that
    // companions are written too.
    ExpectHostileRowsStayInside(
        tmp.Path(), [](ZipArchive& zar, const fs::path& dest) { ExtractAll(zar, dest.string(), true); },
        &HostileRow::entryCheck);
}

// Folders keep their stored dates and modes, whichever way the whole archive is
// extracted: a read-only folder does not lock out its own files, and a child written after
// its folder does not change the folder's date. Parent folders listed after their children
// and before them.
TEST(ArchiveExtract, FoldersGetTheirDatesAndModesAfterTheirContents) {
    TempDir tmp;
    const auto folder = [](const std::string& name, uint32_t mode) {
        ZipBuilderEntry e = Member(name, "", mode);
        e.method = 0;
        // An MS-DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day
        // below: 21, 2 and 3 give 0x2A43.
        e.dosDate = (21 << 9) | (2 << 5) | 3; // 2001-02-03
        return e;
    };
    // The order is the point: "ro/" comes before its file, which must still get in, and
    // "dated/sub/" comes before its parent. The last record makes a folder inside "dated/sub",
    // which would change that folder's date if it had been set already.
    WriteFile(tmp / "folders.zip",
              BuildZip({folder("ro/", 040555), Member("ro/f.txt", "f"), folder("dated/sub/", 040755),
                        folder("dated/", 040755), Member("dated/sub/g.txt", "g"),
                        folder("dated/sub/empty/", 040700)}));
    const auto expectKept = [](const fs::path& dest) {
        EXPECT_EQ(ReadFile((dest / "ro/f.txt").string()), "f");
        EXPECT_EQ(ReadFile((dest / "dated/sub/g.txt").string()), "g");
        for (const char* name : {"ro", "dated", "dated/sub", "dated/sub/empty"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0) << name;
            struct tm local {};
            // MS-DOS dates carry no time zone and are taken as local time, so the comparison has
            // to be made in local time as well.
            localtime_r(&st.st_mtime, &local);
            EXPECT_EQ((std::array<int, 3>{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}),
                      (std::array<int, 3>{2001, 2, 3}))
                << name;
        }
        struct stat st {};
        ASSERT_EQ(::lstat((dest / "ro").c_str(), &st), 0);
        // The whole mode is compared: a write bit added for the time of the extraction must be
        // gone again.
        EXPECT_EQ(st.st_mode & 07777, 0555u);
        ASSERT_EQ(::lstat((dest / "dated/sub/empty").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    };
    {
        SCOPED_TRACE("entry by entry");
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "folders.zip"), false, ZipArchive::EncodedAsUnicode(),
                             false, true));
        // ExtractAll gets this right only because it follows ExtractionOrder, which puts folders
        // after their contents.
        EXPECT_EQ(ExtractAll(zar, tmp / "entries"), std::vector<std::string>{});
        expectKept(tmp / "entries");
    }
    {
        SCOPED_TRACE("folder tree");
        auto zar = std::make_shared<ZipArchive>();
        ASSERT_TRUE(zar->Open(FolderItem::Make(tmp / "folders.zip"), false, ZipArchive::EncodedAsUnicode(),
                              false, true));
        const std::shared_ptr<ZipFolderItem> root = zar->Tree();
        // Here the tree decides the order itself, so it has to delay dates and modes by its own
        // means.
        EXPECT_TRUE(root->ExtractInto(FolderItem::Make(tmp / "tree"))) << root->LastErrorMessage();
        expectKept(tmp / "tree");
    }
    // Read-only folders would stop the temporary folder's removal by another user.
    for (const char* dest : {"entries", "tree"}) {
        fs::permissions(fs::path(tmp / dest) / "ro", fs::perms::owner_all);
    }
}

TEST(ArchiveExtract, TooLongALinkTargetSaysSo) {
    TempDir tmp;
    // Mode 0120777 makes the member a symbolic link, and its 6000 bytes of data are the target.
    WriteFile(tmp / "link.zip", BuildZip({Member("long", std::string(6000, 't'), 0120777)}));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "link.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(
        ExtractAll(zar, tmp / "dest"),
        std::vector<std::string>{
            "long: Creating symbolic link failed: its target is longer than the 4095 bytes a link can hold"});
    // symlink_status does not follow links, so a link that was created with a shortened target
    // would be found even though it leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dest/long")));
}

// Some writers put their host system in the high byte of "version needed to extract"
// (0x0314: version 2.0, Unix): an ordinary archive that every peer reads, and so does the
// engine.
TEST(ArchiveExtract, VersionNeededWithAHostInItsHighByteReads) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    std::vector<ZipBuilderEntry> entries;
    std::vector<ZipPeerEntry> expected;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        ZipBuilderEntry e = Member(name, std::string(name) + " deflated " + std::string(200, 'x'));
        e.versionNeeded = 0x0314;
        expected.emplace_back(name, e.data);
        entries.push_back(e);
    }
    const std::string path = tmp / "host.zip";
    WriteFile(path, BuildZip(entries));
    // The peers are asked first: if they refused the archive, a failure of the engine below would
    // prove nothing.
    EXPECT_ZIP_PEERS_ACCEPT(path, expected);
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), false, ZipArchive::EncodedAsUnicode(), false, true))
        << zar.ErrorMessage();
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
    for (const ZipBuilderEntry& e : entries) {
        EXPECT_EQ(ReadFile(tmp / ("dest/" + e.name)), e.data);
    }
}

// Listing shows members that share bytes; extracting them fails with the reason. A
// duplicate record made by AddFakeDuplicate shares its source's header by design and reads.
TEST(ArchiveExtract, MembersSharingBytesAreListedButNotExtracted) {
    TempDir tmp;
    const std::string overlap = "The entry's data overlaps another entry's (damaged archive or zip bomb)";
    struct Case {
        const char* label;
        std::vector<ZipBuilderEntry> entries;
        std::vector<std::string> failures;
    };
    // Records on one shared header are refused together, since none of them can claim the bytes.
    // With a nested header only the outer member is refused, and the inner one still reads.
    const std::vector<Case> cases = {
        {"shared header",
         SharedHeaderEntries(),
         {"z0: " + overlap, "z1: " + overlap, "z2: " + overlap, "z3: " + overlap, "z4: " + overlap,
          "z5: " + overlap}},
        {"nested header", NestedHeaderEntries(), {"outer: " + overlap}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(tmp / "overlap.zip", BuildZip(c.entries));
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "overlap.zip"), false, ZipArchive::EncodedAsUnicode(),
                             false, true));
        EXPECT_EQ(zar.EntryCount(), static_cast<int64_t>(c.entries.size()));
        // The folder is cleared before each case and not after it, so the check behind the loop
        // finds what the last case, the nested header, has left.
        fs::remove_all(tmp / "dest");
        EXPECT_EQ(ExtractAll(zar, tmp / "dest"), c.failures);
        // Verify has to refuse the overlap as well, although it writes no file.
        EXPECT_FALSE(zar.Entry(1)->Verify());
    }
    // "inner" lies within the bytes of the refused "outer" but has a header and data of its own,
    // so it comes out whole.
    EXPECT_EQ(ReadFile(tmp / "dest/inner"), std::string(4096, 'i'));

    // Duplicates: the engine's own, then a record that only looks like one beside another
    // ordinary record on the same header.
    const std::string path = tmp / "dup.zip";
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        ASSERT_GE(AddText(zar, "one.txt", "shared bytes"), 1);
        // The duplicate gets a record in the directory but no data of its own, so both names must
        // read the same stored bytes.
        ASSERT_GE(zar.AddFakeDuplicate(zar.Entry(1), "two.txt", std::nullopt, nullptr), 1);
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), false, std::nullopt, false, true));
        EXPECT_EQ(ExtractAll(zar, tmp / "dups"), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(tmp / "dups/one.txt"), "shared bytes");
        EXPECT_EQ(ReadFile(tmp / "dups/two.txt"), "shared bytes");
    }
    std::vector<ZipBuilderEntry> entries = SharedHeaderEntries();
    // Three records on one header are left. The second is marked as a duplicate below, so z0 and
    // z2 remain as two ordinary records that collide.
    entries.resize(3);
    entries[1].flags = 8; // a duplicate record: bit 3 over the local header's flags
    WriteFile(tmp / "mixed.zip", BuildZip(entries));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "mixed.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    // The marked record is exempt from the overlap check but does not lift it from the others: z1
    // reads while z0 and z2 are refused.
    EXPECT_EQ(ExtractAll(zar, tmp / "mixed"), (std::vector<std::string>{"z0: " + overlap, "z2: " + overlap}));
    EXPECT_EQ(ReadFile(tmp / "mixed/z1"), std::string(65536, '\0'));
}

// One member handed out for many duplicate records: every record reads while together
// they stay within what deflate could make of the bytes they take; beyond that the first
// three duplicates still read and the rest are refused, so a few kilobytes never write
// gigabytes. The engine's own duplicates of ordinary files read whatever their number.
TEST(ArchiveExtract, DuplicateRecordsReadWithinTheirShareOfTheArchive) {
    TempDir tmp;
    const std::string zeros(65536, '\0');
    const std::string path = tmp / "dup.zip";
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), true));
        // Zeros compress to a tiny part of their size, so even three duplicates ask for far more
        // bytes than are stored. They must read all the same.
        ASSERT_GE(AddText(zar, "zeros.bin", zeros), 1);
        for (int i = 1; i <= 3; ++i) {
            ASSERT_GE(zar.AddFakeDuplicate(zar.Entry(1), "zeros" + std::to_string(i), std::nullopt, nullptr),
                      1);
        }
        ASSERT_GE(AddText(zar, "text.txt", "shared bytes"), 1);
        // Entry 5 is text.txt, since zeros.bin and its three duplicates hold 1 to 4. Short text
        // hardly shrinks, so forty duplicates stay within the allowed share.
        for (int i = 1; i <= 40; ++i) {
            ASSERT_GE(zar.AddFakeDuplicate(zar.Entry(5), "text" + std::to_string(i), std::nullopt, nullptr),
                      1);
        }
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(path), false, std::nullopt, false, true));
        EXPECT_EQ(ExtractAll(zar, tmp / "dups"), std::vector<std::string>{});
        for (const char* name : {"zeros.bin", "zeros1", "zeros2", "zeros3"}) {
            EXPECT_EQ(ReadFile(tmp / ("dups/" + std::string(name))), zeros) << name;
        }
        // The last duplicate is the one that a limit on their number would hit first.
        EXPECT_EQ(ReadFile(tmp / "dups/text40"), "shared bytes");
    }

    WriteFile(tmp / "bomb.zip", BuildZip(DuplicateBombEntries(12)));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "bomb.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    std::vector<std::string> refused;
    // z0 is the member itself and z1 to z3 are the three duplicates that always pass, so the
    // refusals start at z4 and run to z12.
    for (int i = 4; i <= 12; ++i) {
        refused.push_back(
            "z" + std::to_string(i) +
            ": The entry's data is shared by too many other entries (damaged archive or zip bomb)");
    }
    EXPECT_EQ(ExtractAll(zar, tmp / "bomb"), refused);
    for (const char* name : {"z0", "z1", "z2", "z3"}) {
        EXPECT_EQ(ReadFile(tmp / ("bomb/" + std::string(name))), zeros) << name;
    }
}

// A stored member's data is its compressed size: one that claims more uncompressed bytes
// is damaged and never reads on into the members behind it, which still read.
TEST(ArchiveExtract, StoredMemberWithTwoSizesIsRefused) {
    TempDir tmp;
    WriteFile(tmp / "lying.zip", BuildZip(StoredPastItsSizeEntries()));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "lying.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    // The claim is refused as damage to this one member, and the loop goes on to the next.
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{"lying: Data appears to be corrupted"});
    // No file may appear under the name, not even one with the bytes that were really there.
    EXPECT_FALSE(fs::exists(tmp / "dest/lying"));
    EXPECT_EQ(ReadFile(tmp / "dest/next"), "the next member");
    EXPECT_FALSE(zar.Entry(1)->Verify());
}

TEST(ArchiveExtract, GigabyteOfZerosExtractsWithFlatMemory) {
    TempDir tmp;
    constexpr uint64_t kSize = uint64_t{1} << 30;
    uint32_t crc = 0;
    ZipBuilderEntry zeros = Member("zeros", "");
    // The member is built with empty data, and its compressed bytes, checksum and size are
    // supplied from outside. The archive can so declare 1 GiB that never exists in memory as a
    // whole.
    zeros.storedBytes = DeflatedZeros(kSize, crc);
    zeros.declaredCrc = crc;
    // The cast loses nothing: 2 to the power of 30 fits the 32-bit size field, and no ZIP64 record
    // is needed.
    zeros.declaredSize = static_cast<uint32_t>(kSize);
    WriteFile(tmp / "zeros.zip", BuildZip({zeros}));
    zeros.storedBytes.reset();

    // Taken after the archive has been built, so that the cost of compressing and writing it is
    // already part of the peak.
    const long before = PeakKilobytes();
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "zeros.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(tmp / "dest/zeros"), kSize);
    // Streamed in chunks: far below the entry's size. (AddressSanitizer keeps freed memory
    // in quarantine, up to 256 MB, before reusing it.)
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kAllowedKilobytes = 512 * 1024;
#else
    // 64 MiB is a sixteenth of the entry, so extraction that held the whole file in memory could
    // not pass.
    constexpr long kAllowedKilobytes = 64 * 1024;
#endif
    EXPECT_LT(PeakKilobytes() - before, kAllowedKilobytes);
    // To memory it stops at the limit, with a clear message.
    const uint64_t old = ZipEntry::MemoryExtractionLimit();
    ZipEntry::SetMemoryExtractionLimit(1 << 20);
    // Extract without a destination returns the data in memory, and null once the entry is too
    // large. The limit of 1 << 20 is the 1048576 in the message.
    EXPECT_EQ(zar.Entry(1)->Extract(false), nullptr);
    EXPECT_EQ(zar.Entry(1)->ErrorMessage(),
              "The entry is larger than the 1048576 bytes that can be extracted to memory");
    ZipEntry::SetMemoryExtractionLimit(old);
}

} // namespace

namespace {

// What a second reader found in the archive, used as the reference for what the engine recovers
// from a shortened copy.
struct PeerMember {
    std::string name; // stored bytes
    uint64_t offset = 0;
    std::string data;
};

// The members by local-header offset with their data as Python reads them, and where
// the directory starts.
std::vector<PeerMember> PythonMembers(const std::string& path, uint64_t& directory) {
    // One line per member: name in hexadecimal, offset, data in hexadecimal. The fields are split
    // at blanks, so empty data needs the "-". Python decodes a name as cp437 unless flag bit 0x800
    // says UTF-8; encoding it the same way gives back the stored bytes. The line at the end holds
    // the directory's offset.
    static const char* kScript = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in sorted(z.infolist(), key=lambda i: i.header_offset):
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), i.header_offset, z.read(i).hex() or '-')
    print('END', z.start_dir)
)PY";
    const CommandResult listed = RunCommand({"python3", "-c", kScript, path});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<PeerMember> members;
    std::istringstream lines(listed.output);
    std::string hexName;
    auto unhex = [](const std::string& hex) {
        std::string out;
        // Two digits make a byte, so "6869" becomes "hi". A single digit at the end would be
        // ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return out;
    };
    while (lines >> hexName) {
        // N is no hexadecimal digit, so the marker cannot be mistaken for a name. Without it the
        // caller's directory value stays as it was.
        if (hexName == "END") {
            lines >> directory;
            break;
        }
        PeerMember m;
        std::string hexData;
        lines >> m.offset >> hexData;
        m.name = unhex(hexName);
        m.data = hexData == "-" ? "" : unhex(hexData);
        members.push_back(m);
    }
    return members;
}

} // namespace

TEST(ArchiveExtract, RecoveryReadsOfCutArchivesExtractEveryCompleteMember) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFolder(tmp / "src");
    MakeFile(tmp / "src/a.txt", "hello\n");
    MakeFile(tmp / "src/empty", "");
    // Random bytes do not compress, so this member takes up most of the archive, and the middle
    // cuts tend to fall into it or close behind it.
    MakeFile(tmp / "src/random.bin", PseudoRandomBytes(100000, 5));
    std::string text;
    // Numbered lines instead of one repeated line, so that lost or moved data would change the
    // contents.
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    MakeFile(tmp / "src/text.txt", text);
    MakeFile(tmp / "src/z.txt", "last");
    WriteFile(tmp / "stream.py", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ['a.txt', 'empty', 'random.bin', 'text.txt', 'z.txt']:
        z.write('src/' + name)
    z.writestr('stored.txt', 'stored ' * 50, compress_type=zipfile.ZIP_STORED)
)PY");
    // The streamed archives have no sizes in their local headers, so a reader without a directory
    // must find the end of each member itself. Stored data is the harder case: unlike deflate it
    // has no end mark of its own.
    const std::vector<std::pair<std::string, std::string>> peers = {
        {"Info-ZIP streamed to a pipe", "zip -qr - src | cat > full.zip"},
        {"Info-ZIP stored streamed to a pipe", "zip -qr0 - src | cat > full.zip"},
        {"bsdtar", "bsdtar --format zip -cf full.zip src"},
        {"Python to a pipe", "python3 stream.py | cat > full.zip"},
    };
    for (const auto& [label, shell] : peers) {
        SCOPED_TRACE(label);
        const CommandResult made = RunCommand({"sh", "-c", "cd '" + tmp.Path().string() + "' && " + shell});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        uint64_t directory = 0;
        // The members are read from the complete archive, whose directory gives every offset
        // reliably, before any cut is made.
        const std::vector<PeerMember> members = PythonMembers(tmp / "full.zip", directory);
        ASSERT_GE(members.size(), 5u);
        const std::string full = ReadFile(tmp / "full.zip");
        for (const double fraction : {0.3, 0.6, 0.9, 1.0}) {
            // The fraction is taken of the directory's offset and not of the file's size. Even at
            // 1.0 the cut therefore removes the directory and the end record, and the members can
            // be found by their local headers alone.
            const auto cut = static_cast<size_t>(static_cast<double>(directory) * fraction);
            SCOPED_TRACE(cut);
            WriteFile(tmp / "cut.zip", full.substr(0, cut));
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "cut.zip"), false, ZipArchive::EncodedAsUnicode(),
                                 true, false))
                << zar.ErrorMessage();
            size_t complete = 0;
            for (size_t i = 0; i < members.size(); ++i) {
                // A member ends where the next header starts, or at the directory for the last
                // one. This counts a data descriptor as part of it, so a member cut within its
                // descriptor is not expected to read.
                const uint64_t end = i + 1 < members.size() ? members[i + 1].offset : directory;
                if (end > cut) {
                    continue;
                }
                ++complete;
                int64_t index = 0;
                // Names are compared as stored bytes, which needs no agreement with Python about
                // the encoding. The position in the list cannot be used, since an incomplete
                // member may be listed or not.
                for (int64_t k = 1; k <= zar.EntryCount(); ++k) {
                    if (zar.Entry(k)->z_origEncodedName().Bytes() == members[i].name) {
                        index = k;
                    }
                }
                ASSERT_GT(index, 0) << members[i].name;
                const auto data = zar.Entry(index)->Extract(false);
                ASSERT_TRUE(data) << members[i].name << ": " << zar.Entry(index)->ErrorMessage();
                EXPECT_EQ(data->ToString(), members[i].data) << members[i].name;
            }
            // Guards against a loop that checks nothing: from 0.6 on at least two members must
            // have been complete, and at 0.3 at least one.
            EXPECT_GT(complete, fraction >= 0.6 ? 1u : 0u);
        }
    }
}

TEST(ArchiveExtract, MakeDestinationMakesTheFoldersOnTheWayOnly) {
    TempDir tmp;
    std::vector<ZipBuilderEntry> entries;
    // The first name has its own checks below. The other four match the list of expected paths by
    // position.
    for (const char* name : {"d1/./d2/f", "d1/../f", "/f", "d1//f", "f/."}) {
        ZipBuilderEntry e;
        e.name = name;
        e.data = "x";
        entries.push_back(e);
    }
    WriteFile(tmp / "a.zip", BuildZip(entries));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "a.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    const FolderItemPtr base = FolderItem::Make(tmp / "base");
    const FolderItemPtr item = zar.Entry(1)->MakeDestination(base, false);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->NativePath(), tmp / "base/d1/d2/f");
    // The parent folders exist after the call but the item does not. Creating it is left to
    // Extract, which can then see whether something stands there.
    EXPECT_TRUE(fs::is_directory(tmp / "base/d1/d2"));
    EXPECT_FALSE(fs::exists(tmp / "base/d1/d2/f"));
    // "..", an empty component (a leading "/" too) and "." are skipped: the folder they are
    // in stands for them, so every item stays below the base folder.
    const std::vector<std::string> expected = {"d1/f", "f", "d1/f", "f"};
    for (int64_t i = 2; i <= zar.EntryCount(); ++i) {
        const FolderItemPtr skipped = zar.Entry(i)->MakeDestination(base, false);
        ASSERT_TRUE(skipped) << zar.Entry(i)->RawPath();
        // Entries count from 1 and the first was checked above, so entry 2 belongs to index 0.
        EXPECT_EQ(skipped->NativePath(), tmp / ("base/" + expected[static_cast<size_t>(i - 2)]));
    }
    // A name of nothing but such components has no item at all.
    ZipBuilderEntry nothing;
    nothing.name = "../";
    WriteFile(tmp / "b.zip", BuildZip({nothing}));
    ZipArchive only;
    ASSERT_TRUE(
        only.Open(FolderItem::Make(tmp / "b.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    // Null and not the base folder itself, so that a caller can never extract an entry over its
    // own destination.
    EXPECT_EQ(only.Entry(1)->MakeDestination(base, false), nullptr);
}

TEST(ArchiveExtract, NamesWithDotDotLeadingSlashOrEmptyComponentsLandInside) {
    TempDir tmp;
    std::vector<ZipBuilderEntry> entries;
    for (const char* name : {"a/../b.txt", "/abs.txt", "e//f.txt"}) {
        // Each member holds its own name as data, so the snapshot shows which entry landed at
        // which path.
        entries.push_back(Member(name, name));
    }
    WriteFile(tmp / "a.zip", BuildZip(entries));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "a.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
    // The whole tree is compared, so a folder made for ".." or for an empty component would show
    // up as an extra key.
    EXPECT_EQ(Snapshot(tmp / "dest", {}, false),
              (std::map<std::string, std::string>{{"a", "folder"},
                                                  {"a/b.txt", "file a/../b.txt"},
                                                  {"abs.txt", "file /abs.txt"},
                                                  {"e", "folder"},
                                                  {"e/f.txt", "file e//f.txt"}}));
}

TEST(ArchiveExtract, PermissionsHiddenFlagAndLinksFollowTheHostSystem) {
    TempDir tmp;
    // The same attributes are packed under different hosts below, because the host decides how
    // they are to be read.
    auto member = [](std::string name, uint32_t external, uint8_t host) {
        ZipBuilderEntry e;
        e.name = std::move(name);
        e.data = "data";
        e.externalAttributes = external;
        e.host = host;
        return e;
    };
    // The target does not exist, so the extraction must create the link without looking at what it
    // leads to.
    ZipBuilderEntry dangling = member("dangling", 0120777u << 16, 3);
    dangling.data = "missing-target";
    WriteFile(tmp / "a.zip",
              BuildZip({member("unix644", 0100644u << 16, 3), member("other644", 0100644u << 16, 19),
                        member("hidden-dos", 0x02, 0), member("hidden-other", 0x02, 19), dangling}));
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "a.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    // The expected modes depend on the umask, so it is fixed at 022 for the extraction: new files
    // then start as 0644 on every machine. The old mask is put back directly afterwards.
    const mode_t oldMask = ::umask(022);
    EXPECT_EQ(ExtractAll(zar, tmp / "dest"), std::vector<std::string>{});
    ::umask(oldMask);
    auto mode = [&](const std::string& name) {
        // The structure starts as zeros, so a missing file gives mode 0 and fails the comparison.
        struct stat st {};
        ::lstat((tmp / ("dest/" + name)).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("unix644"), 0644u);
    // The stored 0100644 is not taken as a mode under this host. If it were, the result would be
    // 0644, as in the line above.
    EXPECT_EQ(mode("other644"), 0755u); // as created (0644 here) plus the execute bits
    EXPECT_FALSE(FolderItem(tmp / "dest/hidden-dos").Visible());
    // 0x02 is a hidden attribute only under the MS-DOS host; under this one it has no effect.
    EXPECT_TRUE(FolderItem(tmp / "dest/hidden-other").Visible());
    EXPECT_EQ(fs::read_symlink(tmp / "dest/dangling").string(), "missing-target");
    EXPECT_FALSE(fs::exists(tmp / "dest/._dangling"));
}

// Kilobytes of this process's resident memory: now ("VmRSS") or at its peak ("VmHWM").
long StatusKilobytes(const std::string& field) {
    // A line looks like "VmRSS:     1234 kB". The colon keeps a field from matching a longer name,
    // and stol skips the blanks and stops at the unit. The result is -1 if the field is not found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// A DOS folder entry with the hidden attribute sets the invisible flag in the companion
// that is there already: its fork and its other entries stay byte for byte, and a fork of
// 128 MiB is copied, never held. Measured in a child, whose peak starts at its size.
TEST(ArchiveExtract, AHiddenFolderUpdatesABigCompanionInLittleMemory) {
    TempDir tmp;
    ZipBuilderEntry folder;
    folder.name = "d/";
    folder.method = 0;
    folder.host = 0;
    // 0x10 is the MS-DOS attribute of a folder and 0x02 the hidden one.
    folder.externalAttributes = 0x10 | 0x02;
    WriteFile(tmp / "hidden.zip", BuildZip({folder}));

    constexpr uint32_t kForkSize = 128u << 20;
    // Ten bytes hold type, creator and the flags 0x0100; the length is given because the last byte
    // is zero. With 22 zeros they make the 32 bytes of Finder info, and the text behind them
    // stands for further data in the same entry, which must survive too.
    const std::string info = std::string("TEXTttxt\x01\x00", 10) + std::string(22, '\0') + "ATTR block";
    const std::string dates = std::string(4, '\x11') + std::string(12, '\x22');
    // AppleDouble stores its numbers with the high byte first, whatever the machine's own order
    // is.
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The fixed header is 4 + 4 + 16 + 2 = 26 bytes, then come four descriptors of 12 bytes. The
    // first data therefore starts at 74.
    uint32_t offset = 26 + 4 * 12;
    std::string head = be32(AppleDouble::kMagic) + be32(AppleDouble::kVersion) + std::string(16, '\0') +
                       std::string("\x00\x04", 2);
    std::string body;
    // The data follows in this order: 42 bytes of info at 74, 6 of name at 116 and 16 of dates at
    // 122. That puts the fork at 138. This is not the order the engine itself writes, so a
    // companion laid out anew would differ.
    for (const auto& [id, data] :
         std::vector<std::pair<uint32_t, std::string>>{{9, info}, {3, "a name"}, {8, dates}}) {
        head += be32(id) + be32(offset) + be32(static_cast<uint32_t>(data.size()));
        offset += static_cast<uint32_t>(data.size());
        body += data;
    }
    head += be32(2) + be32(offset) + be32(kForkSize);
    const uint32_t forkStart = offset;
    std::string expected = head + body + "fork begins";
    // "fork ends" has 9 characters, so the zeros stop 9 bytes short and the fork comes to exactly
    // 128 MiB. Text at both ends shows a copy that is shifted or cut.
    expected.resize(forkStart + kForkSize - 9, '\0');
    expected += "fork ends";
    MakeFolder(tmp / "dest");
    WriteFile(tmp / "dest/._d", expected);
    // Done only after the file was written, so this string is now the expected result. The
    // descriptors end at 74, and the flags follow 8 bytes of type and creator. In their high byte
    // 0x40 is the invisible flag, so 0x01 becomes 0x41.
    expected[26 + 4 * 12 + 8] |= 0x40;

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through the pipe and leaves with _exit, so no destructor runs in it.
    // Otherwise its copy of the TempDir would remove the folder that the parent still needs.
    if (child == 0) {
        const long start = StatusKilobytes("VmRSS");
        ZipArchive zar;
        const bool ok = zar.Open(FolderItem::Make(tmp / "hidden.zip"), false, ZipArchive::EncodedAsUnicode(),
                                 false, false) &&
                        ExtractAll(zar, tmp / "dest").empty();
        // The child starts with the big string of the test in its resident memory, so only the
        // growth is meaningful. A negative value tells the parent that the extraction failed.
        const long grown = ok ? StatusKilobytes("VmHWM") - start : -1;
        (void)!::write(report[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(report[1]);
    long grown = -1;
    // The parent has closed its writing end, so a child that dies early makes this read return 0
    // instead of waiting forever.
    EXPECT_EQ(::read(report[0], &grown, sizeof grown), static_cast<ssize_t>(sizeof grown));
    ::close(report[0]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_GE(grown, 0) << "the extraction failed";
    // A quarter of the fork's size, so holding the fork in memory even once would fail.
    EXPECT_LT(grown, 32 * 1024) << "kilobytes grown while updating a companion of " << kForkSize << " bytes";
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings of 128 MiB
    // on a failure.
    EXPECT_TRUE(ReadFile(tmp / "dest/._d") == expected) << "the companion changed beyond its Finder flags";
    EXPECT_FALSE(FolderItem(tmp / "dest/d").Visible());
}

namespace {

constexpr std::string_view kNameTaken = "Another entry of the archive was extracted to this name: ";

// Entries that land on one destination, entry by entry: the first to get there stays
// whole and each later one fails, naming an earlier entry; through the tree: one entry
// per destination, the others reported on their nodes. Either way every entry is on disk
// or reported, and nothing was written over.
TEST(ArchiveExtract, EntriesLandingOnOneNameAreReportedNeverWrittenOver) {
    TempDir tmp;
    for (const CollidingShape& shape : CollidingShapes()) {
        SCOPED_TRACE(shape.label);
        // Each member's data is "#" and its position counted from 0, which lets a file on disk be
        // traced to the entry that wrote it.
        WriteFile(tmp / "c.zip", BuildZip(shape.entries));
        const size_t entries = shape.entries.size();
        {
            SCOPED_TRACE("entry by entry");
            fs::remove_all(tmp / "flat");
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "c.zip"), false, shape.encoding, false, false));
            std::set<std::string> expected; // the bytes of the entries that did not fail
            // A new archive object is used for each way of extracting, so names taken in one run
            // do not count in the other.
            for (const int64_t i : zar.ExtractionOrder()) {
                const auto entry = zar.Entry(i);
                const FolderItemPtr item = entry->MakeDestination(FolderItem::Make(tmp / "flat"), false);
                ASSERT_TRUE(item) << entry->RawPath();
                if (entry->Extract(item, false, true, false, false)) {
                    // Entries count from 1 and the marks from 0: entry 1 holds "#0".
                    expected.insert(std::string("#").append(std::to_string(i - 1)));
                    continue;
                }
                const std::string& message = entry->ErrorMessage();
                ASSERT_TRUE(message.starts_with(kNameTaken)) << message;
                // What follows the fixed text is the stored name of the entry that has the
                // destination.
                const std::string earlier = message.substr(kNameTaken.size());
                bool named = false;
                // Only entries before this one are accepted, so a message that named the failing
                // entry itself or a later one would not pass.
                for (int64_t k = 1; k < i; ++k) {
                    named = named || zar.Entry(k)->RawPath() == earlier;
                }
                EXPECT_TRUE(named) << message;
            }
            std::set<std::string> landed;
            for (const auto& [path, bytes] : FilesBelow(tmp / "flat")) {
                landed.insert(bytes);
            }
            // Equal sets mean that every entry reported as extracted is still there with its own
            // bytes, and that no refused one left a file.
            EXPECT_EQ(landed, expected);
            EXPECT_EQ(landed.size(), shape.files);
        }
        {
            SCOPED_TRACE("tree");
            fs::remove_all(tmp / "tree");
            auto zar = std::make_shared<ZipArchive>();
            ASSERT_TRUE(zar->Open(FolderItem::Make(tmp / "c.zip"), false, shape.encoding, false, false));
            const std::shared_ptr<ZipFolderItem> root = zar->Tree();
            // The extraction may report success only if each entry had a destination of its own.
            EXPECT_EQ(root->ExtractInto(FolderItem::Make(tmp / "tree")), shape.files == entries);
            const auto files = FilesBelow(tmp / "tree");
            EXPECT_EQ(files.size(), shape.files);
            std::set<std::string> landed;
            for (const auto& [path, bytes] : files) {
                EXPECT_TRUE(bytes.starts_with("#")) << path;
                landed.insert(bytes);
            }
            // Both sizes agree only if no two files hold the same mark.
            EXPECT_EQ(landed.size(), files.size()) << "one entry's bytes in two files";
            // Every entry that did not come out, each on its own.
            EXPECT_EQ(TreeFailures(root).size(), entries - shape.files);
        }
    }
}

// Replacing a file leaves no stale "._" companion behind, but only an AppleDouble
// companion counts as one: a plain file of that name stays, and so does a companion the
// same extraction wrote a moment earlier (an archive holding "._notes.txt" itself).
TEST(ArchiveExtract, OnlyAStaleCompanionGoesWithTheFileItDescribed) {
    TempDir tmp;
    // The member named like a companion comes before the file it seems to belong to, so it is
    // already on disk when notes.txt is extracted.
    WriteFile(tmp / "notes.zip",
              BuildZip({Member("._notes.txt", "my notes on notes"), Member("notes.txt", "notes"),
                        Member("plain.txt", "new plain"), Member("stale.txt", "new stale")}));
    MakeFolder(tmp / "dest");
    MakeFile(tmp / "dest/plain.txt", "old plain");
    MakeFile(tmp / "dest/._plain.txt", "not a companion");
    MakeFile(tmp / "dest/stale.txt", "old stale");
    // The only real AppleDouble file in the folder, and therefore the only one that may be
    // removed.
    MakeCompanion(tmp / "dest/stale.txt", "TEXT", 0);
    for (const bool tree : {false, true}) {
        // The destination is not cleared between runs. The first meets the stale companion, and
        // the later ones replace files that an earlier run wrote, with "._notes.txt" already
        // beside notes.txt.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(tree ? "tree" : "entry by entry") + ", round " + std::to_string(round));
            auto zar = std::make_shared<ZipArchive>();
            ASSERT_TRUE(zar->Open(FolderItem::Make(tmp / "notes.zip"), false, ZipArchive::EncodedAsUnicode(),
                                  false, false));
            if (tree) {
                EXPECT_TRUE(zar->Tree()->ExtractInto(FolderItem::Make(tmp / "dest")));
            } else {
                EXPECT_EQ(ExtractAll(*zar, tmp / "dest"), std::vector<std::string>{});
            }
            EXPECT_EQ(ReadFile(tmp / "dest/._notes.txt"), "my notes on notes");
            EXPECT_EQ(ReadFile(tmp / "dest/notes.txt"), "notes");
            EXPECT_EQ(ReadFile(tmp / "dest/._plain.txt"), "not a companion");
            EXPECT_EQ(ReadFile(tmp / "dest/plain.txt"), "new plain");
            // The new stale.txt brings no Mac metadata, and the type of the old file must not
            // stick to it.
            EXPECT_FALSE(fs::exists(tmp / "dest/._stale.txt"));
            EXPECT_EQ(ReadFile(tmp / "dest/stale.txt"), "new stale");
        }
    }
}

// Where a file's or a folder's companion goes there is a folder or a FIFO: the item is
// extracted, its Mac metadata cannot be, and the entry fails saying both; what stands
// there is left alone.
TEST(ArchiveExtract, AFolderOrFifoWhereTheCompanionGoesIsNamed) {
    TempDir tmp;
    // The three ways to need a companion: a "__MACOSX" record for a file, the hidden attribute of
    // a file, and the hidden attribute of a folder.
    ZipBuilderEntry companion = Member("__MACOSX/._forked.txt", AppleDoubleBytes("TEXTttxt", 0x0100, "fork"));
    ZipBuilderEntry hidden = Member("hidden.txt", "hidden data");
    hidden.host = 0;
    hidden.externalAttributes = 0x02;
    ZipBuilderEntry folder = Member("hd/", "");
    folder.method = 0;
    folder.host = 0;
    // The folder attribute 0x10 and the hidden attribute 0x02 together.
    folder.externalAttributes = 0x12;
    WriteFile(tmp / "mac.zip", BuildZip({Member("forked.txt", "forked data"), companion, hidden, folder}));
    struct Kind {
        const char* label;
        std::function<void(const std::string&)> make;
        // The words the message uses for the obstacle, so the same expected text serves both
        // kinds.
        const char* what;
    };
    const std::vector<Kind> kinds = {
        {"folder", [](const std::string& path) { MakeFolder(path); }, "a folder"},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "a FIFO (named pipe)"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.label);
        fs::remove_all(tmp / "dest");
        MakeFolder(tmp / "dest");
        for (const char* name : {"._forked.txt", "._hidden.txt", "._hd"}) {
            kind.make(tmp / ("dest/" + std::string(name)));
        }
        ZipArchive zar;
        ASSERT_TRUE(
            zar.Open(FolderItem::Make(tmp / "mac.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
        const std::string tail = std::string(" is there, where its AppleDouble companion goes");
        // Listed in sorted order, "hd/" before "hidden.txt", since the failures are sorted before
        // the comparison.
        const std::vector<std::string> expected = {
            "forked.txt: The file was extracted, but not its Mac metadata: " + std::string(kind.what) +
                " named \"._forked.txt\"" + tail,
            "hd/: The folder was extracted, but not its Mac metadata: " + std::string(kind.what) +
                " named \"._hd\"" + tail,
            "hidden.txt: The file was extracted, but not its Mac metadata: " + std::string(kind.what) +
                " named \"._hidden.txt\"" + tail};
        std::vector<std::string> flat = ExtractAll(zar, tmp / "dest", true);
        std::sort(flat.begin(), flat.end());
        EXPECT_EQ(flat, expected);
        // The folder tree goes on past each of them: the failure is that entry's alone.
        MakeFolder(tmp / "dest/tree");
        // The tree goes into a subfolder of its own and needs the same obstacles there, as those
        // of the first run stand in "dest".
        for (const char* name : {"._forked.txt", "._hidden.txt", "._hd"}) {
            kind.make(tmp / ("dest/tree/" + std::string(name)));
        }
        // The nodes record their failures themselves, so the entries that failed above are judged
        // afresh for this destination.
        const std::shared_ptr<ZipFolderItem> root = zar.Tree();
        EXPECT_FALSE(root->ExtractInto(FolderItem::Make(tmp / "dest/tree")));
        EXPECT_EQ(TreeFailures(root), expected);
        for (const std::string at : {"dest/", "dest/tree/"}) {
            EXPECT_EQ(ReadFile(tmp / (at + "forked.txt")), "forked data");
            EXPECT_EQ(ReadFile(tmp / (at + "hidden.txt")), "hidden data");
            EXPECT_TRUE(fs::is_directory(tmp / (at + "hd")));
            for (const char* name : {"._forked.txt", "._hidden.txt", "._hd"}) {
                // The status is read without opening the item, because opening a FIFO to read it
                // would wait for a writer.
                const fs::file_status status = fs::symlink_status(tmp / (at + name));
                EXPECT_EQ(status.type(), kind.label == std::string("folder") ? fs::file_type::directory
                                                                             : fs::file_type::fifo)
                    << at << name;
            }
        }
    }
    // A link there holds no metadata: it is replaced, for a folder as for a file, and what
    // it points to is left alone.
    fs::remove_all(tmp / "dest");
    MakeFolder(tmp / "dest");
    MakeFile(tmp / "target", "pointed to");
    // All three links lead to one file, so writing through any of them would change it.
    for (const char* name : {"._forked.txt", "._hidden.txt", "._hd"}) {
        ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / ("dest/" + std::string(name))).c_str()), 0);
    }
    ZipArchive zar;
    ASSERT_TRUE(
        zar.Open(FolderItem::Make(tmp / "mac.zip"), false, ZipArchive::EncodedAsUnicode(), false, true));
    EXPECT_EQ(ExtractAll(zar, tmp / "dest", true), std::vector<std::string>{});
    for (const char* name : {"._forked.txt", "._hidden.txt", "._hd"}) {
        AppleDouble written;
        int error = 0;
        // A valid companion under each name, together with the unchanged target below, shows that
        // the link was replaced and not followed.
        EXPECT_EQ(AppleDouble::Read(tmp / ("dest/" + std::string(name)), written, error),
                  AppleDouble::Status::Ok)
            << name;
    }
    EXPECT_EQ(ReadFile(tmp / "target"), "pointed to");
}

} // namespace
