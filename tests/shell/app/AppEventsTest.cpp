// The application object's events: opened documents forming one batch, the command line
// as opened documents, the About item, and the artwork.

#include "AppTestSupport.h"
#include "WholeProgramSupport.h"
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadName.h"
#include "checks/windows/myListBox.h"
#include "platform/AppleDouble.h"
#include "shell/Localized.h"
#include "shell/LocalizedLookup.h"
#include "shell/app/Artwork.h"
#include "shell/app/FileTypes.h"
#include "shell/app/Startup.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSvgRenderer>
#include <QTranslator>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Writes a file whose AppleDouble companion marks it as an alias. The Finder flags are themselves
// part of the 32 bytes of Finder info, so they are set after those bytes. A failed ASSERT leaves
// this function but not the test that called it.
void MakeAlias(const std::string& path) {
    WriteFile(path, "alias record");
    AppleDouble companion;
    std::string info(32, '\0');
    info.replace(0, 4, "alis");
    companion.SetFinderInfo(info);
    companion.SetFinderFlags(AppleDouble::kIsAlias);
    int error = 0;
    ASSERT_TRUE(AppleDouble::Save(AppleDouble::CompanionPath(path), companion, error)) << error;
}

TEST_F(AppTest, OpenedDocumentsFormOneBatchThatBecomesAnArchive) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    WriteFile(tmp / "b.txt", "b");
    WriteFile(tmp / "日本語.txt", "c");
    for (const char* name : {"a.txt", "b.txt", "日本語.txt"}) {
        app.OpenDocument(FolderItem::Make(tmp / name));
        // The timer fires from the event loop, which this test enters in WaitForBatchEnd and not
        // between the documents; that is why all three can still be counted in Zip::items after
        // the loop.
        EXPECT_TRUE(app.DropTimer->isActive());
    }
    EXPECT_EQ(Zip::items.size(), 3u);
    // The timer is known to be running here, so the wait needs no other sign that the batch was
    // taken.
    ASSERT_TRUE(WaitForBatchEnd());
    EXPECT_EQ(quits, 1) << "no window is left: the program quits";
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Archive.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"日本語.txt", "c"}});
}

TEST_F(AppTest, OpenedDocumentsAreIgnoredOnceTheDropWindowWasUsedOrWhileABatchRuns) {
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    for (const bool usedDropWindow : {true, false}) {
        app.UsedDropWindow = usedDropWindow;
        // Exactly one of the two flags is set in each round, which shows that either is enough by
        // itself to have the document ignored.
        app.IsProcessed = !usedDropWindow;
        app.OpenDocument(FolderItem::Make(tmp / "a.txt"));
        EXPECT_TRUE(Zip::items.empty());
        EXPECT_FALSE(app.DropTimer->isActive());
    }
}

TEST_F(AppTest, AnAliasIsSkippedButTheTimerRestarts) {
    TempDir tmp;
    MakeAlias(tmp / "alias");
    app.OpenDocument(FolderItem::Make(tmp / "alias"));
    EXPECT_TRUE(Zip::items.empty());
    // With the timer running and no items, the batch is judged empty, which gives the alert and
    // one quit request instead of silence.
    EXPECT_TRUE(app.DropTimer->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, kHangGuardMs));
    EXPECT_EQ(alerts[0], "There were no items to compress.|Alias files are not eligible.");
    EXPECT_EQ(quits, 1);
}

// The command line gives all its items at once: its batch is judged as soon as the last
// has arrived, not a quiet period later (here a period no hang guard would outlast).
TEST_F(AppTest, CommandLineBatchIsJudgedOnceItsLastItemHasArrived) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    WriteFile(tmp / "b.txt", "b");
    // The largest int is 2147483647 ms, almost 25 days, so a batch that waited for the quiet
    // period would run into the hang guard.
    app.DropTimer->setInterval(std::numeric_limits<int>::max());
    app.DeliverDocuments({"brisvane", "--", tmp / "a.txt", tmp / "b.txt"});
    // The timer is not known to be running when this wait begins. Without the check for the
    // archive, the wait could end at once, before the batch was taken.
    ASSERT_TRUE(WaitForBatchEnd([&] { return fs::exists(tmp / "Archive.zip"); }));
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Archive.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
}

TEST_F(AppTest, CommandLineArgumentsAreTheOpenedDocuments) {
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    WriteFile(tmp / "-b.txt", "b");
    const std::string dir = tmp.Path().string();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir));
    // Seven words give five entries: the program's name and the first -- yield none, while
    // missing.txt keeps its place as nullptr, so that the caller can tell that something was named
    // and not found.
    const std::vector<FolderItemPtr> documents = App::DocumentsFromArguments(
        {"brisvane", "a.txt", "file://" + dir + "/a.txt", "missing.txt", "--", "-b.txt", "--"});
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // since a failed one returns from the test and would leave later tests in a deleted folder.
    QDir::setCurrent(previous);
    ASSERT_EQ(documents.size(), 5u);
    EXPECT_EQ(documents[0]->NativePath(), tmp / "a.txt") << "relative paths are made absolute";
    EXPECT_EQ(documents[1]->NativePath(), tmp / "a.txt");
    EXPECT_EQ(documents[2], nullptr) << "names nothing";
    EXPECT_EQ(documents[3]->NativePath(), tmp / "-b.txt");
    EXPECT_EQ(documents[4], nullptr) << "only the first -- ends the options";
    EXPECT_TRUE(App::DocumentsFromArguments({"brisvane"}).empty());
}

// A name that is not UTF-8 (Latin-1 bytes from an old disk or a share) names its own file
// however it is given, never the file U+FFFD in its place would name, and the checks report
// it as they report it inside a folder.
TEST_F(AppTest, NameThatIsNotUtf8IsTheFileItNamesAndIsReported) {
    TempDir tmp;
    // The byte E9 is é in Latin-1, but followed by a full stop it is not valid UTF-8.
    const std::string name = "caf\xe9.txt";
    WriteFile(tmp / name, "latin-1");
    // EF BF BD is U+FFFD in UTF-8. A name converted to text and back would turn into this one, so
    // the file exists to make such a mistake find the wrong file instead of none.
    WriteFile(tmp / "caf\xef\xbf\xbd.txt", "another file");
    const std::string dir = tmp.Path().string();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir));
    // The same file four times: relative, absolute, as a URL with the byte escaped as %E9, and as
    // a URL with the raw byte.
    const std::vector<FolderItemPtr> documents = App::DocumentsFromArguments(
        {"brisvane", name, tmp / name, "file://" + dir + "/caf%E9.txt", "file://" + dir + "/" + name});
    QDir::setCurrent(previous);
    ASSERT_EQ(documents.size(), 4u);
    for (const FolderItemPtr& document : documents) {
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->NativePath(), tmp / name);
    }
    app.OpenDocument(documents[0]);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown<WinBadName>() != nullptr; }, kHangGuardMs));
    const myListBox* rows = Shown<WinBadName>()->ListBox1();
    ASSERT_EQ(rows->topLevelItemCount(), 1);
    // The row shows U+FFFD for the byte that cannot be decoded; the names on disk, compared next,
    // still have their own bytes.
    EXPECT_EQ(rows->topLevelItem(0)->text(0), QString::fromUtf8("caf\uFFFD.txt"));
    EXPECT_EQ(FolderNames(tmp.Path()), (std::vector<std::string>{name, "caf\xef\xbf\xbd.txt"}));
}

// Qt never sees an item: after "--" everything is one, before it whatever names an
// existing file or folder, so a file named like a Qt option is archived.
TEST(StartupTest, CommandLineIsSplitBeforeQtSeesIt) {
    TempDir tmp;
    WriteFile(tmp / "-reverse", "a file");
    WriteFile(tmp / "caf\xe9", "a name that is not UTF-8");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(tmp.Path().string()));
    // The first two arguments name files written above and become items, while -style and fusion
    // name nothing here and go to Qt. The first -- is dropped; -platform and the second -- come
    // after it and are items.
    std::vector<std::string> words = {"brisvane",  "-reverse", "caf\xe9",   "-style", "fusion",
                                      "file:///x", "--",       "-platform", "--"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        // These pointers lead into the strings of words, which must neither change nor go away
        // while argv is in use.
        argv.push_back(word.data());
    }
    const Startup::CommandLine line = Startup::SplitCommandLine(static_cast<int>(argv.size()), argv.data());
    QDir::setCurrent(previous);
    std::vector<std::string> forQt;
    for (const char* argument : line.forQt) {
        // Copied into strings so that the comparison is of the texts and not of pointers.
        forQt.emplace_back(argument);
    }
    EXPECT_EQ(forQt, (std::vector<std::string>{"brisvane", "-style", "fusion"}));
    EXPECT_EQ(line.items, (std::vector<std::string>{"-reverse", "caf\xe9", "file:///x", "-platform", "--"}));
}

TEST_F(AppTest, AboutItemNamesTheProgramInTheUsersLanguage) {
    QAction* about = App::AppAboutItem();
    ASSERT_NE(about, nullptr);
    LocalizedLookup::SetLanguage("ja");
    app.setMenuLocalText();
    EXPECT_EQ(about->text(), QStringLiteral("Brisvane について"));
    LocalizedLookup::SetLanguage("en");
    app.setMenuLocalText();
    EXPECT_EQ(about->text(), QStringLiteral("About Brisvane"));
    // Neither Reset nor TearDown touches the language, so a test that changes it has to set it
    // again at its end.
    LocalizedLookup::SetLanguage("");
}

TEST_F(AppTest, AboutBoxShowsNameVersionAndIconInTheUsersLanguage) {
    const QIcon previousIcon = QApplication::windowIcon();
    QApplication::setWindowIcon(App::ProgramIcon());
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        LocalizedLookup::SetLanguage(language);
        QString title;
        QString shown;
        bool hasIcon = false;
        // The handler writes to the locals of this round by reference, so it has to run before the
        // round ends, while AppAbout is showing the box.
        WhenShown(ActiveModal, [&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box)) {
                title = message->windowTitle();
                shown = message->text();
                hasIcon = !message->iconPixmap().isNull();
            }
            // Outside the if, so that a dialog of another class is closed as well and cannot keep
            // AppAbout waiting.
            box->close();
        });
        EXPECT_TRUE(app.AppAbout());
        EXPECT_EQ(title, App::AboutText());
        EXPECT_TRUE(shown.startsWith("Brisvane 1.4.1")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(Localized::kAboutNotice.Q())) << shown.toStdString();
        EXPECT_TRUE(hasIcon);
    }
    LocalizedLookup::SetLanguage("");
    QApplication::setWindowIcon(previousIcon);
}

TEST_F(AppTest, ProgramIconIsTheArtworkWithoutAnInstalledTheme) {
    const QIcon icon = App::ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    // At a scale of 1, so that a scaled screen (QT_SCALE_FACTOR, QT_FONT_DPI) does not
    // change the size in pixels.
    EXPECT_EQ(icon.pixmap(QSize(64, 64), 1.0).size(), QSize(64, 64)) << "scalable";
}

TEST_F(AppTest, QtsOwnTextsFollowTheProgramsLanguage) {
    LocalizedLookup::SetLanguage("en");
    EXPECT_FALSE(App::InstallQtTranslations()) << "English needs none";
    LocalizedLookup::SetLanguage("ja");
    const QString english = QStringLiteral("Look in:");
    if (!App::InstallQtTranslations()) {
        // GTEST_SKIP returns from the test at once, so the language has to be set before it.
        LocalizedLookup::SetLanguage("");
        GTEST_SKIP() << "Qt's Japanese translations (qt6-translations-l10n) are not installed";
    }
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), english);
    // The translators are children of the application object and would go on translating in later
    // tests. findChildren returns a list of its own, so deleting them inside the loop does not
    // disturb it.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
    LocalizedLookup::SetLanguage("");
}

TEST_F(AppTest, OpenedFileWithA5CNameIsReportedAsADroppedOneWouldBe) {
    TempDir tmp;
    // In Shift_JIS the second byte of both ソ (83 5C) and 表 (95 5C) is 5C, the backslash. The
    // folder's name has one too, so what keeps it out of the list is that it is a folder.
    WriteFile(tmp / "ソフト表.txt", "x");
    fs::create_directories(tmp / "表");
    app.OpenDocument(FolderItem::Make(tmp / "ソフト表.txt"));
    app.OpenDocument(FolderItem::Make(tmp / "表"));
    ASSERT_EQ(NameCheck::Bad5CNameItems.size(), 1u) << "a folder's name is not tested";
    EXPECT_EQ(NameCheck::Bad5CNameItems[0]->Name(), "ソフト表.txt");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown<Win5CName>() != nullptr; }, kHangGuardMs));
    EXPECT_FALSE(fs::exists(tmp / "Archive.zip"));
}

TEST(Artwork, FailedLoadIsTriedAgainAndALoadedPictureKept) {
    Artwork::SetSources("/nonexistent/IconLarge.svg", "/nonexistent/IconLargeDark.svg");
    EXPECT_EQ(Artwork::IconLarge(), nullptr);
    EXPECT_EQ(Artwork::IconLargeDark(), nullptr);
    Artwork::SetSources({}, {});
    // Loading succeeds after the two null results above, so a failure is not remembered. Holding
    // the pointer keeps the first picture alive, so an equal pointer in the next call means the
    // same object and not a reused address.
    const std::shared_ptr<QSvgRenderer> light = Artwork::IconLarge();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(Artwork::IconLarge(), light);
    EXPECT_NE(Artwork::IconLargeDark(), nullptr);
}

TEST(FileTypes, DropWindowAcceptsTheNamesOfItsGroupJoined) {
    std::string joined;
    for (const FileType& type : FileTypeGroup1::List) {
        // The separator goes before each name except the first, as in A;B;C. A type added to List
        // but not to All, or in another order, makes the comparison fail.
        joined.append(joined.empty() ? "" : ";").append(type.Name);
    }
    EXPECT_EQ(joined, FileTypeGroup1::All);
    EXPECT_EQ(UIFileTypes::List.size(), 3u);
    EXPECT_EQ(UIFileTypes::ApplicationZip.Extensions, ".zip");
}

} // namespace
