#pragma once

// The archive job's test harness: a host that records what the job asks of the
// application, a scripted user for the error dialog, the alert and the folder chooser, and
// a recorder for quit requests. Every seam is restored when the harness goes.

#include "job/Zip.h"
#include "job/ZipJobHost.h"
#include "job/ZipProgressChannel.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "shell/ExitStatus.h"
#include "shell/GenericMethods.h"
#include "shell/Preferences.h"
#include "shell/QtTestApp.h"
#include "shell/QuitRequest.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingHost : public ZipJobHost {
public:
    bool used = false;
    bool processed = true;
    QWidget* dropWindow = nullptr;
    int resets = 0;
    int noWindowLeft = 0;

    bool UsedDropWindow() const override { return used; }
    void SetIsProcessed(bool value) override { processed = value; }
    QWidget* DropWindow() override { return dropWindow; }
    void ResetDropWindow() override { ++resets; }
    void NoWindowLeft() override { ++noWindowLeft; }
};

// One error dialog as the user saw it.
struct SeenDialog {
    std::string text;
    std::string explanation;
    std::vector<std::string> buttons;
};

class JobHarness {
public:
    RecordingHost host;
    std::vector<SeenDialog> dialogs;
    std::deque<std::string> answers; // button captions, in order; "Stop" when none is left
    std::vector<std::string> alerts; // informative texts of the OK alerts
    std::deque<FolderItemPtr> chosenFolders;
    int chooserCalls = 0;
    int quits = 0;

    JobHarness() {
        ZipJobHost::Install(&host);
        Zip::SetRunDelay(0);
        ZipProgressWin::SetErrorPresenter([this](QMessageBox& box) {
            SeenDialog seen{box.text().toStdString(), box.informativeText().toStdString(), {}};
            for (QAbstractButton* button : box.buttons()) {
                seen.buttons.push_back(button->text().toStdString());
            }
            dialogs.push_back(seen);
            const std::string answer = answers.empty() ? "Stop" : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            for (QAbstractButton* button : box.buttons()) {
                if (button->text().toStdString() == answer) {
                    button->click();
                }
            }
        });
        GenericMethods::SetAlertPresenter([this](QMessageBox& box) {
            alerts.push_back(box.text().toStdString() + "|" + box.informativeText().toStdString());
        });
        Zip::SetFolderChooser([this]() -> FolderItemPtr {
            ++chooserCalls;
            if (chosenFolders.empty()) {
                return nullptr;
            }
            FolderItemPtr folder = chosenFolders.front();
            chosenFolders.pop_front();
            return folder;
        });
        QuitRequest::SetHandler([this] { ++quits; });
        Preferences::pAutoClose = true;
        ExitStatus::Reset();
    }

    ~JobHarness() {
        Zip::Shutdown();
        Zip::items.clear();
        ZipJobHost::Install(nullptr);
        ZipProgressWin::SetErrorPresenter(nullptr);
        GenericMethods::SetAlertPresenter(nullptr);
        Zip::SetFolderChooser(nullptr);
        Zip::SetArchiveOpener(nullptr);
        ZipThread::SetMicrosecondClock(nullptr);
        ZipProgressChannel::SetTickClock(nullptr);
        QuitRequest::SetHandler(nullptr);
        ExitStatus::Reset();
        // Windows of ended jobs go with the next event loop turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the job on the batch from Zip::Compress and waits until its window has closed
    // and the batch has ended.
    bool CompressAndWait(const std::vector<FolderItemPtr>& batch, int timeoutMs = kHangGuardMs) {
        host.processed = true;
        Zip::Compress(batch);
        return WaitForEnd(timeoutMs);
    }

    bool WaitForEnd(int timeoutMs = kHangGuardMs) {
        return QTest::qWaitFor([this] { return !Zip::JobRunning() && !host.processed; }, timeoutMs);
    }
};

// The worker's clock, under the test's control: every progress report is forwarded; with
// pacing the worker waits at each report until the main thread has turned its event loop
// (so every update is shown); at the nth report it waits until the test lets it go on.
class WorkerClock {
public:
    explicit WorkerClock(int gateAt, bool pace = false)
        : mAt(gateAt), mPace(pace), mOpen(mRelease.get_future().share()) {
        QObject::connect(&mTurns, &QTimer::timeout, [this] {
            {
                const std::lock_guard<std::mutex> lock(mTurnMutex);
                ++mTurnCount;
            }
            mTurned.notify_all();
        });
        mTurns.start(0);
        ZipThread::SetMicrosecondClock([this] {
            const int n = ++mCalls;
            if (n == mAt) {
                mReached = true;
                mOpen.wait();
            }
            if (mPace) {
                // Three turns: the turn under way may have polled before the previous
                // report's wake, the next one applies it, and the third begins after that.
                std::unique_lock<std::mutex> lock(mTurnMutex);
                const int until = mTurnCount + 3;
                mTurned.wait_for(lock, std::chrono::milliseconds(kHangGuardMs),
                                 [&] { return mTurnCount >= until; });
            }
            return int64_t{n} * 20000;
        });
        ZipProgressChannel::SetTickClock([this] { return mTicks += 11; });
    }
    ~WorkerClock() {
        Release();
        ZipThread::SetMicrosecondClock(nullptr);
        ZipProgressChannel::SetTickClock(nullptr);
    }
    bool WaitUntilReached() {
        return QTest::qWaitFor([this] { return mReached.load(); }, kHangGuardMs);
    }
    void Release() {
        if (!mReleased.exchange(true)) {
            mRelease.set_value();
        }
    }

private:
    int mAt;
    bool mPace;
    QTimer mTurns;
    std::mutex mTurnMutex;
    std::condition_variable mTurned;
    int mTurnCount = 0; // guarded by mTurnMutex
    std::atomic<int64_t> mTicks{0};
    std::atomic<int> mCalls{0};
    std::atomic<bool> mReached{false};
    std::atomic<bool> mReleased{false};
    std::promise<void> mRelease;
    std::shared_future<void> mOpen;
};

// The names of an archive's entries as Python's zipfile reads them through code page 932.
std::vector<std::string> ArchiveNames(const std::string& zipPath);
// The names in a folder, sorted (hidden ones included).
std::vector<std::string> FolderNames(const std::string& folder);
