// The archive job's extraction task: every entry of an open archive below a folder, on the
// worker thread, with the window's progress, error dialogs and cancel.

#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "zip/entry/ZipEntry.h"

#include <thread>

namespace {

std::string ExtractionFailed(const ZipEntry& entry, const std::string& reason) {
    return "Extraction of \"" + entry.RawPath() + "\" failed: " + reason;
}

// Why an entry has no destination: its path is refused below the folder (a NUL byte, a
// component too long, nothing but empty, "." and ".." components) or a folder on the way
// is a link or cannot be made.
constexpr const char* kNoSafeDestination = "Its path cannot be made safely below the destination folder";

} // namespace

void ZipThread::Decompress(std::unique_ptr<ZipArchive> archive, const FolderItemPtr& destination,
                           bool decodeMac) {
    zar = std::move(archive);
    dest = destination;
    decodeMacBinary = decodeMac;
    doCompress = false;
    resetError();
    openProgressWindow();
    zar->SetProgressMonitor(shared_from_this());
    // The running worker keeps the job alive until its body has ended.
    mThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void ZipThread::decompressTask() {
    const int64_t count = zar->EntryCount();
    int64_t total = 0;
    for (int64_t i = 1; i <= count; ++i) {
        total += static_cast<int64_t>(zar->Entry(i)->CompressedSize());
    }
    setTotal(total);

    // Files first, then folders deepest first.
    const std::vector<int64_t> order = zar->ExtractionOrder();
    bool failed = false;
    for (auto it = order.begin(); it != order.end() && !failed; ++it) {
        const std::shared_ptr<ZipEntry> entry = zar->Entry(*it);
        if (entry->IsDirectory()) {
            continue;
        }
        // An empty file's only progress report may fall between two forwarded ones: a
        // cancel is not left waiting for a file with data.
        if (z_cancelled()) {
            aborted = true;
            failed = true;
            break;
        }
        const FolderItemPtr target = entry->MakeDestination(dest, false);
        if (!target) {
            fatalError(ExtractionFailed(*entry, kNoSafeDestination));
            failed = true;
        } else if (!entry->Extract(target, decodeMacBinary, true, false, false)) {
            fatalError(ExtractionFailed(*entry, entry->ErrorMessage()));
            failed = true;
        }
    }
    if (failed) {
        // The archive is closed with the window.
        mOutcome = z_cancelled() ? Outcome::Cancelled : Outcome::Failed;
        return;
    }

    // Folders last, deepest first, so that writing into a folder does not change the date
    // just given to it and a read-only folder does not lock out what goes into it.
    for (const int64_t i : order) {
        const std::shared_ptr<ZipEntry> entry = zar->Entry(i);
        if (!entry->IsDirectory()) {
            continue;
        }
        const FolderItemPtr target = entry->MakeDestination(dest, false);
        if (!target) {
            fatalError(ExtractionFailed(*entry, kNoSafeDestination));
            failed = true;
        } else if (!entry->Extract(target)) {
            fatalError(ExtractionFailed(*entry, entry->ErrorMessage()));
            failed = true;
        }
    }

    std::string message;
    if (!z_closeArchive(message)) {
        fatalError(message);
        failed = true;
    }
    zar.reset();
    mOutcome = z_cancelled() ? Outcome::Cancelled : (failed ? Outcome::Failed : Outcome::Written);
}
