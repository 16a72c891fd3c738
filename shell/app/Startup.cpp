#include "shell/app/Startup.h"

#include "job/Zip.h"
#include "resources/Resources.h"
#include "shell/MainMenuBar.h"
#include "shell/app/App.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>

namespace {

// Qt cannot carry an exception through its event loop: one that escapes a handler ends
// the program here, with the reason on standard error, instead of being lost.
class BrisvaneApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "brisvane: unexpected error: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "brisvane: unexpected error\n");
        }
        QCoreApplication::exit(1);
        return false;
    }
};

// For tests of the whole program without a window manager:
// BRISVANE_TEST_CLOSE_WINDOWS_MS=n closes the windows on screen every n ms, as a window
// manager's close button would, and names each on standard error.
void InstallWindowCloser() {
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("BRISVANE_TEST_CLOSE_WINDOWS_MS", &ok);
    if (!ok || interval <= 0) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isWindow()) {
                std::fprintf(stderr, "closing window: %s\n", window->windowTitle().toUtf8().constData());
                window->close();
            }
        }
    });
    timer->start(interval);
}

} // namespace

namespace Startup {

int Main(int argc, char** argv) {
    BrisvaneApplication application(argc, argv);
    // Also the title of the alerts and Qt's own dialogs.
    QCoreApplication::setApplicationName(QString::fromLatin1(App::DisplayName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(App::ShortVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("brisvane"));
    BrisvaneResources::InitResources();
    QApplication::setWindowIcon(App::ProgramIcon());
    App::InstallQtTranslations();

    App& app = App::Instance();
    MainMenuBar::Instance();
    app.Open();
    app.DeliverDocuments(QCoreApplication::arguments());
    InstallWindowCloser();

    const int status = application.exec();
    Zip::Shutdown();
    return status;
}

} // namespace Startup
