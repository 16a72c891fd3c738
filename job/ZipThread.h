#pragma once

// The worker of one archive job. Started on the main thread with an open archive and the
// batch, it opens the progress window, then on its own thread counts the batch's bytes,
// adds every item at the archive's root and each dropped folder's contents below its
// entry, and closes the archive. The engine's callbacks come back here on the worker and
// become progress updates and error dialogs through the window's channel; the worker
// never touches a widget.
//
// Nothing thrown on the worker escapes it: an exception ends the job with one report that
// keeps its reason, and the reason is logged under "brisvane.job". The archive is written
// under a temporary name beside its final one and takes the final name (never replacing
// anything) only when the job has stored at least one item, closed the archive and was
// neither cancelled nor stopped by an error; otherwise the temporary file goes, and nothing
// is left. Before anything is written, the counting walk gathers every entry: names
// Windows would take for one path, or more entries than an archive holds, end the job with
// one report.

#include "job/ZipEntryPlan.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ZipProgressChannel;
class ZipProgressWin;

class ZipThread : public ZipProgressNotifier, public std::enable_shared_from_this<ZipThread> {
public:
    // Microseconds of a steady clock.
    using MicrosecondClock = std::function<int64_t()>;

    // At most one progress report per this many microseconds reaches the window.
    static constexpr int64_t kReportInterval = 10000;

    ZipThread() = default;
    // Cancels and joins a worker that still runs (the process is ending); never throws.
    ~ZipThread() override;
    ZipThread(const ZipThread&) = delete;
    ZipThread& operator=(const ZipThread&) = delete;

    // How the job ended, once its worker has.
    enum class Outcome {
        Written,    // the archive holds every item
        Incomplete, // the archive was written without items the user passed over
        Failed,     // no archive: an error, "Stop", or no item stored
        Cancelled,  // no archive: the user cancelled
    };

    // Main thread. Takes the open archive (on archiveFile, the temporary file, which is
    // removed unless the job succeeds), the name it is to take at the end (finalFile, or
    // the first free number of base in its folder when that is taken by then) and the
    // batch, opens the progress window and starts the worker.
    void Compress(std::unique_ptr<ZipArchive> archive, const FolderItemPtr& archiveFile,
                  const FolderItemPtr& finalFile, const std::string& base, std::vector<FolderItemPtr> items,
                  ZipArchive::MacBinaryMode macBinaryMode, ZipArchive::MacAliasHandling aliasHandling,
                  bool includeInvisibles);

    // Main thread. The extraction task: takes the open archive and writes every entry
    // below destination (files first, in entry order, then the folders' dates and
    // permissions, last entry first), with the same window, progress and cancel as
    // Compress. The first file that fails ends the task; a folder that fails is reported
    // and the others go on. Written when everything was extracted.
    void Decompress(std::unique_ptr<ZipArchive> archive, const FolderItemPtr& destination, bool decodeMac);

    // After Join: how the job ended.
    Outcome Result() const { return mOutcome; }

    // Main thread: cancels as the Cancel button does.
    void Cancel();
    // Main thread: ends the job at once (the process is ending): cancels, answers a
    // pending error with "Stop", and waits for the worker.
    void Shutdown();
    // Main thread: waits for the worker's body to end.
    void Join();
    bool Started() const { return mThread.joinable(); }

    ZipProgressWin* ProgressWindow() const { return mWindow.data(); }

    // ZipProgressNotifier, on the worker.
    void ZipFileError(FolderItemPtr item, int64_t code, const std::string& message, bool& abort) override;
    void ZipFileStarting(FolderItemPtr item, bool& abort) override;
    void ZipProgress(ZipEntry* entry, int64_t total, int64_t done, bool& abort) override;

    // The text an error shows: "Code n" without a message, the message with " (Code n)"
    // for a non-zero code, else the message.
    static std::string ErrorText(int64_t code, const std::string& message);

    static void SetMicrosecondClock(MicrosecondClock clock); // empty: the steady clock

    // The report of an exception that ended the job: kExceptionMessage, ": " and the
    // reason (the exception's kind and message, as ZipConfig::ShortDescription gives them).
    static std::string ExceptionText(const std::string& reason);

    static constexpr const char* kExceptionMessage = "An exception occurred";

private:
    void Run();
    void compressTask();
    void decompressTask();
    void openProgressWindow();
    void closeProgressWindow();
    // Closes the archive. False, with the reason in message, when that failed.
    bool z_closeArchive(std::string& message);
    // The job's end: the archive takes its final name when the job succeeded; otherwise
    // the temporary file is removed.
    void z_finishArchive(bool closed, bool failed, int64_t entries);
    void z_discardArchive();
    bool z_cancelled() const;
    void setTotal(int64_t total);
    void fatalError(const std::string& message);
    void resetError();

    // Set on the main thread before the worker starts, then the worker's own.
    bool decodeMacBinary = false; // extraction only
    FolderItemPtr dest;           // extraction only: the folder to extract into
    bool doCompress = true;
    std::string mCountingFiles; // the texts are looked up on the main thread only
    ZipEntryPlan::Texts mPlanTexts;
    std::string mNamingFailed;
    int64_t mTotalFinished = 0;
    ZipArchive::MacAliasHandling aliasHandling = ZipArchive::MacAliasHandling::SkipAliases;
    ZipArchive::MacBinaryMode mb_mode = ZipArchive::MacBinaryMode::None;
    std::vector<FolderItemPtr> items;
    std::shared_ptr<ZipProgressChannel> theProgWin;
    int64_t mTotalBytes = 0;
    std::unique_ptr<ZipArchive> zar;
    FolderItemPtr mArchiveFile; // the temporary file, until it is renamed or removed
    FolderItemPtr mFinalFile;
    std::string mBase;
    Outcome mOutcome = Outcome::Failed;
    bool mItemsLeftOut = false; // an item error was passed over
    bool includeInvisibles = false;
    std::string lastErrorMsg;
    FolderItemPtr lastErrorFile;
    bool didReportFatalError = false;
    bool aborted = false;
    int64_t mLastReport = 0;

    // Main thread.
    QPointer<ZipProgressWin> mWindow;
    std::shared_ptr<ZipProgressChannel> mChannel; // the window's channel, for Cancel and Shutdown
    std::thread mThread;
};
