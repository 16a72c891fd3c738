// The hand-over between the worker and the progress window, with real threads and no
// widgets: these are the tests the thread sanitizer pass exists for.

#include "job/ZipProgressChannel.h"

#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Ticks under the test's control; posts are counted.
class ChannelTest : public ::testing::Test {
protected:
    // Tests move this by 11 because a refresh has to be more than 10 ticks after the last one. It
    // is atomic since workers advance it while another thread may be reading it through the
    // channel.
    std::atomic<int64_t> ticks{1000};
    std::atomic<int> posts{0};
    // Assigned before the worker starts and left alone while it runs, so it needs no lock of its
    // own.
    std::function<void()> onPost;
    // Declared after the members its callback touches, so it is built last and destroyed first;
    // the callback never sees a dead counter.
    ZipProgressChannel channel{[this] {
        ++posts;
        if (onPost) {
            onPost();
        }
    }};

    ChannelTest() {
        // The clock belongs to the class rather than to one channel, and the lambda holds a
        // pointer to this fixture. The destructor therefore has to take it out again, or the next
        // user of the clock would call into a destroyed object.
        ZipProgressChannel::SetTickClock([this] { return ticks.load(); });
    }
    ~ChannelTest() override { ZipProgressChannel::SetTickClock(nullptr); }

    // The flag starts false, so a true result can only have been set by the channel.
    bool Update(const std::string& name, int64_t maximum, int64_t value) {
        bool cancel = false;
        channel.Update(name, maximum, value, cancel);
        return cancel;
    }
};

TEST_F(ChannelTest, CountingReportChangesOnlyTheLabel) {
    // A maximum of 0 means the total is not known yet; the optional maximum stays empty and the
    // bar is left as it was.
    Update("Counting files\xE2\x80\xA6", 0, 0);
    const ZipProgressChannel::Work work = channel.TakeWork();
    EXPECT_EQ(work.step, ZipProgressChannel::Step::Apply);
    EXPECT_FALSE(work.maximum);
    EXPECT_EQ(work.name, "Counting files\xE2\x80\xA6");
}

TEST_F(ChannelTest, PairIsDroppedWhileOneWaits) {
    Update("a", 100, 10);
    // The slot is still occupied by 10, so 20 is discarded rather than replacing it.
    Update("a", 100, 20);
    ZipProgressChannel::Work work = channel.TakeWork();
    ASSERT_TRUE(work.maximum);
    EXPECT_EQ(*work.maximum, 100);
    EXPECT_EQ(work.value, 10);
    // Moves to 1011, 11 ticks after the take at 1000, so the spacing between refreshes cannot be
    // what decides the next result.
    ticks += 11;
    Update("a", 100, 30);
    work = channel.TakeWork();
    ASSERT_TRUE(work.maximum);
    EXPECT_EQ(work.value, 30);
}

TEST_F(ChannelTest, SameNameInOtherCaseIsNoChange) {
    Update("Docs/a.txt", 0, 0);
    channel.TakeWork();
    // With the waiting time over, an empty name can only come from the comparison ignoring case,
    // not from the report being too early.
    ticks += 11;
    Update("DOCS/A.TXT", 0, 0);
    EXPECT_FALSE(channel.TakeWork().name);
}

TEST_F(ChannelTest, RefreshesAtMostOncePerTenTicksYetTheBarKeepsMoving) {
    Update("big", 1000, 0); // the first shows at once
    EXPECT_EQ(posts, 1);
    channel.TakeWork(); // applied at tick 1000
    ticks = 1005;
    Update("big", 1000, 100); // recorded, too early to post
    EXPECT_EQ(posts, 1);
    ticks = 1010;
    Update("big", 1000, 200); // still not strictly later than 10 ticks; the pair waits
    EXPECT_EQ(posts, 1);
    // 1011 - 1000 = 11, the first tick that is more than 10 after the last application. The report
    // of 300 sets off the post, although its own pair is dropped because 100 still waits.
    ticks = 1011;
    Update("big", 1000, 300);
    EXPECT_EQ(posts, 2);
    const ZipProgressChannel::Work work = channel.TakeWork();
    ASSERT_TRUE(work.maximum);
    EXPECT_EQ(work.value, 100); // the pair recorded first
}

TEST_F(ChannelTest, CancelIsAnsweredAndRecordsNothing) {
    channel.Cancel();
    EXPECT_TRUE(Update("x", 10, 5));
    const ZipProgressChannel::Work work = channel.TakeWork();
    EXPECT_FALSE(work.maximum);
    EXPECT_FALSE(work.name);
}

TEST_F(ChannelTest, FinishClosesOnceWithoutApplyingPendingValues) {
    Update("last", 10, 10);
    // The pair 10/10 has not been taken yet. Finish outranks it, so the next take gives Close, and
    // the one after gives Nothing, which keeps the window from being closed twice.
    channel.Finish();
    EXPECT_EQ(channel.TakeWork().step, ZipProgressChannel::Step::Close);
    EXPECT_TRUE(channel.Closing());
    EXPECT_EQ(channel.TakeWork().step, ZipProgressChannel::Step::Nothing);
}

TEST_F(ChannelTest, EmptyErrorIsNotShownAndAborts) {
    bool abort = false;
    // Called on the test's own thread with nobody to answer, so it has to return without waiting.
    // As no post is made either, abort is the sole sign of the error.
    channel.ShowError(false, "", nullptr, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(posts, 0);
}

// One answer to an error: fatal is also the value abort starts with, userStops is the button
// chosen, and abort is what the worker must get back.
struct AnswerCase {
    bool fatal;
    bool userStops;
    bool abort;
};

class ChannelAnswer : public ChannelTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ChannelAnswer, WorkerWaitsForTheMainThreadsAnswer) {
    const AnswerCase c = GetParam();
    std::promise<bool> result;
    std::thread worker([&] {
        bool abort = c.fatal;
        channel.ShowError(c.fatal, "it failed", FolderItem::Make("/tmp/x"), abort);
        result.set_value(abort);
    });
    // The main thread's side: wait for the post, take the error, answer it.
    while (posts == 0) {
        std::this_thread::yield();
    }
    std::optional<ZipProgressChannel::ErrorRequest> error;
    // Polls until the request is there, so the test does not depend on whether the post is counted
    // before or after the error can be taken.
    while (!(error = channel.TakeError())) {
        std::this_thread::yield();
    }
    EXPECT_EQ(error->message, "it failed");
    EXPECT_EQ(error->canContinue, !c.fatal);
    EXPECT_FALSE(channel.TakeError()) << "an error is shown once";
    // A fatal error can only be answered with Stop, hence the "or": for {true, true, true} the
    // answer is true whatever the button.
    channel.AnswerError(c.userStops || c.fatal);
    // Blocks until ShowError has returned on the worker, which shows that the answer woke it.
    EXPECT_EQ(result.get_future().get(), c.abort);
    worker.join();
}

INSTANTIATE_TEST_SUITE_P(Answers, ChannelAnswer,
                         ::testing::Values(AnswerCase{false, false, false}, // Ignore
                                           AnswerCase{false, true, true},   // Stop
                                           AnswerCase{true, true, true}));  // fatal: Stop only

TEST_F(ChannelTest, AnswerGivenBeforeTheWorkerWaitsIsNotLost) {
    // The main thread answers inside the post, before the worker has started to wait.
    onPost = [this] {
        // Joining here keeps ShowError inside its post until the error has been taken and
        // answered. A lock held across the post and needed by TakeError or AnswerError would
        // deadlock, and an answer that was signalled but not stored would leave the worker waiting
        // for good.
        std::thread([this] {
            std::optional<ZipProgressChannel::ErrorRequest> error = channel.TakeError();
            ASSERT_TRUE(error);
            channel.AnswerError(false);
        }).join();
    };
    bool abort = false;
    std::thread worker([&] { channel.ShowError(false, "m", nullptr, abort); });
    worker.join();
    EXPECT_FALSE(abort);
}

TEST_F(ChannelTest, ShutdownReleasesAWaitingWorker) {
    std::atomic<bool> returned{false};
    bool abort = false;
    std::thread worker([&] {
        channel.ShowError(false, "waiting", nullptr, abort);
        returned = true;
    });
    while (posts == 0) {
        std::this_thread::yield();
    }
    // The post only shows that the worker is on its way to waiting. Shutdown may come before or
    // during the wait, and has to release it in both cases.
    channel.Shutdown();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(Update("after", 1, 1)) << "a shut down job is cancelled";
}

TEST_F(ChannelTest, UpdatesFromTheWorkerWhileTheMainThreadApplies) {
    std::atomic<int> applied{0};
    // Runs until the main thread has applied 100 pairs, however slowly a loaded machine
    // schedules it; the deadline only keeps a broken channel from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    std::thread worker([&] {
        for (int i = 1; applied < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
            // Each report is 11 ticks after the one before, so the spacing rule does not hold the
            // pairs back.
            ticks += 11;
            Update("entry " + std::to_string(i % 7), 1000000000, i);
            std::this_thread::yield();
        }
        // Reached after the hundredth pair and after the deadline alike, so the loop below gets
        // its Close either way.
        channel.Finish();
    });
    int64_t lastValue = 0;
    bool closed = false;
    while (!closed) {
        const ZipProgressChannel::Work work = channel.TakeWork();
        if (work.step == ZipProgressChannel::Step::Close) {
            closed = true;
        } else if (work.maximum) {
            // Pairs are handed out once and in the order recorded. A repeated or torn value would
            // break the strict rise.
            EXPECT_GT(work.value, lastValue);
            lastValue = work.value;
            ++applied;
        }
        std::this_thread::yield();
    }
    worker.join();
    // A pair recorded just before the worker saw the hundredth may still be applied.
    EXPECT_GE(applied, 100);
    // One extra at most: while that late pair waits in the slot, further ones are dropped, and the
    // count is raised before the next take.
    EXPECT_LE(applied, 101);
}

TEST_F(ChannelTest, CancelFromTheMainThreadReachesARunningWorker) {
    // Counts takes that are not Close, including those that return Nothing, so it is no count of
    // pairs as in the test above.
    std::atomic<int> applied{0};
    std::atomic<bool> sawCancel{false};
    std::thread worker([&] {
        for (int i = 1; i <= 10000000; ++i) {
            ticks += 11;
            if (Update("entry", 10000000, i)) {
                sawCancel = true;
                // Leaves the loop but still reaches Finish, without which the main thread would go
                // on waiting for Close.
                break;
            }
        }
        channel.Finish();
    });
    while (channel.TakeWork().step != ZipProgressChannel::Step::Close) {
        if (++applied == 20) {
            channel.Cancel();
        }
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(sawCancel);
}

} // namespace
