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
