/*
 * Passes progress, errors and the close request from a worker thread to the main thread through
 * fields guarded by one mutex. Update, ShowError and Finish record something and queue a wake-up
 * unless one is still outstanding; the main thread responds with TakeError, which reopens posting,
 * and then TakeWork. ShowError blocks the worker until AnswerError or Shutdown notifies it. Finish
 * and Cancel merely set flags: the window closes when TakeWork next hands out the close step, and
 * the worker learns of a cancel from its next Update or Cancelled call.
 */
#include "job/ZipProgressChannel.h"

#include "platform/TextCompare.h"

#include <chrono>
#include <limits>

namespace {

ZipProgressChannel::TickClock& CurrentTickClock() {
    static ZipProgressChannel::TickClock clock;
    return clock;
}

int64_t Ticks() {
    if (const auto& clock = CurrentTickClock()) {
        return clock();
    }
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    // Whole milliseconds become sixtieths of a second, rounded down: 500 ms give 30 ticks, 10 ms
    // give 0.
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 60 / 1000;
}

// Long before any tick, so that the first values show at once.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 4;

} // namespace

ZipProgressChannel::ZipProgressChannel(Poster post) : mPost(std::move(post)), lastUpdate(kNever) {}

void ZipProgressChannel::SetTickClock(TickClock clock) { CurrentTickClock() = std::move(clock); }

// mPosted stays set until TakeError or TakeWork clears it, so whatever is recorded meanwhile
// travels with the post already queued.
bool ZipProgressChannel::z_wantPost() {
    if (mPosted) {
        return false;
    }
    mPosted = true;
    return true;
}

void ZipProgressChannel::z_post() {
    if (mPost) {
        mPost();
    }
}

void ZipProgressChannel::Update(const std::string& name, int64_t maximum, int64_t value, bool& cancel) {
    bool post = false;
    {
        const std::lock_guard lock(mMutex);
        if (cancelled) {
            cancel = true;
            return;
        }
        if (!setBar && maximum >= 1) {
            newMax = maximum;
            newVal = value;
            setBar = true;
        }
        // newName keeps its text after TakeWork, so repeating a name, even in other letter case,
        // does not mark the label as changed.
        if (!TextCompare::EqualsCaseless(name, newName)) {
            newName = name;
            setName = true;
        }
        // Values held back here stay pending until a later call posts: with lastUpdate at 100, the
        // first tick that posts is 111.
        if ((setBar || setName) && Ticks() > lastUpdate + kRefreshTicks) {
            post = z_wantPost();
        }
    }
    if (post) {
        z_post();
    }
}

void ZipProgressChannel::ShowError(bool fatal, const std::string& message, const FolderItemPtr& file,
                                   bool& abort) {
    if (message.empty()) {
        abort = true;
        return;
    }
    std::unique_lock lock(mMutex);
    errorMsg = message;
    errorFile = file;
    errorCanContinue = !fatal;
    // Cleared under the lock before the post goes out; cleared later, it could wipe out a quick
    // answer and leave the worker waiting.
    mAnswer = false;
    const bool post = z_wantPost();
    lock.unlock();
    if (post) {
        z_post();
    }
    lock.lock();
    mAnswered.wait(lock, [this] { return mAnswer || mShutdown; });
    // A wait ended by Shutdown alone has no answer, which counts as abort.
    abort = !mAnswer || errorWantsAbort || fatal;
}

void ZipProgressChannel::Finish() {
    bool post = false;
    {
        const std::lock_guard lock(mMutex);
        wantToClose = true;
        post = z_wantPost();
    }
    if (post) {
        z_post();
    }
}

void ZipProgressChannel::Reset() {
    const std::lock_guard lock(mMutex);
    errorMsg.clear();
    errorCanContinue = false;
    cancelled = false;
}

std::optional<ZipProgressChannel::ErrorRequest> ZipProgressChannel::TakeError() {
    const std::lock_guard lock(mMutex);
    // From here on a new post is needed for anything recorded later.
    mPosted = false;
    if (errorMsg.empty() || mDialogShowing) {
        return std::nullopt;
    }
    mDialogShowing = true;
    return ErrorRequest{errorMsg, errorFile, errorCanContinue};
}

void ZipProgressChannel::AnswerError(bool wantsAbort) {
    {
        const std::lock_guard lock(mMutex);
        errorWantsAbort = wantsAbort;
        errorMsg.clear();
        mDialogShowing = false;
        mAnswer = true;
    }
    mAnswered.notify_all();
}

ZipProgressChannel::Work ZipProgressChannel::TakeWork() {
    const std::lock_guard lock(mMutex);
    mPosted = false;
    Work work;
    if (closing) {
        return work;
    }
    if (wantToClose) {
        closing = true;
        work.step = Step::Close;
        return work;
    }
    work.step = Step::Apply;
    if (setBar) {
        setBar = false;
        work.maximum = newMax;
        work.value = newVal;
    }
    if (setName) {
        setName = false;
        work.name = newName;
    }
    // The pace counts from when values are taken, not from when they were posted, so a slow main
    // thread is not flooded.
    lastUpdate = Ticks();
    return work;
}

void ZipProgressChannel::Cancel() {
    const std::lock_guard lock(mMutex);
    cancelled = true;
}

bool ZipProgressChannel::Cancelled() const {
    const std::lock_guard lock(mMutex);
    return cancelled;
}

bool ZipProgressChannel::Closing() const {
    const std::lock_guard lock(mMutex);
    return closing;
}

void ZipProgressChannel::Shutdown() {
    {
        const std::lock_guard lock(mMutex);
        cancelled = true;
        mShutdown = true;
    }
    mAnswered.notify_all();
}
