// The progress window on the offscreen platform: close requests become a cancel while the
// job runs, the error dialog's buttons and texts, and the close at the job's end.

#include "JobTestSupport.h"
#include "job/BetterProgressBar.h"

#include <QLabel>
#include <QPushButton>
#include <future>
#include <thread>

namespace {

TEST(ZipProgressWin, CloseRequestsCancelTheJobInsteadOfClosing) {
    ZipProgressWin window;
    window.Setup();
    ASSERT_TRUE(window.isVisible());
    // close() returns false when the window refuses the close event. The request is turned into a
    // cancel, and the window stays until the job itself reports its end.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Channel()->Cancelled());

    ZipProgressWin other;
    other.Setup();
    // Escape is a second way to ask for closing and must end the same way: window still up,
    // channel cancelled.
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_TRUE(other.isVisible());
    EXPECT_TRUE(other.Channel()->Cancelled());

    ZipProgressWin third;
    third.Setup();
    // click() runs the connected handler before it returns, so the cancel can be checked without
    // running the event loop.
    third.cancelBut()->click();
    EXPECT_TRUE(third.Channel()->Cancelled());
    EXPECT_EQ(third.cancelBut()->text(), "Cancel");
}

TEST(ZipProgressWin, SetupShowsAnEmptyWindow) {
    ZipProgressWin window;
    window.Setup();
    EXPECT_EQ(window.windowTitle(), "Zip Progress");
    EXPECT_TRUE(window.nameTxt()->text().isEmpty());
    // A maximum and scale of 0 are the state before the first report; the first pair with a
    // maximum sets both.
    EXPECT_EQ(window.progBar()->Maximum(), 0);
    EXPECT_EQ(window.progBar()->Scale(), 0);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Runs ShowError on a worker thread and lets the event loop show the dialog.
bool AskFromWorker(ZipProgressWin& window, bool fatal, const std::string& message,
                   const FolderItemPtr& file) {
    // Carries the answer from the worker to this thread, so abort itself is never shared.
    std::promise<bool> answer;
    std::thread worker([&] {
        // Starts as fatal, so a fatal error aborts unless the answer says otherwise.
        bool abort = fatal;
        window.Channel()->ShowError(fatal, message, file, abort);
        answer.set_value(abort);
    });
    std::future<bool> result = answer.get_future();
    // The wait has to run the event loop, because the dialog is shown on this thread while the
    // worker is blocked in ShowError. A plain get() here would deadlock: the worker waits for the
    // answer and this thread for the worker. The zero timeout only polls the future between
    // events.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kHangGuardMs));
    worker.join();
    return result.get();
}

TEST(ZipProgressWin, ErrorDialogOffersIgnoreAndStopOrStopAlone) {
    JobHarness harness;
    ZipProgressWin window;
    window.Setup();

    harness.answers = {"Ignore"};
    EXPECT_FALSE(AskFromWorker(window, false, "Read failed (Code -2)", FolderItem::Make("/tmp/a b/x.txt")));
    ASSERT_EQ(harness.dialogs.size(), 1u);
    EXPECT_EQ(harness.dialogs[0].text, "An error occurred");
    // The message comes first, then an empty line and the path exactly as it is, with its space
    // neither quoted nor escaped.
    EXPECT_EQ(harness.dialogs[0].explanation, "Read failed (Code -2)\n\nFile: /tmp/a b/x.txt");
    EXPECT_EQ(harness.dialogs[0].buttons, (std::vector<std::string>{"Ignore", "Stop"}));

    harness.answers = {"Stop"};
    EXPECT_TRUE(AskFromWorker(window, false, "again", nullptr));
    ASSERT_EQ(harness.dialogs.size(), 2u);
    EXPECT_EQ(harness.dialogs[1].explanation, "again") << "no item, no File line";

    // Fatal leaves no choice, so Ignore is missing from the buttons and abort comes back true.
    EXPECT_TRUE(AskFromWorker(window, true, "Closing the archive file failed", nullptr));
    ASSERT_EQ(harness.dialogs.size(), 3u);
    EXPECT_EQ(harness.dialogs[2].buttons, (std::vector<std::string>{"Stop"}));
    EXPECT_TRUE(window.isVisible());
}

TEST(ZipProgressWin, FinishClosesTheWindowAndRunsItsCloseHandler) {
    ZipProgressWin window;
    int closed = 0;
    window.Closed = [&] { ++closed; };
    window.Setup();
    // Update does not wait for the window, so the thread can be joined here without running the
    // event loop, unlike in AskFromWorker.
    std::thread([&] {
        bool cancel = false;
        window.Channel()->Update("Docs/a.txt", 50000, 25000, cancel);
    }).join();
    // The label changes only once the event loop has handled the channel's post.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.nameTxt()->text() == "Docs/a.txt"; }, kHangGuardMs));
    // The bar works in reduced units: at scale 10 the value 25000 becomes 25000 / 10 = 2500.
    EXPECT_EQ(window.progBar()->Scale(), 10);
    EXPECT_EQ(window.progBar()->Value(), 2500);
    // Finish returns at once as well; the close itself happens later, in the event loop run by the
    // next wait.
    std::thread([&] { window.Channel()->Finish(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, kHangGuardMs));
    EXPECT_FALSE(window.isVisible());
}

// A path longer than the line keeps its start and its end, with an ellipsis between.
TEST(ZipProgressWin, LongPathIsElidedInTheMiddle) {
    ZipProgressWin window;
    window.Setup();
    // Grows to 12 + 410 + 13 = 435 characters, far more than the label can show on one line.
    std::string path = "Start folder";
    for (int i = 0; i < 30; ++i) {
        path += "/sub folder " + std::to_string(i);
    }
    path += "/the file.txt";
    std::thread([&] {
        bool cancel = false;
        // With a maximum of 0 the report carries a name and no pair, so the label is all that
        // changes.
        window.Channel()->Update(path, 0, 0, cancel);
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.nameTxt()->text().isEmpty(); }, kHangGuardMs));
    EXPECT_EQ(window.nameTxt()->toolTip(), QString::fromStdString(path)) << "the whole path on hovering";
    const QString shown = window.nameTxt()->text();
    EXPECT_TRUE(shown.startsWith("Start")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("txt")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Measured with the label's own font, so the check holds whichever font the platform picks.
    EXPECT_LE(window.nameTxt()->fontMetrics().horizontalAdvance(shown), window.nameTxt()->width());
}

} // namespace
