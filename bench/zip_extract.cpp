// Extracts every entry of an archive below a folder, the way the engine extracts, for
// timing against `unzip -q -o ARCHIVE -d DEST` (with /usr/bin/time -v for the peak
// memory).
//
//   zip_extract [--encoding cp932|utf8|cp437] [--recover] [--mac] [--tree] ARCHIVE DEST
//
// Opens the archive read-only (AppleDouble companions paired with --mac, so that their
// Mac metadata goes into each item's "._" companion), makes each entry's destination with
// MakeDestination and extracts it with Extract, which verifies size and CRC; folder
// entries come after the files, deepest first, so that they keep their dates and modes.
// Prints the number of entries, the failed entries, the bytes extracted and MB/s; each failure goes
// to stderr with the entry's name and message. With --recover, each stretch of the file the
// walk could not take as whole members goes to stderr first ("damaged: " and the engine's
// words): members may be missing there. Exit 0 when every entry extracted (and a recovery
// read met no damage), 1 when any failed or a recovery read met damage, 2 when the archive
// did not open.
//
// With --tree the archive is extracted as a folder tree instead: the tree is built
// (ZipArchive::Tree) and its root extracted with ExtractInto, which refuses a name it
// cannot use (or an entry that another takes the name of) and goes on, and stops at any
// other failure; failed counts the entries the nodes say they left out (a node that failed
// otherwise counts once), and bytes counts the files of the tree (TotalItemLength).
//
// SIGINT and SIGTERM end it as they end the program (status 130 or 143): the entry being
// written stops at its next piece and nothing of it stays, no temporary file included. A
// file-size limit (ulimit -f) fails the write that reaches it ("File too large"): that entry
// counts as failed and leaves nothing, as in the program.
//
// ZIP_EXTRACT_TEST_GATE=FIFO (tests only) holds the first piece of the first file written
// (its temporary file made) until the FIFO's writer has come and gone.

#include "BenchReadOptions.h"
#include "BenchTestGate.h"
#include "platform/FolderItem.h"
#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipFolderItem.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: zip_extract [--encoding cp932|utf8|cp437] [--recover] [--mac] [--tree] ARCHIVE DEST\n");
    return 2;
}

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int signal) { gSignal = signal; }

// The signal is answered where the engine reports progress: an abort there ends the entry
// through its own clean-up, which removes what it had made. A handler that left at once
// would leave the entry's temporary file behind.
void SetUpSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Without this the limit would end the program by SIGXFSZ in the middle of an entry,
    // its temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

class StopOnSignal : public ZipProgressNotifier {
public:
    explicit StopOnSignal(const char* gate) : mGate(gate) {}
    void ZipFileError(FolderItemPtr /*item*/, int64_t /*code*/, const std::string& /*message*/,
                      bool& abort) override {
        abort = abort || gSignal != 0;
    }
    void ZipFileStarting(FolderItemPtr /*item*/, bool& abort) override { abort = abort || gSignal != 0; }
    void ZipProgress(ZipEntry* entry, int64_t /*total*/, int64_t /*done*/, bool& abort) override {
        if (mGate && entry) {
            WaitAtTestGate(std::exchange(mGate, nullptr));
        }
        abort = abort || gSignal != 0;
    }

private:
    const char* mGate;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<BenchReadOptions> options = ParseBenchReadOptions(argc, argv, true, 2);
    if (!options) {
        return Usage();
    }
    const std::string& archive = options->paths[0];
    const std::string& destination = options->paths[1];
    const bool mac = options->mac;
    const bool tree = options->tree;

    SetUpSignals();
    const auto start = std::chrono::steady_clock::now();
    ZipArchive zar;
    if (!zar.Open(FolderItem::Make(archive), false, options->encoding, options->recover, mac)) {
        std::fprintf(stderr, "%s\n", zar.ErrorMessage().c_str());
        return gSignal != 0 ? 128 + gSignal : 2;
    }
    const bool damaged = !zar.RecoveryGaps().empty();
    for (const ZipArchive::RecoveryGap& gap : zar.RecoveryGaps()) {
        std::fprintf(stderr, "damaged: %s\n", gap.message.c_str());
    }
    zar.SetProgressMonitor(std::make_shared<StopOnSignal>(std::getenv("ZIP_EXTRACT_TEST_GATE")));
    const FolderItemPtr base = FolderItem::Make(destination);
    const int64_t count = zar.EntryCount();
    int64_t failed = 0;
    uint64_t bytes = 0;
    if (tree) {
        const std::shared_ptr<ZipFolderItem> root = zar.Tree();
        if (!root->ExtractInto(base) && gSignal == 0) {
            // The reasons are on the nodes that failed: find them.
            std::vector<std::shared_ptr<ZipFolderItem>> pending{root};
            while (!pending.empty()) {
                const std::shared_ptr<ZipFolderItem> node = pending.back();
                pending.pop_back();
                for (const ZipFolderItem::EntryFailure& left : node->EntryFailures()) {
                    std::fprintf(stderr, "%s: %s\n", left.entry.c_str(), left.message.c_str());
                    ++failed;
                }
                if (node->EntryFailures().empty() && !node->LastErrorMessage().empty()) {
                    std::fprintf(stderr, "%s: %s\n", node->RawPath().c_str(),
                                 node->LastErrorMessage().c_str());
                    ++failed;
                }
                for (const std::shared_ptr<ZipFolderItem>& child : node->Children()) {
                    pending.push_back(child);
                }
            }
            failed = std::max<int64_t>(failed, 1);
        }
        bytes = static_cast<uint64_t>(root->TotalItemLength());
    }
    // Folders after their contents (ExtractionOrder), so that they keep their dates and modes.
    for (const int64_t i : tree ? std::vector<int64_t>{} : zar.ExtractionOrder()) {
        if (gSignal != 0) {
            break;
        }
        const std::shared_ptr<ZipEntry> entry = zar.Entry(i);
        const FolderItemPtr item = entry->MakeDestination(base, false);
        bool ok = false;
        if (!item) {
            std::fprintf(stderr, "%s: the destination cannot be made safely below %s\n",
                         entry->RawPath().c_str(), destination.c_str());
        } else {
            ok = entry->Extract(item, mac, true, false, false);
            if (!ok && gSignal == 0) {
                std::fprintf(stderr, "%s: %s\n", entry->RawPath().c_str(), entry->ErrorMessage().c_str());
            }
        }
        if (ok) {
            bytes += entry->Size();
        } else {
            ++failed;
        }
    }
    zar.Close();
    if (gSignal != 0) {
        return 128 + gSignal;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("entries %" PRId64 "\nfailed %" PRId64 "\nbytes %" PRIu64 "\nMB/s %.1f\n", count, failed,
                bytes, seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return failed == 0 && !damaged ? 0 : 1;
}
