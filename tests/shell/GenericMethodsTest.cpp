/*
 * Checks modal alerts, quit requests, revealing items in the file manager and window button flags.
 * An alert blocks until it is answered, so a test first arms a helper that will inspect the box
 * and click its button, then shows the alert, and reads what was recorded once the call returns.
 * Handlers installed for quitting and revealing record what is requested; they outlive a single
 * call and are removed after use.
 */
#include "shell/GenericMethods.h"

#include "QtTestApp.h"
#include "shell/LocalizedLookup.h"
#include "shell/QuitRequest.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct SeenAlert {
    bool shown = false;
    QStringList buttons;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
};

// Reads the real message box once it is on screen and presses its button with the mouse.
void AnswerNextAlert(SeenAlert& seen) {
    // Must be armed before the alert is shown, since showing it blocks. seen is held by reference
    // and has to live until the box has been answered.
    WhenShown(ActiveModal, [&seen](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        seen.shown = true;
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
        }
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.icon = box->icon();
        seen.parent = box->parentWidget();
        seen.modality = box->windowModality();
        // The click ends the alert, so everything is read from the box before it.
        QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
    });
}

class GenericMethodsTest : public ::testing::Test {
protected:
    // Noting whether a modal widget is active at the moment of quitting lets a test tell a quit
    // after the alert from one inside it.
    void SetUp() override {
        QuitRequest::SetHandler([this] {
            ++mQuits;
            mModalOpenAtQuit = QApplication::activeModalWidget() != nullptr;
        });
    }
    void TearDown() override {
        QuitRequest::SetHandler({});
        GenericMethods::SetRevealHandler({});
        LocalizedLookup::SetLanguage("");
    }
    int mQuits = 0;
    // Starts true, so a false value shows that the handler ran with no modal widget open.
    bool mModalOpenAtQuit = true;
};

TEST_F(GenericMethodsTest, OKAlertShowsOneOKButtonAndReturns) {
    SeenAlert seen;
    AnswerNextAlert(seen);
    GenericMethods::ShowAlertModalOK("A zip file can not be saved.", "Second line", nullptr);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.text, "A zip file can not be saved.");
    EXPECT_EQ(seen.informative, "Second line");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.parent, nullptr);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(mQuits, 0);
}

TEST_F(GenericMethodsTest, OKAlertWithAWindowIsModalToIt) {
    QMainWindow window;
    window.show();
    SeenAlert seen;
    AnswerNextAlert(seen);
    GenericMethods::ShowAlertModalOK("m", "e", &window);
    EXPECT_EQ(seen.parent, &window);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
}

TEST_F(GenericMethodsTest, QuitAlertQuitsAfterItsOnlyButton) {
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        LocalizedLookup::SetLanguage(language);
        mQuits = 0;
        SeenAlert seen;
        AnswerNextAlert(seen);
        GenericMethods::ShowAlertModalQuit("There were no items to compress.",
                                           "Alias files are not eligible.", nullptr);
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.buttons, QStringList{std::string(language) == "ja" ? "終了" : "Quit"});
        EXPECT_EQ(seen.text, "There were no items to compress.");
        EXPECT_EQ(seen.informative, "Alias files are not eligible.");
        EXPECT_EQ(mQuits, 1);
        EXPECT_FALSE(mModalOpenAtQuit);
    }
}

TEST_F(GenericMethodsTest, ShowInFinderRevealsOnlyExistingItems) {
    TempDir temp;
    // The name holds a space and shell characters, so the comparison at the end fails if the path
    // is split, quoted or expanded on the way.
    WriteFile(temp / "a b;$(x).txt", "x");
    std::vector<QString> revealed;
    GenericMethods::SetRevealHandler([&](const QString& path) { revealed.push_back(path); });

    GenericMethods::ShowInFinder(nullptr);
    GenericMethods::ShowInFinder(FolderItem::Make(temp / "gone.txt"));
    EXPECT_TRUE(revealed.empty());
    GenericMethods::ShowInFinder(FolderItem::Make(temp / "a b;$(x).txt"));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], QString::fromStdString(temp / "a b;$(x).txt"));
}

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name through the meta-object system, so it must stay a slot and keep the name
    // given to setUrlHandler.
    void Open(const QUrl& url) { urls << url; }
};

TEST_F(GenericMethodsTest, WithoutFileManagerServiceTheFolderIsOpened) {
    if (QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "a session bus is running here; the fallback is not reached";
    }
    TempDir temp;
    WriteFile(temp / "file.txt", "x");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    GenericMethods::RevealInFileManager(QString::fromStdString(temp / "file.txt"));
    // Undone before catcher is destroyed, as the registration still points to it.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    // The temporary folder is expected, not the file in it.
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(temp.Path().string())));
}

TEST_F(GenericMethodsTest, HideWindowButtonKeepsOnlyTheTitle) {
    QMainWindow window;
    window.show();
    GenericMethods::HideWindowButton(&window);
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Changing the window flags of a visible widget hides it in Qt, so the window has to be shown
    // again.
    EXPECT_TRUE(window.isVisible());
}

TEST(QuitRequestTest, RequestsDuringAQuitAreIgnored) {
    int calls = 0;
    QuitRequest::SetHandler([&] {
        ++calls;
        // Without a guard this call would enter the handler again without end.
        QuitRequest::Request(); // a window closed by the quit reports back
    });
    QuitRequest::Request();
    QuitRequest::Request();
    QuitRequest::SetHandler({});
    // One call for each outer request: the nested ones are dropped, and the second outer request
    // counts because the first quit is over.
    EXPECT_EQ(calls, 2);
}

} // namespace

#include "GenericMethodsTest.moc"
