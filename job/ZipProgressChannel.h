#pragma once

// What an archive job's worker thread and its progress window share: the pending label and
// bar values, the close request, the cancel flag and the error hand-over. Every field sits
// behind one mutex, and an error waits on a condition with a predicate, so an answer that
// comes before the worker starts waiting is not lost.
//
// The worker never touches a widget: it records values and calls the post function, which
// queues one "apply what is pending" onto the main thread (posts are coalesced: one waits
// at most). The main thread then takes the pending work in the window's order: the error
// dialog, the close, the bar, the label.

#include "platform/FolderItem.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class ZipProgressChannel {
public:
    using Poster = std::function<void()>;
    // Ticks: 1/60 s of a steady clock.
    using TickClock = std::function<int64_t()>;

    // The label and the bar are refreshed at most once per this many ticks.
    static constexpr int64_t kRefreshTicks = 10;

    explicit ZipProgressChannel(Poster post);
    ZipProgressChannel(const ZipProgressChannel&) = delete;
    ZipProgressChannel& operator=(const ZipProgressChannel&) = delete;

    // Worker side.
    // Records a label text and a bar pair (maximum below 1: the label only); a pair is
    // dropped while an earlier one waits to be applied. cancel becomes true once the user
    // cancelled, and nothing is recorded then.
    void Update(const std::string& name, int64_t maximum, int64_t value, bool& cancel);
    // Hands an error to the main thread and waits for the user's answer: abort is true for
    // a fatal error or "Stop", false for "Ignore". An empty message is not shown: abort.
    void ShowError(bool fatal, const std::string& message, const FolderItemPtr& file, bool& abort);
    // Asks the window to close; pending values are not applied any more.
    void Finish();

    // Main side.
    struct ErrorRequest {
        std::string message;
        FolderItemPtr file;
        bool canContinue = false;
    };
    enum class Step { Nothing, Close, Apply };
    struct Work {
        Step step = Step::Nothing;
        std::optional<int64_t> maximum; // with value: the bar pair to apply
        int64_t value = 0;
        std::optional<std::string> name;
    };
    // Forgets a pending error, its kind and a cancel (a new window).
    void Reset();
    // The pending error, taken out so that a nested event loop cannot show it twice; one at
    // a time.
    std::optional<ErrorRequest> TakeError();
    // Records the answer to the error TakeError gave and wakes the worker.
    void AnswerError(bool wantsAbort);
    // After the error: Nothing once the window is closing; Close (once) when the worker
    // has finished; otherwise the values to apply, and the refresh time is noted.
    Work TakeWork();
    void Cancel();
    bool Cancelled() const;
    bool Closing() const;
    // The process is ending: cancels, and a worker waiting for an answer gets abort.
    void Shutdown();

    static void SetTickClock(TickClock clock); // an empty function restores the steady clock

private:
    // Called with the lock held; true when the caller must post once it has unlocked.
    bool z_wantPost();
    void z_post();

    Poster mPost;
    mutable std::mutex mMutex;
    std::condition_variable mAnswered;

    bool cancelled = false;
    bool closing = false;
    int64_t newMax = 0;
    std::string newName;
    int64_t newVal = 0;
    bool setBar = false;
    bool setName = false;
    bool wantToClose = false;
    int64_t lastUpdate;
    std::string errorMsg;
    FolderItemPtr errorFile;
    bool errorCanContinue = false;
    bool errorWantsAbort = false;

    bool mPosted = false;        // an apply is queued and has not run yet
    bool mDialogShowing = false; // the main thread holds the pending error
    bool mAnswer = false;        // the pending error has been answered
    bool mShutdown = false;
};
