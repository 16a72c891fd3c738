#pragma once

// The application's test harness: the application object opened once for the program,
// and each test starting from an idle application with a short batch timer, a recorder
// for quit requests and alerts, and no windows left over.

#include "checks/NameCheck.h"
#include "job/Zip.h"
#include "shell/GenericMethods.h"
#include "shell/Preferences.h"
#include "shell/QtTestApp.h"
#include "shell/QuitRequest.h"
#include "shell/app/App.h"
#include "shell/app/DropWindow.h"
#include "shell/app/MultipleDropTimer.h"

#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class AppTest : public ::testing::Test {
protected:
    App& app = App::Instance();
    int quits = 0;
    std::vector<std::string> alerts; // text|informative text

    void SetUp() override {
        app.Open();
        QuitRequest::SetHandler([this] { ++quits; });
        GenericMethods::SetAlertPresenter([this](QMessageBox& box) {
            alerts.push_back(box.text().toStdString() + "|" + box.informativeText().toStdString());
        });
        Reset();
        app.DropTimer->setInterval(10);
        Preferences::pAutoClose = true;
        Preferences::pWinLeft = -1;
        Preferences::pWinTop = -1;
    }

    void TearDown() override {
        // A batch still waiting for its timer must not be judged while the windows close,
        // nor start a job in the next test.
        app.DropTimer->stop();
        Zip::Shutdown();
        if (QTimer* start = Zip::t()) {
            start->stop();
        }
        CloseAllWindows();
        // Quit requests queued by closing windows reach this test's recorder, not the next.
        QCoreApplication::processEvents();
        if (QTimer* start = Zip::t()) {
            start->stop();
        }
        Reset();
        app.DropTimer->setInterval(MultipleDropTimer::kPeriod);
        QuitRequest::SetHandler(nullptr);
        GenericMethods::SetAlertPresenter(nullptr);
    }

    // Waits until the batch timer has fired and whatever it started (a report, an alert, the
    // job) has ended. A job can start and end between two looks, so the start is not
    // watched: the batch timer must already run, or reached must tell, through something
    // that only moves forward (an archive on disk), that the batch was taken.
    bool WaitForBatchEnd(const std::function<bool()>& reached = {}) {
        return QTest::qWaitFor(
            [&] {
                return (!reached || reached()) && !app.DropTimer->isActive() && !app.IsProcessed &&
                       !Zip::JobRunning();
            },
            kHangGuardMs);
    }

    void Reset() {
        app.DropTimer->stop();
        app.IsProcessed = false;
        app.UsedDropWindow = false;
        Zip::items.clear();
        NameCheck::BadNameItems.clear();
        NameCheck::BadFiles.clear();
        NameCheck::Bad5CNameItems.clear();
    }

    static void CloseAllWindows() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                window->close();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The visible top-level window of that class, or nullptr.
    template <typename Window> static Window* Shown() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<Window*>(window); found != nullptr && found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }
};
