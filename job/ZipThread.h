#pragma once

// The worker of one archive job. Started on the main thread with an open archive and the
// batch, it opens the progress window, then on its own thread counts the batch's bytes,
// adds every item at the archive's root and each dropped folder's contents below its
// entry, and closes the archive. The engine's callbacks come back here on the worker and
// become progress updates and error dialogs through the window's channel; the worker
// never touches a widget.
//
// Nothing thrown on the worker escapes it. A close that fails removes the archive file
// rather than leave a broken archive under its final name; a cancel or a failed item
// leaves a valid archive of the entries finished before it.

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

    // Main thread. Takes the open archive (on archiveFile, which is removed again when
    // closing it fails) and the batch, opens the progress window and starts the worker.
    void Compress(std::unique_ptr<ZipArchive> archive, const FolderItemPtr& archiveFile,
                  std::vector<FolderItemPtr> items, int64_t macBinaryMode,
                  ZipArchive::MacAliasHandling aliasHandling, bool includeInvisibles);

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

    static constexpr const char* kExceptionMessage = "An exception occurred";

private:
    void Run();
    void compressTask();
    void openProgressWindow();
    void closeProgressWindow();
    // Closes the archive; a close that fails removes the archive file. False then, with the
    // reason in message.
    bool z_closeArchive(std::string& message);
    void setTotal(int64_t total);
    void fatalError(const std::string& message);
    void resetError();

    // Set on the main thread before the worker starts, then the worker's own.
    std::string mCountingFiles; // the texts are looked up on the main thread only
    int64_t mTotalFinished = 0;
    ZipArchive::MacAliasHandling aliasHandling = ZipArchive::MacAliasHandling::SkipAliases;
    int64_t mb_mode = 0;
    std::vector<FolderItemPtr> items;
    std::shared_ptr<ZipProgressChannel> theProgWin;
    int64_t mTotalBytes = 0;
    std::unique_ptr<ZipArchive> zar;
    FolderItemPtr mArchiveFile;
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
