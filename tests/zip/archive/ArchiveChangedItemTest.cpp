// Items that change between the walk that lists them and the read that stores them: a file
// or a folder swapped for a link to something outside the items, a file swapped for a
// FIFO. The entry fails as an item error (the monitor's answer decides whether the walk
// goes on); nothing outside the items reaches the archive and nothing waits for a FIFO.

#include "ArchiveTestSupport.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kSkip = ZipArchive::MacAliasHandling::SkipAliases;
constexpr std::string_view kChanged = "The item changed while it was being archived: ";

enum class Swap { FileForLink, FolderForLink, FileForFifo };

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
    }
    return {};
}

TEST(ArchiveChangedItem, ASwappedItemIsAnItemErrorAndNothingOutsideIsRead) {
    SKIP_WITHOUT_ZIP_PEERS();
    const size_t kLarge = size_t{5} * 1024 * 1024; // above the limit of a whole-file deflate ahead
    for (const Way way : {Way{"without workers", 0, false, true}, Way{"deflated ahead", 3, false, true},
                          Way{"in blocks", 3, true, true}, Way{"listed as added", 3, false, false}}) {
        for (const Swap swap : {Swap::FileForLink, Swap::FolderForLink, Swap::FileForFifo}) {
            for (const bool ignore : {true, false}) {
                SCOPED_TRACE(std::string(way.name) + ", swap " + std::to_string(static_cast<int>(swap)) +
                             (ignore ? ", Ignore" : ", Stop"));
                TempDir tmp;
                const size_t size = way.large ? kLarge : 3000;
                MakeItems(tmp, size);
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

} // namespace
