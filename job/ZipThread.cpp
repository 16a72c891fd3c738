#include "job/ZipThread.h"

#include "job/JobLog.h"
#include "job/Zip.h"
#include "job/ZipEntryPlan.h"
#include "job/ZipJobHost.h"
#include "job/ZipProgressChannel.h"
#include "job/ZipProgressWin.h"
#include "platform/PathAt.h"
#include "platform/TextCompare.h"
#include "shell/Localized.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

ZipThread::MicrosecondClock& CurrentMicrosecondClock() {
    static ZipThread::MicrosecondClock clock;
    return clock;
}

int64_t Microseconds() {
    if (const auto& clock = CurrentMicrosecondClock()) {
        return clock();
    }
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

// The exception being handled, as the engine's own reports describe one: its kind and its
// message. Only from within a catch block.
std::string CaughtException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return ZipConfig::ShortDescription(error);
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Logs the exception being handled and what the job was doing; its description.
std::string LogCaughtException(const char* during) {
    std::string reason = CaughtException();
    qCWarning(lcJob, "%s: %s", during, reason.c_str());
    return reason;
}

} // namespace

void ZipThread::SetMicrosecondClock(MicrosecondClock clock) { CurrentMicrosecondClock() = std::move(clock); }

ZipThread::~ZipThread() {
    try {
        if (mThread.joinable() && mThread.get_id() == std::this_thread::get_id()) {
            // The worker let go of the last reference itself: it is ending anyway, and the
            // window belongs to the main thread.
            mThread.detach();
            return;
        }
        Shutdown();
        if (mWindow) {
            mWindow->deleteLater();
        }
    } catch (...) {
        // Destruction never throws; the reason is not lost all the same.
        LogCaughtException("ending the archive job");
    }
}

std::string ZipThread::ErrorText(int64_t code, const std::string& message) {
    if (message.empty()) {
        return "Code " + std::to_string(code);
    }
    if (code != 0) {
        return message + " (Code " + std::to_string(code) + ")";
    }
    return message;
}

std::string ZipThread::ExceptionText(const std::string& reason) {
    return std::string(kExceptionMessage) + ": " + reason;
}

void ZipThread::Compress(std::unique_ptr<ZipArchive> archive, const FolderItemPtr& archiveFile,
                         const FolderItemPtr& finalFile, const std::string& base,
                         std::vector<FolderItemPtr> batch, ZipArchive::MacBinaryMode macBinaryMode,
                         ZipArchive::MacAliasHandling aliases, bool invisibles) {
    zar = std::move(archive);
    mArchiveFile = archiveFile;
    mFinalFile = finalFile;
    mBase = base;
    items = std::move(batch);
    mb_mode = macBinaryMode;
    aliasHandling = aliases;
    includeInvisibles = invisibles;
    mCountingFiles = Localized::kCountingFiles();
    mPlanTexts = {Localized::kCollisions(), Localized::kCollisionsMore(), Localized::kTooManyEntries(),
                  Localized::kCollisionPair()};
    mNamingFailed = Localized::kNamingFailed();
    resetError();
    openProgressWindow();
    zar->SetProgressMonitor(shared_from_this());
    // The running worker keeps the job alive until its body has ended.
    mThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void ZipThread::openProgressWindow() {
    ZipJobHost& host = ZipJobHost::Current();
    QWidget* within = host.UsedDropWindow() ? host.DropWindow() : nullptr;
    // Shown within the drop window but not modal to it: its menus, Quit above all, and its
    // close button must stay reachable while the job runs (each cancels the job); drops are
    // ignored all the same while a batch runs.
    auto* window = new ZipProgressWin(within);
    mWindow = window;
    mChannel = window->Channel();
    theProgWin = mChannel;
    window->Setup();
}

void ZipThread::Cancel() {
    if (mChannel) {
        mChannel->Cancel();
    }
}

void ZipThread::Join() {
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
        mThread.join();
    }
}

void ZipThread::Shutdown() {
    if (mChannel) {
        mChannel->Shutdown();
    }
    Join();
}

void ZipThread::Run() {
    try {
        if (doCompress) {
            compressTask();
        } else {
            decompressTask();
        }
        closeProgressWindow();
    } catch (...) {
        // Whatever escaped the task ends the job with one report that says what it was;
        // nothing leaves the worker.
        const std::string reason = LogCaughtException("the archive job ended on an exception");
        try {
            fatalError(ExceptionText(reason));
        } catch (...) {
            LogCaughtException("reporting the exception failed");
        }
        try {
            closeProgressWindow();
        } catch (...) {
            LogCaughtException("closing the archive job failed");
        }
    }
    // The window's last post is out; the archive holds no reference back to this job.
    theProgWin.reset();
    zar.reset();
}

void ZipThread::resetError() {
    didReportFatalError = false;
    lastErrorMsg.clear();
    aborted = false;
}

void ZipThread::setTotal(int64_t total) {
    mTotalBytes = total;
    mTotalFinished = 0;
}

void ZipThread::compressTask() {
    bool cancel = false;
    theProgWin->Update(mCountingFiles, 0, 0, cancel);
    // Entries are deflated on every core while this thread writes them in order.
    zar->SetDeflateThreads(ZipArchive::CoresAvailable());

    // Every entry is known before the first is written: what cannot make a sound archive
    // is refused now, once, rather than found out item by item.
    ZipEntryPlan plan(*zar);
    const ZipArchive::PlannedEntry planned = [&plan](const FolderItemPtr& entry, const std::string& path) {
        plan.Add(entry, path);
    };
    int64_t total = 0;
    for (const FolderItemPtr& item : items) {
        total += zar->CalcItemSize(item, mb_mode);
        // The path AddItemToRoot stores the item under.
        const bool folder = item->IsFolder();
        const std::string rootPath = ZipArchive::CleanName(item->Name()) + (folder ? "/" : "");
        plan.Add(item, rootPath);
        if (folder) {
            total += std::max<int64_t>(
                0, zar->CalcFolderSize(item, rootPath, mb_mode, aliasHandling, includeInvisibles, planned));
        }
    }
    setTotal(total);

    bool failed = aborted;
    if (!failed && !plan.Collisions().empty()) {
        fatalError(plan.CollisionMessage(mPlanTexts));
        failed = true;
    }
    if (!failed && plan.Count() > ZipEntryPlan::kMaxEntries) {
        fatalError(ZipEntryPlan::TooManyEntriesMessage(plan.Count(), mPlanTexts));
        failed = true;
    }
    for (const FolderItemPtr& item : items) {
        if (failed) {
            break;
        }
        ZipArchive::MacBinaryMode macBinaryMode = mb_mode;
        bool compress = true;
        if (TextCompare::EqualsCaseless(item->Name(), "mimetype")) {
            // An EPUB's first member must be stored as it is.
            macBinaryMode = ZipArchive::MacBinaryMode::None;
            compress = false;
            zar->SetAddMacSpecifica(false);
        }
        const int64_t index = zar->AddItemToRoot(item, macBinaryMode, compress);
        if (index < 1) {
            fatalError(zar->ErrorMessage());
            failed = true;
            break;
        }
        if (item->IsFolder() && !zar->AddFolderContents(item, zar->Entry(index)->RawPath(), mb_mode,
                                                        aliasHandling, includeInvisibles)) {
            fatalError(zar->ErrorMessage());
            failed = true;
            break;
        }
    }

    const int64_t entries = zar->EntryCount();
    std::string message;
    const bool closed = z_closeArchive(message);
    if (!closed && !failed) {
        fatalError(message);
    }
    z_finishArchive(closed, failed, entries);
}

bool ZipThread::z_cancelled() const { return aborted || (theProgWin && theProgWin->Cancelled()); }

void ZipThread::z_finishArchive(bool closed, bool failed, int64_t entries) {
    // A cancel the engine never got to see (no progress report came after it) still
    // cancels: the user asked for no archive.
    if (closed && !failed && entries > 0 && !z_cancelled()) {
        std::string error;
        FolderItemPtr named = mFinalFile;
        if (Zip::GiveFinalName(mArchiveFile, named, mBase, error, mNamingFailed)) {
            mFinalFile = named;
            mArchiveFile.reset();
            mOutcome = mItemsLeftOut ? Outcome::Incomplete : Outcome::Written;
            return;
        }
        fatalError(error);
    }
    z_discardArchive();
}

void ZipThread::z_discardArchive() {
    if (!mArchiveFile) {
        return;
    }
    // The temporary file alone: a "._" file beside it is not the job's.
    const PathAt at(mArchiveFile->NativePath());
    ::unlinkat(at.Dir(), at.Name(), 0);
    mArchiveFile.reset();
    mOutcome = z_cancelled() ? Outcome::Cancelled : Outcome::Failed;
}

bool ZipThread::z_closeArchive(std::string& message) {
    if (!zar) {
        return true;
    }
    bool closed = false;
    try {
        closed = zar->Close();
        message = zar->ErrorMessage();
    } catch (...) {
        message = ExceptionText(LogCaughtException("closing the archive failed"));
    }
    return closed;
}

void ZipThread::closeProgressWindow() {
    if (zar) {
        std::string message;
        z_closeArchive(message);
        zar.reset();
    }
    // Still here: the job did not end through z_finishArchive (an exception).
    z_discardArchive();
    if (theProgWin) {
        const std::shared_ptr<ZipProgressChannel> window = std::move(theProgWin);
        window->Finish();
    }
}

void ZipThread::fatalError(const std::string& message) {
    bool abort = true;
    ZipFileError(nullptr, 0, message, abort);
}

void ZipThread::ZipFileStarting(FolderItemPtr /*item*/, bool& abort) {
    // Files without data make no progress report; a cancel must not wait for one.
    if (theProgWin && theProgWin->Cancelled()) {
        abort = true;
        aborted = true;
    }
}

void ZipThread::ZipProgress(ZipEntry* entry, int64_t total, int64_t done, bool& abort) {
    const int64_t now = Microseconds();
    if (now - mLastReport > kReportInterval) {
        mLastReport = now;
        const std::string name = entry != nullptr ? entry->RawPath() : std::string();
        bool cancel = false;
        if (theProgWin) {
            theProgWin->Update(name, mTotalBytes, mTotalFinished + done, cancel);
        }
        if (cancel) {
            abort = true;
            aborted = true;
        }
    }
    if (done == total) {
        mTotalFinished += total;
    }
}

void ZipThread::ZipFileError(FolderItemPtr item, int64_t code, const std::string& message, bool& abort) {
    const bool fatal = abort;
    // The engine goes on without the item whenever it leaves here with abort false.
    struct LeftOut {
        const bool& abort;
        bool& leftOut;
        ~LeftOut() {
            if (!abort) {
                leftOut = true;
            }
        }
    } leftOut{abort, mItemsLeftOut};
    if (aborted) {
        abort = true;
        return;
    }
    // One report per failure: after a fatal error was shown or the user chose "Stop", the
    // failure that follows from it says nothing new. After "Ignore" a later failure is
    // news, and a failed close above all must not look like success.
    if (fatal && didReportFatalError) {
        return;
    }
    const std::string text = ErrorText(code, message);
    if (TextCompare::EqualsCaseless(text, lastErrorMsg) && item == lastErrorFile) {
        return;
    }
    lastErrorMsg = text;
    lastErrorFile = item;
    if (!theProgWin) {
        abort = true;
        return;
    }
    theProgWin->ShowError(fatal, text, item, abort);
    if (fatal || abort) {
        didReportFatalError = true;
    }
}
