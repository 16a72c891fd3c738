// The drop window on the offscreen platform, driven with real drag-and-drop events.

#include "AppTestSupport.h"
#include "WholeProgramSupport.h"
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadName.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "shell/ExitStatus.h"
#include "shell/MainMenuBar.h"
#include "shell/app/Artwork.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace fs = std::filesystem;

namespace {

// Feeds the one drop window synthetic drag, key, mouse and close events, then checks the batch
// state they lead to. Window() hands out the exposed instance and Drop() sends it an enter event
// followed by a drop. Dropped items reach Zip::items on a later event loop turn, so tests poll for
// them up to kHangGuardMs before judging. Tests that look at a batch before it starts give
// app.DropTimer a long interval; tests that run a real job wait for the batch to end instead.
class DropWindowTest : public AppTest {
protected:
    // EXPECT_TRUE only records a failure, so the reference comes back even if the window was not
    // exposed in time. ASSERT_TRUE is no option here, since it returns without a value.
    DropWindow& Window() {
        DropWindow& window = DropWindow::Instance();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
        return window;
    }

    // A drag entering the window, then the drop, as a file manager sends them; the action
    // the window answered with.
    static Qt::DropAction Drop(DropWindow& window, const QList<QUrl>& urls, Qt::DropActions offered,
                               bool* accepted = nullptr) {
        // Both events hold only a pointer to this local object. That works because sendEvent
        // delivers before it returns; a posted event would outlive the data.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(200, 100);
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.centralWidget()->window(), &enter);
        // The drop is sent whatever the enter event answered, so a caller sees the drop handler's
        // own decision.
        QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        if (accepted != nullptr) {
            *accepted = drop.isAccepted();
        }
        // A refused drop can still carry a proposed action, so acceptance is tested first.
        // Otherwise a refusal of an offered copy could read as CopyAction.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    // The path must be valid UTF-8, because QString replaces other bytes. The test of a Latin-1
    // name therefore builds its URL by hand.
    static QUrl Url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
};

TEST_F(DropWindowTest, DropIsTakenAsACopyAndStartsABatch) {
    TempDir tmp;
    fs::create_directories(tmp / "Docs");
    WriteFile(tmp / "Docs/a.txt", "a");
    WriteFile(tmp / "b.txt", "b");
    DropWindow& window = Window();
    app.DropTimer->setInterval(60000); // still pending when the test looks
    EXPECT_TRUE(app.UsedDropWindow);
    EXPECT_EQ(window.windowTitle(), "Brisvane");
    // A file manager offers a move when the user holds the key for it; a move would delete
    // the originals, so the answer is always a copy.
    const Qt::DropAction action =
        Drop(window, {Url(tmp / "Docs"), QUrl("https://example.org/x"), Url(tmp / "b.txt")},
             Qt::MoveAction | Qt::CopyAction);
    EXPECT_EQ(action, Qt::CopyAction);
    // Three URLs go in and two items are expected, in the order of the drop. A fatal check is
    // needed, as indexing a shorter list below would read past its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Zip::items.size() == 2; }, kHangGuardMs))
        << "only the local files";
    EXPECT_EQ(Zip::items[0]->NativePath(), tmp / "Docs");
    EXPECT_EQ(Zip::items[1]->NativePath(), tmp / "b.txt");
    // The window already shows its busy state here, although DropTimer is still pending and no job
    // has started.
    EXPECT_EQ(window.Label1()->text(), "ZIP compressing...");
    EXPECT_FALSE(window.CheckBox1()->isEnabled());
    EXPECT_TRUE(app.DropTimer->isActive());
}

TEST_F(DropWindowTest, OnlyLocalFilesAreAccepted) {
    DropWindow& window = Window();
    QMimeData data;
    data.setUrls({QUrl("https://example.org/x")});
    // The web address is the only URL in the data, so the window must leave this event unaccepted.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(DropWindowTest, DropWhileABatchRunsChangesNothing) {
    TempDir tmp;
    WriteFile(tmp / "b.txt", "b");
    DropWindow& window = Window();
    // The flag alone stands for a running batch; no job is started.
    app.IsProcessed = true;
    // Starts as true so that the check below passes only if Drop() has written the refusal.
    bool accepted = true;
    Drop(window, {Url(tmp / "b.txt")}, Qt::CopyAction, &accepted);
    EXPECT_FALSE(accepted);
    // Items are taken on a later turn. Without running the queued events the list would be empty
    // even if the drop had been taken.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Zip::items.empty());
    EXPECT_EQ(window.Label1()->text(), "Drop here");
}

TEST_F(DropWindowTest, Only0x5CNamesOfDroppedFilesAreReportedAndASecondDropReplacesTheFirst) {
    TempDir tmp;
    fs::create_directories(tmp / "Folder");
    // In code page 932 this character is the bytes 95 5C, and its second byte is the code of the
    // backslash.
    WriteFile(tmp / "表.txt", "5C");
    WriteFile(tmp / "Folder/表.txt", "5C inside a folder");
    WriteFile(tmp / "clean.txt", "clean");
    DropWindow& window = Window();
    app.DropTimer->setInterval(60000); // the test decides when the batch is judged

    Drop(window, {Url(tmp / "表.txt"), Url(tmp / "Folder")}, Qt::CopyAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Zip::items.size() == 2; }, kHangGuardMs));
    // Two files bear the name, but the one inside Folder was not dropped itself, so there is one
    // hit and not two.
    ASSERT_EQ(NameCheck::Bad5CNameItems.size(), 1u);
    EXPECT_EQ(NameCheck::Bad5CNameItems[0]->NativePath(), tmp / "表.txt");

    // The second drop is the batch; the first drop's 0x5C hit must not block it.
    Drop(window, {Url(tmp / "clean.txt")}, Qt::CopyAction);
    // The count falls from 2 to 1, so the first drop's items cannot satisfy this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Zip::items.size() == 1; }, kHangGuardMs));
    EXPECT_TRUE(NameCheck::Bad5CNameItems.empty());
    EXPECT_EQ(MultipleDropTimer::Judge(), MultipleDropTimer::Outcome::Archive);

    // One item is still listed from the second drop. Without the clear, the wait for a size of 1
    // would succeed before the third drop had been taken.
    Zip::items.clear();
    Drop(window, {Url(tmp / "表.txt")}, Qt::CopyAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Zip::items.size() == 1; }, kHangGuardMs));
    // Called by hand in place of the timer, whose interval is a minute.
    app.DropTimer->Action();
    Win5CName* report = Shown<Win5CName>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->ListBox1()->topLevelItemCount(), 1);
}

// A file manager escapes each byte of a name that is not UTF-8 in the URL it drops; the
// item is the file of those bytes, and the checks report it.
TEST_F(DropWindowTest, DroppedNameThatIsNotUtf8IsTheFileItNamesAndIsReported) {
    TempDir tmp;
    WriteFile(tmp / "ok.txt", "ok");
    // E9 would open a three-byte UTF-8 sequence, but a full stop follows it, so the name is not
    // valid UTF-8.
    WriteFile(tmp / "caf\xe9.txt", "latin-1");
    DropWindow& window = Window();
    app.DropTimer->setInterval(60000); // the test decides when the batch is judged
    const QUrl latin1 = QUrl::fromEncoded(QByteArray::fromStdString("file://" + (tmp / "caf%E9.txt")));
    Drop(window, {Url(tmp / "ok.txt"), latin1}, Qt::CopyAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Zip::items.size() == 2; }, kHangGuardMs));
    EXPECT_EQ(Zip::items[1]->NativePath(), tmp / "caf\xe9.txt");
    app.DropTimer->Action();
    WinBadName* report = Shown<WinBadName>();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->ListBox1()->topLevelItemCount(), 1);
    // A QString cannot hold the stray byte, so the list shows U+FFFD in its place, while
    // NativePath() above still has E9.
    EXPECT_EQ(report->ListBox1()->topLevelItem(0)->text(0), QString::fromUtf8("caf\uFFFD.txt"));
}

TEST_F(DropWindowTest, FinishedJobReturnsToIdleOrQuits) {
    SKIP_WITHOUT_ZIP_PEERS();
    for (const bool autoQuit : {false, true}) {
        SCOPED_TRACE(autoQuit ? "auto quit" : "stay");
        TempDir tmp;
        fs::create_directories(tmp / "Docs/sub");
        WriteFile(tmp / "Docs/写真.txt", "photo");
        WriteFile(tmp / "Docs/sub/b.txt", "b");
        DropWindow& window = Window();
        window.CheckBox1()->setChecked(autoQuit);
        EXPECT_EQ(Preferences::pAutoClose, autoQuit) << "the check box takes effect at once";
        // Counted afresh in each pass, so that 0 or 1 below belongs to this job alone.
        quits = 0;
        Drop(window, {Url(tmp / "Docs")}, Qt::CopyAction);
        // The drop is taken on the next event loop turn.
        ASSERT_TRUE(WaitForBatchEnd([&] { return fs::exists(tmp / "Docs.zip"); }));
        EXPECT_EQ(quits, autoQuit ? 1 : 0);
        if (!autoQuit) {
            EXPECT_EQ(window.Label1()->text(), "Drop here");
            EXPECT_TRUE(window.CheckBox1()->isEnabled());
        }
        EXPECT_ZIP_PEERS_ACCEPT(
            tmp / "Docs.zip",
            {{"Docs/"}, {"Docs/写真.txt", "photo"}, {"Docs/sub/"}, {"Docs/sub/b.txt", "b"}});
    }
}

// Every way to quit while a job runs cancels it, and the quit follows once it has ended:
// no archive, status 3. The job is held at its first progress report meanwhile.
TEST_F(DropWindowTest, QuittingDuringAJobCancelsItWhicheverWayItIsAsked) {
    struct Way {
        const char* name;
        std::function<void(DropWindow& window, ZipProgressWin& progress)> quit;
    };
    // The key goes to a window that has to be active for its shortcut to match. A failed ASSERT
    // leaves only this lambda, so the caller still sends its key, with the failure recorded.
    const auto activate = [](QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangGuardMs));
    };
    const Way ways[] = {
        {"Ctrl+Q in the progress window",
         [&](DropWindow&, ZipProgressWin& progress) {
             activate(&progress);
             QTest::keyClick(&progress, Qt::Key_Q, Qt::ControlModifier);
         }},
        {"Ctrl+Q in the drop window",
         [&](DropWindow& window, ZipProgressWin&) {
             activate(&window);
             QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
         }},
        {"the File menu's Quit",
         [&](DropWindow& window, ZipProgressWin&) {
             activate(&window);
             EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
                 << "nothing blocks the drop window's menus";
             QMenuBar* bar = window.menuBar();
             // value(0) gives a null pointer for an empty menu bar, where at(0) would be out of
             // range.
             QAction* file = bar->actions().value(0);
             ASSERT_NE(file, nullptr);
             QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
             ASSERT_TRUE(
                 QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kHangGuardMs))
                 << "the File menu opens while the job runs";
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             ASSERT_NE(menu, nullptr);
             QAction* quit = MainMenuBar::Instance().Child(QStringLiteral("FileQuit"));
             // Guards the click below: for an action of another menu, actionGeometry would give no
             // usable position.
             ASSERT_TRUE(menu->actions().contains(quit));
             QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(quit).center());
         }},
        {"the drop window closed", [](DropWindow& window, ZipProgressWin&) { window.close(); }},
        {"the session ends (a quit event)",
         [](DropWindow&, ZipProgressWin&) {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir tmp;
        fs::create_directories(tmp / "Docs");
        WriteFile(tmp / "Docs/a.bin", PseudoRandomBytes(100000));
        WriteFile(tmp / "Docs/b.bin", PseudoRandomBytes(100000, 2));
        auto held = std::make_shared<std::atomic<bool>>(false);
        // The job's first progress report waits here until the quit has been asked for.
        auto release = std::make_shared<std::promise<void>>();
        // The clock owns its share of held and of the future, so both stay valid if an ASSERT ends
        // the test early. In that case the promise is destroyed unset, which makes the future
        // ready and frees the waiting worker. After set_value, wait() returns at once and the
        // clock just reads the time.
        ZipThread::SetMicrosecondClock([held, released = release->get_future().share()]() -> int64_t {
            held->store(true);
            released.wait();
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        });
        // The first request finds the job running and passes it to app.Quit(). The second arrives
        // after the job has ended and is only counted, hence 1 before the release and 2 at the
        // end.
        QuitRequest::SetHandler([this] {
            ++quits;
            if (Zip::JobRunning()) {
                app.Quit();
            }
        });
        // A kCancelled left by the previous way would otherwise satisfy the check at the end of
        // this one.
        ExitStatus::Reset();
        quits = 0;
        DropWindow& window = Window();
        // With auto quit off, the second quit cannot be put down to the check box.
        window.CheckBox1()->setChecked(false);
        Drop(window, {Url(tmp / "Docs")}, Qt::CopyAction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->load() && Zip::JobRunning(); }, kHangGuardMs));
        ZipProgressWin* progress = Zip::CurrentJob()->ProgressWindow();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(progress, kHangGuardMs));
        way.quit(window, *progress);
        EXPECT_EQ(quits, 1) << "the quit was asked for";
        // Must follow the quit, or the job could finish before it is asked to cancel, and must
        // precede the wait, since the held worker cannot end by itself.
        release->set_value();
        EXPECT_TRUE(WaitForBatchEnd());
        ZipThread::SetMicrosecondClock({});
        EXPECT_EQ(ExitStatus::Get(), ExitStatus::kCancelled);
        EXPECT_EQ(quits, 2) << "and it followed the job's end";
        EXPECT_EQ(FolderNames(tmp.Path()), std::vector<std::string>{"Docs"}) << "no archive";
        CloseAllWindows();
        QCoreApplication::processEvents();
    }
    // The status outlives the test, so the last cancellation must not reach the next one.
    ExitStatus::Reset();
}

TEST_F(DropWindowTest, ClosingStoresTheSettingsAndQuits) {
    DropWindow& window = Window();
    window.CheckBox1()->setChecked(false);
    window.move(120, 90);
    // Read back instead of assuming 120, 90, as the platform may place the window elsewhere, and
    // read before the close.
    const QPoint at = window.pos();
    window.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Preferences::pAutoClose);
    EXPECT_EQ(Preferences::pWinLeft, at.x());
    EXPECT_EQ(Preferences::pWinTop, at.y());
    EXPECT_EQ(quits, 1);
}

TEST_F(DropWindowTest, SavedPositionOfOneCoordinateStillMovesTheWindowOntoTheScreen) {
    // A left edge the window fits beside on any screen size and scale.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int left = available.left() + 20;
    // Set before Window() is called, so that the window comes up with these values.
    Preferences::pWinLeft = left;
    Preferences::pWinTop = -1;
    Preferences::pAutoClose = false;
    DropWindow& window = Window();
    EXPECT_EQ(window.x(), left);
    // The saved top is -1, so only a bound is checked: the frame, title bar included, may not
    // start above the usable area.
    EXPECT_GE(window.frameGeometry().top(), available.top());
    EXPECT_FALSE(window.CheckBox1()->isChecked());
}

TEST_F(DropWindowTest, ArtworkFollowsTheAppearanceAndTheLabelTurnsGrey) {
    DropWindow& window = Window();
    const QPalette light = QGuiApplication::palette();
    // A pixel of the folder's front, which differs between the two pictures.
    const QColor lightPixel = window.Canvas1()->grab().toImage().pixelColor(20, 80);
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    // Lets the palette change reach the widgets before the second picture is taken.
    QCoreApplication::processEvents();
    const QColor darkPixel = window.Canvas1()->grab().toImage().pixelColor(20, 80);
    // The palette belongs to the whole application, so it is put back before anything is judged.
    QApplication::setPalette(light);
    EXPECT_EQ(lightPixel, QColor(0x5b, 0x9d, 0xe0));
    EXPECT_EQ(darkPixel, QColor(0xb9, 0xd4, 0xf2));
    // Renders the window once more, so the label's colour is read after a paint under the restored
    // palette.
    window.grab();
    EXPECT_EQ(window.Label1()->palette().color(QPalette::WindowText), QColor(0x79, 0x79, 0x79));
}

} // namespace
