#pragma once

// One QApplication for a whole test program, on the offscreen platform unless one is
// named, with the config home in a temporary folder so that no test touches the user's
// settings. Include this header in any test source of a program that needs widgets.

#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // The texts the tests expect are the English ones unless a test chooses a language,
        // whatever locale the tests are run in; the programs a test starts inherit this.
        qunsetenv("LANGUAGE");
        qputenv("LC_ALL", "C.UTF-8");
        mConfigHome = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", mConfigHome->Path().string().c_str());
        mApp = std::make_unique<QApplication>(mArgc, mArgv);
    }
    void TearDown() override {
        mApp.reset();
        mConfigHome.reset();
    }

private:
    char mName[16] = "brisvane_tests";
    char* mArgv[2] = {mName, nullptr};
    int mArgc = 1;
    std::unique_ptr<TempDir> mConfigHome;
    std::unique_ptr<QApplication> mApp;
};

// gtest owns registered environments.
inline ::testing::Environment* const gQtTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name), mHad(qEnvironmentVariableIsSet(name)) {
        mOld = qgetenv(name);
        if (value != nullptr) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (mHad) {
            qputenv(mName, mOld);
        } else {
            qunsetenv(mName);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* mName;
    bool mHad;
    QByteArray mOld;
};

// Runs act on the widget that find returns as soon as there is one, from the event loop:
// modal dialogs and pop-up menus block the caller until they are answered, so the answer
// has to be queued before the call that shows them. Gives up after timeoutMs. The timer
// returned may be deleted to stop waiting early.
inline QTimer* WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act,
                         int timeoutMs = kHangGuardMs) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (QWidget* widget = find()) {
            timer->stop();
            timer->deleteLater();
            act(widget);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return timer;
}

inline QWidget* ActiveModal() { return QApplication::activeModalWidget(); }
