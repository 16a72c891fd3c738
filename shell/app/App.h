#pragma once

// The application object: start-up events, the batch flags shared by the drop window, the
// batch timer and the archive job, and the one quit path. One instance per process,
// reached through App::Instance(). Main thread only.
//
// Open-document events are the command-line arguments after Qt's own options: each one
// arrives as one OpenDocument. A start without arguments is a NewDocument, which shows the
// drop window.

#include "platform/FolderItem.h"

#include <QFont>
#include <QIcon>
#include <QObject>
#include <memory>
#include <string>
#include <vector>

class AppJobHost;
class MultipleDropTimer;
class QAction;

class App : public QObject {
    Q_OBJECT
public:
    static App& Instance();

    App();
    ~App() override;

    // The version record.
    static constexpr int MajorVersion = 1;
    static constexpr int MinorVersion = 4;
    static constexpr int BugVersion = 1;
    static constexpr int NonReleaseVersion = 57;
    static constexpr int StageCode = 0;
    static constexpr const char* ShortVersion = "1.4.1";
    static constexpr const char* LongVersion =
        "Checks names and fonts for Windows, then writes a ZIP archive with Shift-JIS names.";
    static constexpr const char* PackageInfo = "";
    // The name a person reads in menus, titles and the About panel.
    static constexpr const char* DisplayName = "Brisvane";

    // The program's icon: the icon theme's "brisvane" when installed, else the artwork.
    static QIcon ProgramIcon();
    // Qt's own texts (standard buttons, the folder chooser) in the language of the
    // program's table; true when a translation was installed.
    static bool InstallQtTranslations();
    // "About Brisvane", or "Brisvane について" in Japanese.
    static QString AboutText();

    // Fires once after the last item of a batch has arrived; made by Open, never replaced.
    std::unique_ptr<MultipleDropTimer> DropTimer;
    // The system font, for the name field of the name reports.
    QFont myFont;
    // A batch is being judged or archived: new items are ignored.
    bool IsProcessed = false;
    // The drop window has been opened: opened documents are ignored from then on.
    bool UsedDropWindow = false;

    // Events.
    void Open();
    void NewDocument();
    // item null: an argument that names nothing; the batch timer restarts all the same.
    void OpenDocument(const FolderItemPtr& item);
    void Close();
    // The About item: the About box with the version; true (handled).
    bool AppAbout();
    void setMenuLocalText();

    // Start-up's last step: queues NewDocument, or one OpenDocument per argument, to run
    // inside the event loop after Open. arguments as the process got them (program name
    // first), in bytes: a name need not be UTF-8.
    void DeliverDocuments(const std::vector<std::string>& arguments);
    // The items the arguments name: "--" ends the options and is skipped, file:// URLs are
    // taken as their local paths, relative paths are made absolute (links are not
    // resolved). An argument that names nothing gives null and a line on standard error.
    static std::vector<FolderItemPtr> DocumentsFromArguments(const std::vector<std::string>& arguments);

    // Whether item is already in the batch (Zip::items): the same entry of the same folder,
    // however its path is spelt (BatchIndex). As cheap for the last item of a large batch
    // as for the first.
    static bool InBatch(const FolderItemPtr& item);

    // The one quit path (QuitRequest's handler): while an archive job runs it is cancelled
    // and the quit follows when it has ended; otherwise the event loop ends, and Close
    // saves the preferences.
    void Quit();
    // The application's own rule: it quits when no window is left open.
    void QuitIfNoWindowLeft();

    // "AppAbout" in the menu bar.
    static QAction* AppAboutItem();

protected:
    // A quit event (a session that ends) while a job runs takes the one quit path, so the
    // job is cancelled and the quit follows its end.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<AppJobHost> mJobHost;
    bool mOpened = false;
};
