// Opens one report window (or the alerts) with sample rows, to look at them:
//   report_windows_demo name|5c|font|ok|quit
// The language follows LANGUAGE / LANG as in the program. Quit ends the demo.

#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadFont.h"
#include "checks/windows/WinBadName.h"
#include "shell/GenericMethods.h"
#include "shell/Localized.h"
#include "shell/QuitRequest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

// Writes a sample file and returns the item for it. encodeName turns the QString into the bytes
// the file system uses, which matters for the Japanese and emoji names.
FolderItemPtr MakeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content = "x") {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
    return FolderItem::Make(QFile::encodeName(dir.filePath(name)).toStdString());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("name");
    // Declared in main so that the sample files last as long as the event loop; the folder is
    // removed when main returns.
    QTemporaryDir dir;
    // Set before a window or alert can appear, so that their Quit has something to call.
    QuitRequest::SetHandler([] { QCoreApplication::quit(); });

    std::vector<FolderItemPtr> items;
    ReportWindow* window = nullptr;
    if (which == QLatin1String("name")) {
        items = {MakeFile(dir, QStringLiteral("Quarterly report: Q3?.xlsx")),
                 MakeFile(dir, QStringLiteral("photo10 <edited>.jpg")),
                 MakeFile(dir, QStringLiteral("photo9|.jpg")),
                 MakeFile(dir, QStringLiteral("memo \U0001F600 draft.txt")),
                 MakeFile(dir, QStringLiteral("見積書*最終版.pdf"))};
        // A folder among the files, with quotation marks as its forbidden characters.
        QDir(dir.path()).mkdir(QStringLiteral("Folder \"old\""));
        items.push_back(FolderItem::Make(
            QFile::encodeName(dir.filePath(QStringLiteral("Folder \"old\""))).toStdString()));
        window = &WinBadName::Instance();
    } else if (which == QLatin1String("5c")) {
        // The names contain 表, ソ or 能, whose second Shift-JIS byte is 0x5C; the second name has
        // both ソ and 能.
        items = {MakeFile(dir, QStringLiteral("表示一覧.txt")),
                 MakeFile(dir, QStringLiteral("ソフト機能説明.pdf")),
                 MakeFile(dir, QStringLiteral("予定表2024.xlsx"))};
        window = &Win5CName::Instance();
    } else if (which == QLatin1String("font")) {
        items = {MakeFile(dir, QStringLiteral("Garamond.pfa"), "%!PS-AdobeFont-1.0: Garamond 001.000\n"),
                 MakeFile(dir, QStringLiteral("Helvetica Neue.pfa"), "%!FontType1-1.0: Helvetica\n"),
                 MakeFile(dir, QStringLiteral("Optima.pfb"),
                          QByteArray("\x80\x01\x10\x00\x00\x00%!FontType1-1.0: Optima\n", 33))};
        window = &WinBadFont::Instance();
    } else if (which == QLatin1String("ok")) {
        // Delayed until app.exec() is running, because a quit() called before the event loop
        // starts has no effect.
        QTimer::singleShot(
            0, [] { GenericMethods::ShowAlertModalOK(Localized::kMsg_ChooseFolder(), "", nullptr); });
        return app.exec();
    } else if (which == QLatin1String("quit")) {
        // Waits for the event loop for the same reason as the OK alert; here it matters most,
        // since this alert is there to quit.
        QTimer::singleShot(0, [] {
            GenericMethods::ShowAlertModalQuit(Localized::Alert_1(), Localized::Alert_1_B(), nullptr);
        });
        return app.exec();
    } else {
        // The alert branches and this one return by themselves, so window is set whenever the code
        // below is reached.
        std::fprintf(stderr, "usage: report_windows_demo name|5c|font|ok|quit\n");
        return 2;
    }
    window->Fill(items);
    window->ShowReport();
    return app.exec();
}
