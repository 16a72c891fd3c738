// Items that change between the walk that lists them and the read that stores them: a file
// or a folder swapped for a link to something outside the items, a file swapped for a
// FIFO, a file that grows, an empty file that fills. The entry fails as an item error (the
// monitor's answer decides whether the walk goes on); nothing outside the items reaches the
// archive, nothing waits for a FIFO and no file is stored cut at the length the walk saw.
// Items that are no file at all, and files that hold more than their size says, fail the
// same way.

#include "ArchiveTestSupport.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kSkip = ZipArchive::MacAliasHandling::SkipAliases;
constexpr std::string_view kChanged = "The item changed while it was being archived: ";

enum class Swap { FileForLink, FolderForLink, FileForFifo, Grow, Fill };

// How the entries are read: by the writer alone, by deflate workers that read small files
// ahead of their turn, or by the writer handing blocks of a large file to the workers; the
// walk planned first, as the job does, or listed as it is added.
struct Way {
    const char* name;
    unsigned threads;
    bool large;
    bool planned;
};

// In Tree: a.txt, b.txt and Sub/c.txt; in Out, beside it, files of the same names and
// sizes that must never be read.
void MakeItems(const TempDir& tmp, size_t size) {
    MakeFolder(tmp / "Tree");
    MakeFolder(tmp / "Tree/Sub");
    MakeFolder(tmp / "Out");
    MakeFile(tmp / "Tree/a.txt", "first");
    MakeFile(tmp / "Tree/b.txt", std::string(size, 'b'));
    MakeFile(tmp / "Tree/Sub/c.txt", std::string(size, 'c'));
    MakeFile(tmp / "Out/b.txt", std::string(size, 'S'));
    MakeFile(tmp / "Out/c.txt", std::string(size, 'S'));
}

// Puts the swap in place; the item whose read must fail.
std::string DoSwap(const TempDir& tmp, Swap swap) {
    switch (swap) {
    case Swap::FileForLink:
        EXPECT_EQ(::unlink((tmp / "Tree/b.txt").c_str()), 0);
        EXPECT_EQ(::symlink((tmp / "Out/b.txt").c_str(), (tmp / "Tree/b.txt").c_str()), 0);
        return tmp / "Tree/b.txt";
    case Swap::FolderForLink:
        EXPECT_EQ(std::rename((tmp / "Tree/Sub").c_str(), (tmp / "Moved").c_str()), 0);
        EXPECT_EQ(::symlink((tmp / "Out").c_str(), (tmp / "Tree/Sub").c_str()), 0);
        return tmp / "Tree/Sub";
    case Swap::FileForFifo:
        EXPECT_EQ(::unlink((tmp / "Tree/b.txt").c_str()), 0);
        EXPECT_EQ(::mkfifo((tmp / "Tree/b.txt").c_str(), 0644), 0);
        return tmp / "Tree/b.txt";
    case Swap::Grow:
    case Swap::Fill: {
        // Appended in place, as a log grows: the same file, longer.
        const std::string path = tmp / "Tree/b.txt";
        const std::string more = ReadFile(path).empty() ? std::string("filled") : ReadFile(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
        return path;
    }
    }
    return {};
}

TEST(ArchiveChangedItem, ASwappedItemIsAnItemErrorAndNothingOutsideIsRead) {
    SKIP_WITHOUT_ZIP_PEERS();
    const size_t kLarge = size_t{5} * 1024 * 1024; // above the limit of a whole-file deflate ahead
    for (const Way way : {Way{"without workers", 0, false, true}, Way{"deflated ahead", 3, false, true},
                          Way{"in blocks", 3, true, true}, Way{"listed as added", 3, false, false}}) {
        for (const Swap swap :
             {Swap::FileForLink, Swap::FolderForLink, Swap::FileForFifo, Swap::Grow, Swap::Fill}) {
            for (const bool ignore : {true, false}) {
                SCOPED_TRACE(std::string(way.name) + ", swap " + std::to_string(static_cast<int>(swap)) +
                             (ignore ? ", Ignore" : ", Stop"));
                TempDir tmp;
                const size_t size = way.large ? kLarge : 3000;
                MakeItems(tmp, size);
                if (swap == Swap::Fill) {
                    WriteFile(tmp / "Tree/b.txt", "");
                }
                const std::string root = tmp / "Tree";
                const std::string out = tmp / "t.zip";
                auto monitor = std::make_shared<RecordingMonitor>();
                std::string failing;
                bool writing = false;
                // At the first file written: a planned walk has seen every item, no worker
                // has looked at any yet.
                monitor->onStarting = [&](const MonitorEvent&, bool&) {
                    if (writing && failing.empty()) {
                        failing = DoSwap(tmp, swap);
                    }
                };
                monitor->onError = [ignore](const MonitorEvent&, bool& abort) { abort = !ignore; };
                bool walked = false;
                {
                    ZipArchive zar;
                    ASSERT_TRUE(
                        zar.Open(FolderItem::Make(out), true, ZipArchive::EncodedAsShiftJIS(), false, true));
                    zar.SetDeflateThreads(way.threads);
                    zar.SetProgressMonitor(monitor);
                    const FolderItemPtr folder = FolderItem::Make(root);
                    if (way.planned) {
                        const ZipArchive::PlannedEntry planned = [](const FolderItemPtr&,
                                                                    const std::string&) {};
                        ASSERT_GE(zar.CalcFolderSize(folder, "Tree/", kNoMacBinary, kSkip, false, planned),
                                  0);
                    }
                    writing = true;
                    ASSERT_EQ(zar.AddItemToRoot(folder, kNoMacBinary, true), 1) << zar.ErrorMessage();
                    walked = zar.AddFolderContents(folder, "Tree/", kNoMacBinary, kSkip, false);
                    ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
                }
                EXPECT_EQ(walked, ignore);
                const std::vector<MonitorEvent> errors = monitor->Only(MonitorEvent::Error);
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_EQ(errors[0].message.rfind(kChanged, 0), 0u) << errors[0].message;
                if (swap == Swap::Grow || swap == Swap::Fill) {
                    EXPECT_EQ(errors[0].message, std::string(kChanged) + "it is larger now");
                }
                EXPECT_FALSE(errors[0].fatal);
                // The link or FIFO itself, or a file read through the swapped folder.
                EXPECT_EQ(errors[0].item.rfind(failing, 0), 0u) << errors[0].item;
                if (!ignore) {
                    continue;
                }
                std::vector<ZipPeerEntry> expected = {{"Tree/"}, {"Tree/a.txt", "first"}};
                if (swap == Swap::FolderForLink) {
                    expected.emplace_back("Tree/b.txt", std::string(size, 'b'));
                    expected.emplace_back("Tree/Sub/");
                } else {
                    expected.emplace_back("Tree/Sub/");
                    expected.emplace_back("Tree/Sub/c.txt", std::string(size, 'c'));
                }
                EXPECT_ZIP_PEERS_ACCEPT(out, expected);
            }
        }
    }
}

// Files whose size says 0 while they hold bytes (procfs; sysfs and some FUSE file systems do
// the same): never an empty entry that looks complete.
TEST(ArchiveChangedItem, AFileThatHoldsMoreThanItsSizeSaysIsNotStoredEmpty) {
    for (const char* path : {"/proc/version", "/proc/cpuinfo"}) {
        struct stat status {};
        if (::lstat(path, &status) != 0 || status.st_size != 0 || ReadFile(path).empty()) {
            GTEST_SKIP() << path << " is not a file of size 0 that holds bytes here";
        }
        for (const unsigned threads : {0u, 3u}) {
            SCOPED_TRACE(std::string(path) + ", " + std::to_string(threads) + " threads");
            TempDir tmp;
            ZipArchive zar;
            ASSERT_TRUE(zar.Open(FolderItem::Make(tmp / "p.zip"), true, ZipArchive::EncodedAsShiftJIS(),
                                 false, true));
            zar.SetDeflateThreads(threads);
            EXPECT_LT(zar.AddItemWithRawPath(FolderItem::Make(path), "proc.txt", kNoMacBinary, true), 1);
            EXPECT_EQ(zar.ErrorMessage(), std::string(kChanged) + "it holds more bytes than its size says");
            EXPECT_EQ(zar.EntryCount(), 0);
            ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
        }
    }
}

// A FIFO, a socket or a device in a walked folder has no bytes to store: an item error that
// names what it is, passed over on Ignore; never opened, so nothing waits for a FIFO's
// writer. Handed over directly, it is refused the same way.
TEST(ArchiveChangedItem, AnItemThatIsNoFileIsAnItemErrorAndNeverOpened) {
    SKIP_WITHOUT_ZIP_PEERS();
    const std::map<std::string, std::string> kinds = {
        {"pipe", "a named pipe (FIFO)"}, {"socket", "a socket"}, {"device", "a character device"}};
    auto message = [&kinds](const std::string& name) {
        return "The item cannot be archived: it is " + kinds.at(name) +
               ", not a regular file, a folder or a link";
    };
    for (const unsigned threads : {0u, 3u}) {
        for (const bool ignore : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (ignore ? ", Ignore" : ", Stop"));
            TempDir tmp;
            MakeFolder(tmp / "Tree");
            MakeFile(tmp / "Tree/a.txt", "first");
            const std::vector<std::string> made = MakeSpecialFiles(tmp / "Tree");
            ASSERT_GE(made.size(), 2u) << "a FIFO and a socket";
            if (made.size() < 3) {
                std::cout << "[   NOTE   ] no device node: only root may make one\n";
            }
            const std::string out = tmp / "t.zip";
            auto monitor = std::make_shared<RecordingMonitor>();
            monitor->onError = [ignore](const MonitorEvent&, bool& abort) { abort = !ignore; };
            {
                ZipArchive zar;
                ASSERT_TRUE(
                    zar.Open(FolderItem::Make(out), true, ZipArchive::EncodedAsShiftJIS(), false, true));
                zar.SetDeflateThreads(threads);
                zar.SetProgressMonitor(monitor);
                const FolderItemPtr folder = FolderItem::Make(tmp / "Tree");
                ASSERT_EQ(zar.AddItemToRoot(folder, kNoMacBinary, true), 1) << zar.ErrorMessage();
                EXPECT_EQ(zar.AddFolderContents(folder, "Tree/", kNoMacBinary, kSkip, false), ignore);
                EXPECT_LT(zar.AddItemToRoot(FolderItem::Make(tmp / "Tree/pipe"), kNoMacBinary, true), 1);
                EXPECT_EQ(zar.ErrorMessage(), message("pipe"));
                ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
            }
            const std::vector<MonitorEvent> errors = monitor->Only(MonitorEvent::Error);
            ASSERT_EQ(errors.size(), ignore ? made.size() : 1u);
            // Listed in name order: device, pipe, socket.
            std::vector<std::string> sorted = made;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; i < errors.size(); ++i) {
                EXPECT_EQ(errors[i].item, tmp / ("Tree/" + sorted[i]));
                EXPECT_EQ(errors[i].message, message(sorted[i]));
                EXPECT_FALSE(errors[i].fatal);
            }
            if (ignore) {
                EXPECT_ZIP_PEERS_ACCEPT(out, {{"Tree/"}, {"Tree/a.txt", "first"}});
            }
        }
    }
}

// A link given a longer target after the walk: its entry would hold the new target cut at
// the old one's length, a link to nowhere. An item error instead.
TEST(ArchiveChangedItem, ALinkThatPointsElsewhereWithALongerTargetIsAnItemError) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    MakeFolder(tmp / "Tree");
    MakeFile(tmp / "Tree/a.txt", "first");
    ASSERT_EQ(::symlink("short", (tmp / "Tree/l").c_str()), 0);
    const std::string out = tmp / "t.zip";
    auto monitor = std::make_shared<RecordingMonitor>();
    monitor->onStarting = [&](const MonitorEvent& event, bool&) {
        if (event.item == tmp / "Tree/a.txt") {
            EXPECT_EQ(::unlink((tmp / "Tree/l").c_str()), 0);
            EXPECT_EQ(::symlink("a-much-longer-target", (tmp / "Tree/l").c_str()), 0);
        }
    };
    monitor->onError = [](const MonitorEvent&, bool& abort) { abort = false; };
    {
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(out), true, ZipArchive::EncodedAsShiftJIS(), false, true));
        zar.SetProgressMonitor(monitor);
        const FolderItemPtr folder = FolderItem::Make(tmp / "Tree");
        ASSERT_EQ(zar.AddItemToRoot(folder, kNoMacBinary, true), 1) << zar.ErrorMessage();
        EXPECT_TRUE(zar.AddFolderContents(folder, "Tree/", kNoMacBinary, kSkip, false));
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }
    const std::vector<MonitorEvent> errors = monitor->Only(MonitorEvent::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].item, tmp / "Tree/l");
    EXPECT_EQ(errors[0].message, std::string(kChanged) + "it points elsewhere now");
    EXPECT_ZIP_PEERS_ACCEPT(out, {{"Tree/"}, {"Tree/a.txt", "first"}});
}

} // namespace
