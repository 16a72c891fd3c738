#include "shell/app/App.h"

#include "checks/NameCheck.h"
#include "job/Zip.h"
#include "job/ZipJobHost.h"
#include "platform/Utf8.h"
#include "resources/Resources.h"
#include "shell/ExitStatus.h"
#include "shell/Localized.h"
#include "shell/LocalizedMenu.h"
#include "shell/MainMenuBar.h"
#include "shell/Preferences.h"
#include "shell/QuitRequest.h"
#include "shell/app/BatchIndex.h"
#include "shell/app/DropWindow.h"
#include "shell/app/LocalPath.h"
#include "shell/app/MultipleDropTimer.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cstdio>

// What the archive job sees of the application.
class AppJobHost : public ZipJobHost {
public:
    explicit AppJobHost(App& app) : mApp(app) {}

    bool UsedDropWindow() const override { return mApp.UsedDropWindow; }
    void SetIsProcessed(bool processed) override { mApp.IsProcessed = processed; }
    QWidget* DropWindow() override { return DropWindow::Existing(); }
    void ResetDropWindow() override {
        if (::DropWindow* window = DropWindow::Existing()) {
            window->BackToIdle();
        }
    }
    void NoWindowLeft() override { mApp.QuitIfNoWindowLeft(); }

private:
    App& mApp;
};

App& App::Instance() {
    static App* app = [] {
        // Owned by the Qt application so that it goes before QApplication does.
        auto* made = new App();
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *app;
}

App::App() = default;

App::~App() {
    if (mJobHost) {
        ZipJobHost::Install(nullptr);
    }
}

QAction* App::AppAboutItem() { return MainMenuBar::Instance().Child(QStringLiteral("AppAbout")); }

void App::Open() {
    if (mOpened) {
        return;
    }
    mOpened = true;
    // Quitting with the last window is this object's rule (QuitIfNoWindowLeft): Qt's own
    // would also count a passing alert or the folder chooser as the last window.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        application->setQuitOnLastWindowClosed(false);
    }
    mJobHost = std::make_unique<AppJobHost>(*this);
    ZipJobHost::Install(mJobHost.get());
    QuitRequest::SetHandler([this] { Quit(); });
    if (QAction* about = AppAboutItem()) {
        connect(about, &QAction::triggered, this, [this] { AppAbout(); });
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &App::Close);
    QCoreApplication::instance()->installEventFilter(this);

    DropTimer = std::make_unique<MultipleDropTimer>();
    setMenuLocalText();
    myFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    NameCheck::BadNameItems.clear();
    NameCheck::BadFiles.clear();
    NameCheck::Bad5CNameItems.clear();
    Preferences::Raed();
}

void App::NewDocument() { DropWindow::Instance().show(); }

void App::OpenDocument(const FolderItemPtr& item) {
    if (UsedDropWindow || IsProcessed) {
        return;
    }
    DropTimer->Mode(0);
    if (item && !item->Alias() && !InBatch(item)) {
        // "Open With" and the command line take the same checks as a drop on the window.
        if (!item->IsFolder() && NameCheck::Has5CCharacter(item->DisplayName())) {
            NameCheck::Bad5CNameItems.push_back(item);
        }
        Zip::items.push_back(item);
        NameCheck::All(item);
    }
    DropTimer->Mode(1);
}

void App::Close() { Preferences::Save(); }

bool App::InBatch(const FolderItemPtr& item) {
    static BatchIndex index;
    return index.Holds(Zip::items, item);
}

QString App::AboutText() {
    const QString name = QString::fromLatin1(DisplayName);
    if (LocalizedMenu::kLocal() != "ja") {
        return QStringLiteral("About ") + name;
    }
    return name + QStringLiteral(" について");
}

void App::setMenuLocalText() {
    if (QAction* about = AppAboutItem()) {
        about->setText(AboutText());
    }
}

bool App::AppAbout() {
    // The panel's icon is the application's window icon.
    QMessageBox::about(nullptr, AboutText(),
                       QStringLiteral("%1 %2\n\n%3")
                           .arg(QString::fromLatin1(DisplayName), QString::fromLatin1(ShortVersion),
                                Localized::kAboutNotice.Q()));
    return true;
}

QIcon App::ProgramIcon() {
    BrisvaneResources::InitResources();
    return QIcon::fromTheme(QStringLiteral("brisvane"),
                            QIcon(QString::fromLatin1(BrisvaneResources::kIconLarge)));
}

bool App::InstallQtTranslations() {
    // The language of the program's own table, so that Qt's texts never disagree with it.
    const QString language = QString::fromStdString(Localized::kLang());
    if (language == QLatin1String("en")) {
        return false;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qt_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::vector<FolderItemPtr> App::DocumentsFromArguments(const std::vector<std::string>& arguments) {
    std::vector<FolderItemPtr> documents;
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        FolderItemPtr item;
        if (const std::string path = LocalPath::FromArgument(argument); !path.empty()) {
            item = FolderItem::Make(path);
        }
        if (!item || !item->Exists()) {
            std::fprintf(stderr, "brisvane: %s: no such file or folder\n", Utf8::Repair(argument).c_str());
            ExitStatus::NoteMissingItem();
            item = nullptr;
        }
        documents.push_back(item);
    }
    return documents;
}

void App::DeliverDocuments(const std::vector<std::string>& arguments) {
    const std::vector<FolderItemPtr> documents = DocumentsFromArguments(arguments);
    if (documents.empty()) {
        QTimer::singleShot(0, this, [this] { NewDocument(); });
        return;
    }
    for (const FolderItemPtr& document : documents) {
        QTimer::singleShot(0, this, [this, document] { OpenDocument(document); });
    }
    // Queued behind the last item: nothing else can join this batch, so it need not wait
    // for a quiet period.
    QTimer::singleShot(0, this, [this] { DropTimer->FireIfArmed(); });
}

void App::Quit() {
    if (Zip::JobRunning()) {
        Zip::CancelJobAndQuit();
        // An error dialog of the job waits for an answer that the quit makes moot: it is
        // answered as its escape button does ("Stop").
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->close();
        }
        return;
    }
    QCoreApplication::quit();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && Zip::JobRunning()) {
        QuitRequest::Request();
        return true;
    }
    if (event->type() == QEvent::Show) {
        // The Quit shortcut works only in a window that shows the action: each window takes
        // it, the progress window, the report windows and the alerts among them, whether or
        // not the drop window with its menu bar is on screen. Popups would list it as an item.
        auto* widget = qobject_cast<QWidget*>(watched);
        QAction* quit = MainMenuBar::Instance().Child(QStringLiteral("FileQuit"));
        if (widget != nullptr && quit != nullptr &&
            (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog) &&
            !widget->actions().contains(quit)) {
            widget->addAction(quit);
        }
    }
    return QObject::eventFilter(watched, event);
}

void App::QuitIfNoWindowLeft() {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow() && !window->testAttribute(Qt::WA_DontShowOnScreen)) {
            return;
        }
    }
    QuitRequest::Request();
}
