// Ctrl+Q in a program started with items, as file managers start it: the drop window is
// never shown, so no menu bar on screen carries the Quit item.

#include "AppTestSupport.h"
#include "WholeProgramSupport.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "shell/ExitStatus.h"
#include "support/TestSupport.h"

#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

namespace fs = std::filesystem;

namespace {

bool DropWindowShown() { return DropWindow::Existing() != nullptr && DropWindow::Existing()->isVisible(); }

bool Activate(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, kHangGuardMs);
}

// While a job runs, Ctrl+Q in any of its windows cancels it, and the quit follows once it
// has ended: no archive, status 3. The job is held at its first progress report meanwhile.
TEST_F(AppTest, CtrlQDuringAJobCancelsItFromEveryWindowWithoutTheDropWindow) {
    struct Way {
        const char* name;
        bool itemVanishes; // the second file goes, so the job asks about it in a dialog
        std::function<void(ZipProgressWin& progress)> quit;
    };
    bool dialogAnswered = false;
    const Way ways[] = {
        {"the progress window", false,
         [](ZipProgressWin& progress) {
             ASSERT_TRUE(Activate(progress));
             QTest::keyClick(&progress, Qt::Key_Q, Qt::ControlModifier);
         }},
        {"the job's error dialog", true, [](ZipProgressWin&) {}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir tmp;
        fs::create_directories(tmp / "Docs");
        WriteFile(tmp / "Docs/a.bin", PseudoRandomBytes(100000));
        WriteFile(tmp / "Docs/b.bin", PseudoRandomBytes(100000, 2));
        WriteFile(tmp / "Docs/c.bin", PseudoRandomBytes(100000, 3));
        auto held = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::promise<void>>();
        ZipThread::SetMicrosecondClock([held, released = release->get_future().share()]() -> int64_t {
            if (!held->exchange(true)) {
                released.wait();
            }
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        });
        dialogAnswered = false;
        ZipProgressWin::SetErrorPresenter([&](QMessageBox& box) {
            box.show();
            ASSERT_TRUE(Activate(box));
            QTest::keyClick(&box, Qt::Key_Q, Qt::ControlModifier);
            dialogAnswered = !box.isVisible();
        });
        QuitRequest::SetHandler([this] {
            ++quits;
            if (Zip::JobRunning()) {
                app.Quit();
            }
        });
        ExitStatus::Reset();
        Reset();
        quits = 0;
        app.OpenDocument(FolderItem::Make(tmp / "Docs"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->load() && Zip::JobRunning(); }, kHangGuardMs));
        ZipProgressWin* progress = Zip::CurrentJob()->ProgressWindow();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(progress, kHangGuardMs));
        ASSERT_FALSE(DropWindowShown());
        if (way.itemVanishes) {
            fs::remove(tmp / "Docs/b.bin");
        }
        way.quit(*progress);
        release->set_value();
        EXPECT_TRUE(WaitForBatchEnd());
        ZipThread::SetMicrosecondClock({});
        ZipProgressWin::SetErrorPresenter({});
        EXPECT_EQ(dialogAnswered, way.itemVanishes) << "the dialog went with the quit";
        EXPECT_EQ(ExitStatus::Get(), ExitStatus::kCancelled);
        EXPECT_EQ(quits, 2) << "the quit was asked for, and it followed the job's end";
        EXPECT_EQ(FolderNames(tmp.Path()), std::vector<std::string>{"Docs"}) << "no archive";
        CloseAllWindows();
        QCoreApplication::processEvents();
    }
    ExitStatus::Reset();
}

} // namespace
