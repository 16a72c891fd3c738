#include "shell/app/Startup.h"

#include "job/Zip.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "platform/FileDescriptor.h"
#include "resources/Resources.h"
#include "shell/ExitStatus.h"
#include "shell/MainMenuBar.h"
#include "shell/QuitRequest.h"
#include "shell/app/App.h"
#include "shell/app/AppLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Qt cannot carry an exception through its event loop: one that escapes a handler ends
// the program here, with the reason in the log, instead of being lost.
class BrisvaneApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            qCCritical(lcApp, "unexpected error: %s", error.what());
        } catch (...) {
            qCCritical(lcApp, "unexpected error of unknown type");
        }
        QCoreApplication::exit(1);
        return false;
    }
};

// Set by the progress gate (below) once the worker waits at it.
std::atomic<bool> gHeldAtGate{false};

// For tests of the whole program without a window manager:
// BRISVANE_TEST_CLOSE_WINDOWS_MS=n closes the windows on screen every n ms, as a window
// manager's close button would, and names each on standard error. With a progress gate it
// closes nothing before the worker waits at the gate, so the job is always half done then.
void InstallWindowCloser() {
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("BRISVANE_TEST_CLOSE_WINDOWS_MS", &ok);
    if (!ok || interval <= 0) {
        return;
    }
    const bool gated = !qEnvironmentVariableIsEmpty("BRISVANE_TEST_PROGRESS_GATE");
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [gated] {
        if (gated && !gHeldAtGate.load()) {
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isWindow()) {
                // Named once closed, so a test that reads this knows the close has happened.
                const QByteArray title = window->windowTitle().toUtf8();
                window->close();
                std::fprintf(stderr, "closing window: %s\n", title.constData());
            }
        }
    });
    timer->start(interval);
}

// For tests of the whole program: BRISVANE_TEST_ERROR_ANSWER=Ignore or Stop answers every
// error dialog of an archive job with that button (a fatal one has only "Stop") and names
// the error on standard error. BRISVANE_TEST_PROGRESS_GATE=FIFO holds the job's worker at
// its first progress report until the FIFO's writer has come and gone, so a test can act
// while a job is half done.
void InstallTestHooks() {
    const QString answer = qEnvironmentVariable("BRISVANE_TEST_ERROR_ANSWER");
    if (!answer.isEmpty()) {
        ZipProgressWin::SetErrorPresenter([answer](QMessageBox& box) {
            std::fprintf(stderr, "error dialog: %s\n", box.informativeText().toUtf8().constData());
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == answer) {
                    button->click();
                    return;
                }
            }
            if (QAbstractButton* escape = box.escapeButton()) {
                escape->click();
            }
        });
    }
    const QByteArray gate = qgetenv("BRISVANE_TEST_PROGRESS_GATE");
    if (!gate.isEmpty()) {
        auto passed = std::make_shared<std::atomic<bool>>(false);
        ZipThread::SetMicrosecondClock([path = gate.toStdString(), passed]() -> int64_t {
            if (!passed->exchange(true)) {
                const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                gHeldAtGate = fd.Valid();
                char buffer[64];
                while (fd.Valid() && ::read(fd.Get(), buffer, sizeof buffer) > 0) {
                }
            }
            const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        });
    }
}

// SIGTERM, SIGINT and SIGHUP end the program as quitting does: a running job is cancelled
// and leaves nothing, a dialog that waits for an answer is answered "Stop", and the exit
// status says which signal it was. The handler only writes the number into a pipe; the
// main thread reads it in its event loop.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// How long the program may take to end after a signal. A job's worker stuck in a system
// call (a file on a server that went away) would keep the program, and its temporary
// archive, for ever: past this the part is removed and the program ends without it.
constexpr auto kSignalGrace = std::chrono::seconds(5);

void WatchTheEnd(int number) {
    static std::once_flag armed;
    std::call_once(armed, [number] {
        std::thread([number] {
            std::this_thread::sleep_for(kSignalGrace);
            qCWarning(lcApp,
                      "ending without the archive job, which did not stop within %lld seconds of signal %d",
                      static_cast<long long>(kSignalGrace.count()), number);
            Zip::RemovePartNow();
            ::_exit(128 + number);
        }).detach();
    });
}

void InstallSignalHandlers() {
    // A file-size limit (ulimit -f) would end the program by SIGXFSZ in the middle of a
    // write, its temporary archive left behind; ignored, the write fails with EFBIG and the
    // job ends as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        int number = 0;
        while (::read(gSignalPipe[0], &byte, 1) == 1) {
            number = byte;
            ExitStatus::SetSignal(number);
        }
        if (number == 0) {
            return;
        }
        QuitRequest::Request();
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->close();
        }
        qCInfo(lcApp, "stopping on signal %d", number);
        WatchTheEnd(number);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &action, nullptr);
    }
}

bool NamesAnItem(const char* argument) {
    struct stat st {};
    return std::strncmp(argument, "file://", 7) == 0 || ::lstat(argument, &st) == 0;
}

// Whether a window can be shown at all: Qt would abort without a platform to show it on.
// A chosen platform (offscreen, xcb with its own display option) is taken as it is.
bool HasGraphicalSession() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The platforms Qt is to try, as "-platform" or QT_QPA_PLATFORM names them ("wayland;xcb");
// empty when neither does, and Qt picks an X or a Wayland display itself.
QByteArray ChosenPlatforms(const std::vector<char*>& forQt) {
    for (size_t i = 1; i + 1 < forQt.size() && forQt[i + 1] != nullptr; ++i) {
        if (std::strcmp(forQt[i], "-platform") == 0 || std::strcmp(forQt[i], "--platform") == 0) {
            return forQt[i + 1];
        }
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// The X display Qt's xcb platform connects to: the "-display" option's, else DISPLAY.
QByteArray XDisplay(const std::vector<char*>& forQt) {
    for (size_t i = 1; i + 1 < forQt.size() && forQt[i + 1] != nullptr; ++i) {
        if (std::strcmp(forQt[i], "-display") == 0 || std::strcmp(forQt[i], "--display") == 0) {
            return forQt[i + 1];
        }
    }
    return qgetenv("DISPLAY");
}

// A display that is named but does not answer (a closed X server, the DISPLAY of an ended
// ssh session, a compositor that has gone) makes Qt end the process with SIGABRT and a
// message about reinstalling. While the Qt application starts, this handler holds what Qt
// logs; when that start ends in a fatal message after an X or a Wayland display did not
// answer, the program ends instead with the status of a missing graphical session and a sentence
// that names the display. Any other start is left to Qt, and the held lines go on as
// they came.
class DisplayStart {
public:
    explicit DisplayStart(const std::vector<char*>& forQt) {
        const QByteArray platforms = ChosenPlatforms(forQt);
        bool tryX = platforms.isEmpty();
        bool tryWayland = platforms.isEmpty();
        bool other = false;
        for (const QByteArray& entry : platforms.split(';')) {
            const QByteArray name = entry.split(':').first().trimmed();
            if (name == "xcb") {
                tryX = true;
            } else if (name.startsWith("wayland")) {
                tryWayland = true;
            } else if (!name.isEmpty()) {
                other = true;
            }
        }
        if (other) {
            return;
        }
        const QByteArray x = XDisplay(forQt);
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        QByteArray sentence;
        if (tryX && !x.isEmpty()) {
            sentence = "the X display " + x;
        }
        if (tryWayland && !wayland.isEmpty()) {
            sentence += (sentence.isEmpty() ? "" : " nor ") + QByteArray("the Wayland display ") + wayland;
        }
        if (sentence.isEmpty()) {
            sentence = tryX ? "an X display (DISPLAY is not set)" : "a Wayland display";
        }
        sMessage = "brisvane: could not reach " + sentence + "; nothing was done\n";
        sCurrent = this;
        mPrevious = qInstallMessageHandler(&DisplayStart::Handle);
    }
    ~DisplayStart() {
        if (sCurrent != this) {
            return;
        }
        qInstallMessageHandler(mPrevious);
        sCurrent = nullptr;
        for (const Held& line : mHeld) {
            Pass(line.type, line.category.constData(), line.text);
        }
    }
    DisplayStart(const DisplayStart&) = delete;
    DisplayStart& operator=(const DisplayStart&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        DisplayStart* self = sCurrent;
        const std::lock_guard<std::mutex> lock(self->mMutex);
        if (type != QtFatalMsg) {
            // The xcb platform names its failed connection in its own category; the Wayland
            // one reports the display it could not create.
            self->mUnreachable = self->mUnreachable || qstrcmp(context.category, "qt.qpa.xcb") == 0 ||
                                 text.contains(QLatin1String("wl_display"));
            self->mHeld.push_back({type, context.category != nullptr ? context.category : "default", text});
            return;
        }
        if (self->mUnreachable) {
            std::fputs(sMessage.constData(), stderr);
            std::fflush(stderr);
            std::_Exit(ExitStatus::kNoDisplay);
        }
        // Not a display that failed to answer (a platform plugin that cannot load): Qt's
        // own words, and its end.
        for (const Held& line : self->mHeld) {
            self->Pass(line.type, line.category.constData(), line.text);
        }
        self->mHeld.clear();
        self->Pass(type, context.category, text);
    }

    void Pass(QtMsgType type, const char* category, const QString& text) const {
        const QMessageLogContext context(nullptr, 0, nullptr, category);
        if (type == QtFatalMsg && mPrevious == nullptr) {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
            std::abort();
        }
        if (mPrevious != nullptr) {
            mPrevious(type, context, text);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        }
    }

    static inline DisplayStart* sCurrent = nullptr;
    static inline QByteArray sMessage;
    QtMessageHandler mPrevious = nullptr;
    std::mutex mMutex;
    std::vector<Held> mHeld;
    bool mUnreachable = false;
};

constexpr const char* kUsage =
    "Usage: brisvane [ITEM...]\n"
    "Checks the names and fonts of the files and folders for Windows, then writes one ZIP\n"
    "archive with Shift-JIS names beside the first item. Without items it opens the drop window.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "  --             every argument after it is an item\n"
    "\n"
    "Exit status:\n"
    "  0  the archive was written with every item\n"
    "  1  no archive: an error, \"Stop\", names Windows would take for one, too many entries\n"
    "  2  no archive: the checks reported names or fonts, or there was nothing to compress\n"
    "  3  no archive: cancelled (Cancel, closing the progress window, quitting)\n"
    "  4  the archive was written without some items (\"Ignore\", or items that do not exist)\n"
    "  5  nothing was done: no graphical session\n"
    "  129, 130, 143  no archive: ended by SIGHUP, SIGINT or SIGTERM\n";

} // namespace

namespace Startup {

std::optional<int> AnswerWithoutWindow(const CommandLine& line) {
    bool platformChosen = false;
    for (size_t i = 1; i < line.forQt.size(); ++i) {
        const char* option = line.forQt[i];
        if (option == nullptr) {
            break;
        }
        platformChosen =
            platformChosen || std::strcmp(option, "-platform") == 0 || std::strcmp(option, "--platform") == 0;
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return ExitStatus::kWritten;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::printf("%s %s\n", "brisvane", App::ShortVersion);
            return ExitStatus::kWritten;
        }
    }
    if (!platformChosen && !HasGraphicalSession()) {
        std::fputs("brisvane: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        return ExitStatus::kNoDisplay;
    }
    return std::nullopt;
}

CommandLine SplitCommandLine(int argc, char** argv) {
    CommandLine line;
    if (argc > 0) {
        line.forQt.push_back(argv[0]);
    }
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
            optionsEnded = true;
        } else if (optionsEnded || NamesAnItem(argv[i])) {
            line.items.emplace_back(argv[i]);
        } else {
            line.forQt.push_back(argv[i]);
        }
    }
    return line;
}

int Main(int argc, char** argv) {
    // Qt takes options such as "-reverse" and "-style" out of the arguments it is given:
    // it is given none of the items, so a file of such a name is still archived.
    CommandLine line = SplitCommandLine(argc, argv);
    if (const std::optional<int> status = AnswerWithoutWindow(line)) {
        return *status;
    }
    int qtArgc = static_cast<int>(line.forQt.size());
    line.forQt.push_back(nullptr);
    auto start = std::make_unique<DisplayStart>(line.forQt);
    BrisvaneApplication application(qtArgc, line.forQt.data());
    start.reset();
    // Also the title of the alerts and Qt's own dialogs.
    QCoreApplication::setApplicationName(QString::fromLatin1(App::DisplayName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(App::ShortVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("brisvane"));
    BrisvaneResources::InitResources();
    QApplication::setWindowIcon(App::ProgramIcon());
    App::InstallQtTranslations();
    InstallSignalHandlers();

    App& app = App::Instance();
    MainMenuBar::Instance();
    app.Open();
    // What Qt left over (it takes its own options out of the arguments it was given)
    // names nothing it knows; the items follow the "--" that keeps their own names from
    // being read as options.
    std::vector<std::string> arguments(line.forQt.begin(), line.forQt.begin() + qtArgc);
    if (!line.items.empty()) {
        arguments.emplace_back("--");
        arguments.insert(arguments.end(), line.items.begin(), line.items.end());
    }
    app.DeliverDocuments(arguments);
    InstallWindowCloser();
    InstallTestHooks();

    const int status = application.exec();
    // A job still running here was cut short (the event loop was ended under it): no archive.
    if (Zip::JobRunning()) {
        ExitStatus::Set(ExitStatus::kCancelled);
    }
    Zip::Shutdown();
    return status != 0 ? status : ExitStatus::Get();
}

} // namespace Startup
