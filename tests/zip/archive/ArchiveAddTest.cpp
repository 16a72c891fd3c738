// Adding items and walking folders: which children a walk takes and in which order, alias
// handling, sizes counted in advance, the attribute rule, Mac extra fields, and what a walk
// does with failures.

#include "ArchiveTestSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/StringReader.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipExtraField.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kSkip = ZipArchive::MacAliasHandling::SkipAliases;

// Docs: b.txt, the invisible .hidden, an alias "link alias" (with a resource fork), and Sub
// holding c.txt.
std::string MakeDocs(const std::string& base) {
    const std::string docs = base + "/Docs";
    MakeFolder(docs);
    MakeFile(docs + "/b.txt", "b");
    MakeFile(docs + "/.hidden", "h");
    MakeFile(docs + "/link alias", "alias data");
    MakeCompanion(docs + "/link alias", "alis", AppleDouble::kIsAlias, "alias record");
    MakeFolder(docs + "/Sub");
    MakeFile(docs + "/Sub/c.txt", "c");
    return docs;
}

struct Fixture {
    TempDir tmp;
    std::string path = tmp / "a.zip";
    TestArchive zar;
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();

    explicit Fixture(bool withMonitor = true) {
        EXPECT_TRUE(zar.Open(FolderItem::Make(path), true, ZipArchive::EncodedAsShiftJIS(), false, true));
        if (withMonitor) {
            zar.SetProgressMonitor(monitor);
        }
    }
    std::vector<std::string> Names() const { return zar.AllEntriesAsRawPaths(); }
};

TEST(ArchiveAdd, FolderWalkTakesVisibleFilesThenSubfolders) {
    SKIP_WITHOUT_ZIP_PEERS();
    for (const std::string& path : {std::string("Docs/"), std::string("Docs")}) {
        SCOPED_TRACE(path);
        Fixture f;
        const std::string docs = MakeDocs(f.tmp.Path().string());
        ASSERT_EQ(f.zar.AddItemToRoot(FolderItem::Make(docs), kNoMacBinary, true), 1);
        ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(docs), path, kNoMacBinary, kSkip, false))
            << f.zar.ErrorMessage();
        EXPECT_EQ(f.Names(),
                  (std::vector<std::string>{"Docs/", "Docs/b.txt", "Docs/Sub/", "Docs/Sub/c.txt"}));
        // ZipFileStarting for files only.
        std::vector<std::string> started;
        for (const MonitorEvent& e : f.monitor->Only(MonitorEvent::Starting)) {
            started.push_back(e.item.substr(f.tmp.Path().string().size()));
        }
        EXPECT_EQ(started, (std::vector<std::string>{"/Docs/b.txt", "/Docs/Sub/c.txt"}));
        ASSERT_TRUE(f.zar.Close());
        EXPECT_ZIP_PEERS_ACCEPT(f.path, {{"Docs/", std::nullopt, 040755, 0x10},
                                         {"Docs/b.txt", "b", 0100644, 0},
                                         {"Docs/Sub/", std::nullopt, 040755, 0x10},
                                         {"Docs/Sub/c.txt", "c", 0100644, 0}});
    }

    // With invisible items: hidden from MS-DOS too.
    Fixture f;
    const std::string folder = f.tmp / "Plain";
    MakeFolder(folder);
    MakeFile(folder + "/.hidden", "h");
    MakeFile(folder + "/b.txt", "b");
    ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(folder), "Plain", kNoMacBinary, kSkip, true));
    ASSERT_EQ(f.Names(), (std::vector<std::string>{"Plain/.hidden", "Plain/b.txt"}));
    EXPECT_EQ(f.zar.Entry(1)->ExternalFileAttributes(), 0x81A40002);
    EXPECT_EQ(f.zar.Entry(2)->ExternalFileAttributes(), 0x81A40000);
    EXPECT_EQ(f.zar.Entry(2)->OSMadeBy(), 3);
}

TEST(ArchiveAdd, AliasHandling) {
    struct Case {
        int64_t handling;
        bool stored;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{7, true}}) {
        SCOPED_TRACE(c.handling);
        Fixture f;
        const std::string docs = MakeDocs(f.tmp.Path().string());
        ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(docs), "Docs", kNoMacBinary,
                                            static_cast<ZipArchive::MacAliasHandling>(c.handling), false));
        const std::vector<std::string> names = f.Names();
        const bool found = std::find(names.begin(), names.end(), "Docs/link alias") != names.end();
        EXPECT_EQ(found, c.stored);
        if (found) {
            // A kept alias travels with its resource fork whatever the walk's mode.
            EXPECT_EQ(f.zar.Entry(2)->RawPath(), "Docs/link alias");
            EXPECT_EQ(f.zar.Entry(2)->Size(), 128u + 128u + 128u);
        }
    }
    // Nothing can resolve an alias here: following one is a run-time error of the listing.
    for (const auto handling : {ZipArchive::MacAliasHandling::FollowFileAliases,
                                ZipArchive::MacAliasHandling::FollowFileAliasesKeepFolderAliases}) {
        Fixture f;
        const std::string parent = f.tmp / "P";
        MakeFolder(parent);
        const std::string docs = MakeDocs(parent);
        EXPECT_THROW(f.zar.AddFolderContents(FolderItem::Make(docs), "Docs", kNoMacBinary, handling, false),
                     RuntimeException);
        EXPECT_FALSE(f.zar.AddFolderContents(FolderItem::Make(parent), "", kNoMacBinary, handling, false));
        const auto errors = f.monitor->Only(MonitorEvent::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].fatal);
        EXPECT_EQ(errors[0].message, "Unexpected error (exception) in 'z_addFolderContents'");
    }
}

TEST(ArchiveAdd, SizesCountedInAdvance) {
    Fixture f;
    const std::string file = f.tmp / "forked";
    MakeFile(file, std::string(1000, 'd'));
    MakeCompanion(file, "TEXT", 0, std::string(300, 'r'));
    MakeFile(f.tmp / "empty", "");
    const std::string folder = f.tmp / "F";
    MakeFolder(folder);
    MakeFile(folder + "/one", std::string(10, '1'));
    MakeFile(folder + "/two", std::string(10, '2'));
    MakeFolder(folder + "/Sub");
    MakeFile(folder + "/Sub/five", std::string(5, '5'));
    struct Case {
        std::string item;
        ZipArchive::MacBinaryMode mode;
        int64_t size;
    };
    const std::vector<Case> cases = {
        {file, kNoMacBinary, 1000},
        {file, kForkedMacBinary, 1536},
        {file, kAllMacBinary, 1536},
        {folder, kNoMacBinary, 0},
        {folder, kForkedMacBinary, 0},
        {folder, kAllMacBinary, 128},
        {f.tmp / "empty", kAllMacBinary, 128},
        {f.tmp / "empty", kForkedMacBinary, 0},
        // A fork whose length cannot be read is no fork, never 4 GiB of one.
        {f.tmp / "missing", kForkedMacBinary, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.zar.CalcItemSize(FolderItem::Make(c.item), c.mode), c.size)
            << c.item << " mode " << static_cast<int64_t>(c.mode);
    }
    EXPECT_EQ(f.zar.CalcFolderSize(FolderItem::Make(folder), kNoMacBinary, kSkip, false), 25);
    EXPECT_TRUE(f.monitor->Only(MonitorEvent::Progress).empty());
    EXPECT_EQ(f.zar.EntryCount(), 0);

    // Adding it, the missing item fails instead of packing a phantom fork.
    EXPECT_EQ(f.zar.AddItemToRoot(FolderItem::Make(f.tmp / "missing"), kForkedMacBinary, true), -38);
    EXPECT_EQ(f.zar.ErrorMessage(), "The item cannot be read: No such file or directory");
    // What the adds report matches what was counted.
    ASSERT_EQ(f.zar.AddItemToRoot(FolderItem::Make(file), kForkedMacBinary, true), 1);
    EXPECT_EQ(f.zar.Entry(1)->Size(), 1536u);
}

TEST(ArchiveAdd, NamesAreCleaned) {
    EXPECT_EQ(ZipArchive::CleanName("a/b"), "a-b");
    EXPECT_EQ(ZipArchive::CleanName("a\\b"), "a-b");
    EXPECT_FALSE(ZipArchive::IsValidName("a/b"));
    EXPECT_TRUE(ZipArchive::IsValidName("ab"));
    Fixture f;
    MakeFile(f.tmp / "a\\b", "x");
    ASSERT_EQ(f.zar.AddItemToRoot(FolderItem::Make(f.tmp / "a\\b"), kNoMacBinary, true), 1);
    EXPECT_EQ(f.zar.Entry(1)->RawPath(), "a-b");
    ASSERT_EQ(f.zar.AddItemWithRawPath(FolderItem::Make(f.tmp / "a\\b"), "raw\\path", kNoMacBinary, true), 2);
    EXPECT_EQ(f.zar.Entry(2)->RawPath(), "raw\\path") << "a raw path is used as given";
}

TEST(ArchiveAdd, ReadOnlyArchiveRefusesAddsButCountsSizes) {
    TempDir tmp;
    const std::string docs = MakeDocs(tmp.Path().string());
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(std::make_shared<BinaryStream>(), false, std::nullopt, false, true));
    EXPECT_FALSE(zar.IsWritable());
    EXPECT_EQ(zar.AddItemToRoot(FolderItem::Make(docs + "/b.txt"), kNoMacBinary, true), 0);
    EXPECT_EQ(zar.ErrorMessage(), "Archive was opened read-only");
    EXPECT_FALSE(zar.AddFolderContents(FolderItem::Make(docs), "Docs", kNoMacBinary, kSkip, false));
    EXPECT_EQ(zar.AddItemByStreams(std::make_shared<StringReader>("x"), 1, nullptr, 0, nullptr, "x", nullptr,
                                   std::nullopt, true),
              0);
    EXPECT_EQ(zar.CalcItemSize(FolderItem::Make(docs + "/b.txt"), kNoMacBinary), 1);
    EXPECT_EQ(zar.CalcFolderSize(FolderItem::Make(docs), kNoMacBinary, kSkip, false), 2);
    EXPECT_EQ(zar.EntryCount(), 0);
}

TEST(ArchiveAdd, WalkFailuresStopOrContinueAsTheMonitorSays) {
    SKIP_WITHOUT_ZIP_PEERS();
    // A file too large for the format (sparse), and one that goes away once the engine has
    // started on it: no permissions needed to make either fail.
    auto makeFolder = [](const TempDir& tmp) {
        const std::string folder = tmp / "W";
        MakeFolder(folder);
        MakeFile(folder + "/a.txt", "a");
        MakeFile(folder + "/b.big", "");
        EXPECT_EQ(::truncate((folder + "/b.big").c_str(), int64_t{5} << 30), 0);
        MakeFile(folder + "/c.txt", "c");
        MakeFile(folder + "/d.txt", "vanishing");
        return folder;
    };
    const std::string tooLarge =
        "The item is too large for a ZIP archive: each entry must be smaller than 4 GB";
    {
        Fixture f(false);
        EXPECT_FALSE(
            f.zar.AddFolderContents(FolderItem::Make(makeFolder(f.tmp)), "W", kNoMacBinary, kSkip, false));
        EXPECT_EQ(f.Names(), (std::vector<std::string>{"W/a.txt"}))
            << "no monitor: the first failure stops the walk";
        EXPECT_EQ(f.zar.ErrorMessage(), tooLarge);
    }
    Fixture f;
    const std::string folder = makeFolder(f.tmp);
    f.monitor->onProgress = [&](const MonitorEvent& e, bool&) {
        if (e.item == "W/d.txt" && e.done == 0) {
            ::unlink((folder + "/d.txt").c_str());
        }
    };
    f.monitor->onError = [](const MonitorEvent&, bool& abort) { abort = false; }; // "Ignore"
    EXPECT_TRUE(f.zar.AddFolderContents(FolderItem::Make(folder), "W", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"W/a.txt", "W/c.txt"}));
    const auto errors = f.monitor->Only(MonitorEvent::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].item, folder + "/b.big");
    EXPECT_EQ(errors[0].message, tooLarge);
    EXPECT_EQ(errors[1].item, folder + "/d.txt");
    // The reason as the system gives it, without an exception's class, and the path only
    // once: beside the message, where every report shows the item.
    EXPECT_EQ(errors[1].message, std::string("An unexpected error occurred while storing an item: "
                                             "cannot open: ") +
                                     std::strerror(ENOENT));
    for (const MonitorEvent& e : errors) {
        EXPECT_FALSE(e.fatal);
        EXPECT_EQ(e.code, -2);
    }
    EXPECT_EQ(f.zar.ErrorMessage(), errors[1].message) << "the last failure's text stays";
    ASSERT_TRUE(f.zar.Close());
    EXPECT_ZIP_PEERS_ACCEPT(f.path, {{"W/a.txt", "a"}, {"W/c.txt", "c"}});
}

// A full archive ends the walk at the first item it refuses, even on "Ignore": every later
// item would be refused alike, so the user is asked once.
TEST(ArchiveAdd, TheEntryLimitEndsAWalk) {
    Fixture f(false);
    for (int i = 1; i <= 65534; ++i) {
        ASSERT_EQ(f.zar.AddItemByStreams(nullptr, 0, nullptr, 0, nullptr,
                                         std::string("e").append(std::to_string(i)), nullptr, std::nullopt,
                                         false),
                  i)
            << f.zar.ErrorMessage();
    }
    f.zar.SetProgressMonitor(f.monitor);
    f.monitor->onError = [](const MonitorEvent&, bool& abort) { abort = false; }; // "Ignore"
    const std::string full = "A ZIP archive cannot hold more than 65,535 entries";
    // A file: the one that fills the archive is stored, the next refused, the rest not tried.
    const std::string files = f.tmp / "Files";
    MakeFolder(files);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        MakeFile(files + "/" + name, name);
    }
    EXPECT_FALSE(f.zar.AddFolderContents(FolderItem::Make(files), "Files", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.zar.EntryCount(), 65535);
    EXPECT_EQ(f.zar.Entry(65535)->RawPath(), "Files/a.txt");
    EXPECT_EQ(f.monitor->Only(MonitorEvent::Starting).size(), 2u);
    // A subfolder: refused with the folder being walked, and not entered.
    const std::string folders = f.tmp / "Folders";
    MakeFolder(folders);
    MakeFolder(folders + "/Sub");
    MakeFile(folders + "/Sub/x.txt", "x");
    EXPECT_FALSE(f.zar.AddFolderContents(FolderItem::Make(folders), "Folders", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.monitor->Only(MonitorEvent::Starting).size(), 2u);

    const auto errors = f.monitor->Only(MonitorEvent::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].item, files + "/b.txt");
    EXPECT_EQ(errors[1].item, folders);
    for (const MonitorEvent& e : errors) {
        EXPECT_EQ(e.message, full);
        EXPECT_EQ(e.code, -2);
        EXPECT_TRUE(e.fatal) << "no going on after the limit";
    }
    EXPECT_EQ(f.zar.ErrorMessage(), full);
}

TEST(ArchiveAdd, StopAtTheFirstFileLeavesTheMessage) {
    Fixture f;
    const std::string docs = MakeDocs(f.tmp.Path().string());
    EXPECT_EQ(f.zar.AddItemToRoot(nullptr, kNoMacBinary, true), 0);
    EXPECT_EQ(f.zar.ErrorMessage(), "no file reference given");
    f.monitor->onStarting = [](const MonitorEvent&, bool& abort) { abort = true; };
    EXPECT_FALSE(f.zar.AddFolderContents(FolderItem::Make(docs), "Docs", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.zar.EntryCount(), 0);
    EXPECT_EQ(f.zar.ErrorMessage(), "no file reference given");
    EXPECT_LT(f.zar.CalcFolderSize(FolderItem::Make(docs), kNoMacBinary, kSkip, false), 0);
    EXPECT_FALSE(f.zar.AddFolderContents(nullptr, "x", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.zar.ErrorMessage(), "no folder reference given");
}

// A folder whose contents cannot be read is an item error like a file that cannot be read:
// continuable, reported with the folder, never taken for an empty folder, and the walk goes
// on with what follows it.
TEST(ArchiveAdd, FolderThatCannotBeListedIsAnItemError) {
    struct Case {
        const char* answer;
        bool walkEnds;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{"Ignore", true, {"Docs/b.txt", "Docs/Sub/", "Docs/Tail/", "Docs/Tail/d.txt"}},
                          Case{"Stop", false, {"Docs/b.txt", "Docs/Sub/"}}}) {
        SCOPED_TRACE(c.answer);
        Fixture f;
        const std::string docs = MakeDocs(f.tmp.Path().string());
        MakeFolder(docs + "/Tail");
        MakeFile(docs + "/Tail/d.txt", "d");
        // Once Docs is listed, Sub becomes a file: it is still stored as the folder it was,
        // and listing it fails for real.
        f.monitor->onStarting = [&](const MonitorEvent&, bool&) {
            if (std::filesystem::is_directory(docs + "/Sub")) {
                std::filesystem::remove_all(docs + "/Sub");
                MakeFile(docs + "/Sub", "not a folder any more");
            }
        };
        f.monitor->onError = [&](const MonitorEvent&, bool& abort) {
            abort = std::string(c.answer) == "Stop";
        };
        EXPECT_EQ(f.zar.AddFolderContents(FolderItem::Make(docs), "Docs", kNoMacBinary, kSkip, false),
                  c.walkEnds);
        const auto errors = f.monitor->Only(MonitorEvent::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_FALSE(errors[0].fatal);
        EXPECT_EQ(errors[0].item, docs + "/Sub");
        EXPECT_EQ(errors[0].code, -38);
        EXPECT_EQ(errors[0].message, "The folder's contents cannot be read: Not a directory");
        EXPECT_EQ(f.Names(), c.names);
    }
    // Counting passes over it quietly: the add reports it.
    Fixture f;
    const std::string docs = MakeDocs(f.tmp.Path().string());
    std::filesystem::remove_all(docs + "/Sub");
    MakeFile(docs + "/Sub", "");
    const FolderItemPtr folder = FolderItem::Make(docs + "/Sub");
    EXPECT_EQ(f.zar.CalcFolderSize(folder, kNoMacBinary, kSkip, false), 0);
    EXPECT_TRUE(f.monitor->Only(MonitorEvent::Error).empty());
}

// Folders of 85 Japanese characters (255 bytes), nested until their paths pass PATH_MAX,
// made relative to open folders: each holds a file, and the deepest files are stored with
// their data like any other.
TEST(ArchiveAdd, FoldersBeyondPathMaxAreWalkedAndRead) {
    Fixture f;
    std::string name;
    for (int i = 0; i < 85; ++i) {
        name += "あ";
    }
    const std::string top = f.tmp / "Deep";
    MakeFolder(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string path = top;
    std::string rawPath = "Deep/";
    constexpr int kLevels = 20;
    for (int level = 1; level <= kLevels; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        const int file = ::openat(fd, "f.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        const std::string text = "level " + std::to_string(level);
        ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(file);
        path += "/" + name;
        rawPath += name + "/";
    }
    ::close(fd);
    ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));

    EXPECT_EQ(f.zar.CalcFolderSize(FolderItem::Make(top), kNoMacBinary, kSkip, false), 9 * 7 + 11 * 8);
    ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(top), "Deep", kNoMacBinary, kSkip, false))
        << f.zar.ErrorMessage();
    EXPECT_TRUE(f.monitor->Only(MonitorEvent::Error).empty());
    ASSERT_EQ(f.zar.EntryCount(), 2 * kLevels);
    const std::shared_ptr<ZipEntry> deepest = f.zar.Entry(2 * kLevels);
    EXPECT_EQ(deepest->RawPath(), rawPath + "f.txt");
    EXPECT_EQ(deepest->Size(), 8u);
    EXPECT_EQ(deepest->z_Header().UInt32Value(ZipConfig::LongFileHeader::kCrcOffset),
              ZipConfig::CRC32(0, "level 20"));
    const std::shared_ptr<ZipEntry> folder = f.zar.Entry(2 * kLevels - 1);
    EXPECT_EQ(folder->RawPath(), rawPath);
    EXPECT_EQ(folder->ExternalFileAttributes() & 0xF0000010, 0x40000010) << "a folder, not an empty file";
    EXPECT_NE(folder->z_Header().UInt16Value(ZipConfig::LongFileHeader::kLastModDateOffset), 0)
        << "with its date";
}

// An item whose status cannot be read is an item error, never an empty entry.
TEST(ArchiveAdd, ItemThatCannotBeReadIsAnError) {
    Fixture f;
    EXPECT_EQ(f.zar.AddItemWithRawPath(FolderItem::Make(f.tmp / "gone"), "gone", kNoMacBinary, true), -38);
    EXPECT_EQ(f.zar.ErrorMessage(), "The item cannot be read: No such file or directory");
    EXPECT_EQ(f.zar.EntryCount(), 0);
}

// Names Windows takes for one path have one key: letter case, the composed and decomposed
// forms and the Mac characters with their code page 932 twins; a file and a folder of one
// name too.
TEST(ArchiveAdd, NameKeysAreWindowsPaths) {
    Fixture f;
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c :
         {Case{"A.txt", "a.txt", true}, Case{"Docs/Read Me", "docs/READ ME", true},
          Case{"\xE3\x81\x8C.txt", "\xE3\x81\x8B\xE3\x82\x99.txt", true}, // が, か + dakuten
          Case{"\xE3\x80\x9C", "\xEF\xBD\x9E", true},                     // 〜, ～
          Case{"\xE2\x80\x96", "\xE2\x88\xA5", true},                     // ‖, ∥
          Case{"\xE2\x88\x92", "\xEF\xBC\x8D", true},                     // −, －
          Case{"\xC2\xA2", "\xEF\xBF\xA0", true},                         // ¢, ￠
          Case{"\xEF\xBC\xA1", "\xEF\xBD\x81", true},                     // Ａ, ａ
          Case{"Sub", "sub/", true}, Case{"a.txt", "b.txt", false}, Case{"A/x", "B/x", false}}) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(f.zar.NameKey(c.a) == f.zar.NameKey(c.b), c.same);
    }
}

// Counting with names tells every entry the add would make, with its raw path, and the add
// stores exactly those even when the folders changed in between (what was checked is what
// is written). Only the one add uses the planned walk.
TEST(ArchiveAdd, CountingTellsThePlannedEntries) {
    Fixture f;
    const std::string docs = MakeDocs(f.tmp.Path().string());
    std::vector<std::string> planned;
    const ZipArchive::PlannedEntry sink = [&](const FolderItemPtr&, const std::string& path) {
        planned.push_back(path);
    };
    EXPECT_EQ(f.zar.CalcFolderSize(FolderItem::Make(docs), "Docs/", kNoMacBinary, kSkip, false, sink), 2);
    EXPECT_EQ(planned, (std::vector<std::string>{"Docs/b.txt", "Docs/Sub/", "Docs/Sub/c.txt"}));
    MakeFile(docs + "/new.txt", "new");
    MakeFile(docs + "/Sub/new.txt", "new");
    ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(docs), "Docs/", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.Names(), planned);
    ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(docs), "Again/", kNoMacBinary, kSkip, false));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"Docs/b.txt", "Docs/Sub/", "Docs/Sub/c.txt", "Again/b.txt",
                                                   "Again/new.txt", "Again/Sub/", "Again/Sub/c.txt",
                                                   "Again/Sub/new.txt"}));
}

TEST(ArchiveAdd, LinksAreStoredAsLinksAndNeverWalked) {
    SKIP_WITHOUT_ZIP_PEERS();
    Fixture f;
    const std::string folder = f.tmp / "L";
    MakeFolder(folder);
    MakeFolder(folder + "/Sub");
    MakeFile(folder + "/Sub/in.txt", "in");
    MakeLink(folder + "/loop", ".");
    MakeLink(folder + "/parent", "..");
    MakeLink(folder + "/to-sub", "Sub");
    MakeLink(folder + "/dangling", "nowhere");
    ASSERT_TRUE(f.zar.AddFolderContents(FolderItem::Make(folder), "L", kNoMacBinary, kSkip, false))
        << f.zar.ErrorMessage();
    ASSERT_TRUE(f.zar.Close());
    const auto when = TestDateFields();
    EXPECT_ZIP_PEERS_ACCEPT(f.path, {{"L/dangling", "nowhere", 0120777, 0, when},
                                     {"L/loop", ".", 0120777, 0, when},
                                     {"L/parent", "..", 0120777, 0, when},
                                     {"L/to-sub", "Sub", 0120777, 0, when},
                                     {"L/Sub/", std::nullopt, 040755, 0x10},
                                     {"L/Sub/in.txt", "in", 0100644, 0, when}});
}

TEST(ArchiveAdd, MacExtraFieldsAndMacBinaryFlags) {
    Fixture f;
    MakeFile(f.tmp / "mimetype", "application/epub+zip");
    MakeCompanion(f.tmp / "mimetype", "TEXT", 0);
    MakeFile(f.tmp / "plain", "no type");
    MakeFile(f.tmp / "typed", "typed");
    MakeCompanion(f.tmp / "typed", "TEXT", 0);
    MakeFolder(f.tmp / "Folder");
    f.zar.SetAddMacSpecifica(true);
    struct Case {
        std::string name;
        std::string extra;
    };
    const std::vector<Case> cases = {
        {"mimetype", ""},
        {"plain", ""},
        {"Folder", ""},
        {"typed", std::string("\x05\x27\x0C\x00ZPITTEXT\0\0\0\0", 16)},
    };
    for (const Case& c : cases) {
        const int64_t index = f.zar.AddItemToRoot(FolderItem::Make(f.tmp / c.name), kNoMacBinary, true);
        ASSERT_GE(index, 1) << f.zar.ErrorMessage();
        EXPECT_EQ(f.zar.Entry(index)->ExtraFieldInCentralDir()->AsData(), c.extra) << c.name;
    }

    // A locked, invisible file packed in mode 2: the header carries both flags, the entry
    // the MS-DOS read-only and hidden bits.
    const std::string locked = f.tmp / ".locked";
    MakeFile(locked, "l", 0444);
    const int64_t index = f.zar.AddItemWithRawPath(FolderItem::Make(locked), ".locked", kAllMacBinary, false);
    ASSERT_GE(index, 1) << f.zar.ErrorMessage();
    const auto entry = f.zar.Entry(index);
    EXPECT_EQ(entry->ExternalFileAttributes(), 0x81240003);
    EXPECT_EQ(entry->ExtraFieldInCentralDir()->AsData().substr(0, 2), "\x05\x26")
        << "packed: ZipIt with the name";
    const uint64_t offset = entry->localHeaderOffset();
    ASSERT_TRUE(f.zar.Close());
    const std::string bytes = ReadFile(f.path);
    const size_t data = offset + 30 + Le(bytes, offset + 26, 2) + Le(bytes, offset + 28, 2);
    EXPECT_EQ(static_cast<uint8_t>(bytes.at(data + 81)), 1);
    EXPECT_EQ(static_cast<uint8_t>(bytes.at(data + 73)), 0x40);
    EXPECT_EQ(bytes.substr(data + 128, 1), "l");
}

TEST(ArchiveAdd, StreamsWithAForkNeedAHeader) {
    Fixture f;
    ASSERT_TRUE(f.zar.Flush());
    const uint64_t length = FolderItem(f.path).Length();
    EXPECT_THROW(f.zar.AddItemByStreams(std::make_shared<StringReader>("d"), 1,
                                        std::make_shared<StringReader>("r"), 1, nullptr, "x", nullptr,
                                        std::nullopt, true),
                 RuntimeException);
    EXPECT_EQ(f.zar.EntryCount(), 0);
    EXPECT_FALSE(f.zar.d->dirty);
    EXPECT_EQ(FolderItem(f.path).Length(), length);
}

} // namespace
