/*
 * Drives the three report windows through real Qt events and checks what the user would see: row
 * order, coloured name runs, layout, texts, menus and the ways to quit. Tests mostly make
 * temporary files, pass them to Fill, call ShowReport and then read the widgets. The fixture
 * replaces the quit and reveal handlers with recorders, so leaving a window or revealing a file
 * has no outside effect. Windows come from a shared Instance accessor, so they must be deleted
 * between tests. Width tests compare languages, once at the desktop's fonts and once in a child
 * process with fixed fonts.
 */
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadFont.h"
#include "checks/windows/WinBadName.h"
#include "shell/GenericMethods.h"
#include "shell/LocalizedLookup.h"
#include "shell/QtTestApp.h"
#include "shell/QuitRequest.h"

#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// One stretch of text in a single character format; a change of colour starts a new one.
struct Fragment {
    std::string text;
    QColor colour;
};

// The name field as the user sees it: runs of text with their colours.
std::vector<Fragment> Fragments(const QTextEdit* field) {
    std::vector<Fragment> fragments;
    // An empty document still has one block, but that block has no fragments, so the result is
    // then an empty vector.
    for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            fragments.push_back({fragment.text().toStdString(), fragment.charFormat().foreground().color()});
        }
    }
    return fragments;
}

// Reads the rows in their current order, so the result also shows how the list is sorted.
std::vector<std::string> RowTexts(const myListBox* list, int column = 0) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts.push_back(list->topLevelItem(i)->text(column).toStdString());
    }
    return texts;
}

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);

// Gives each test its own temporary folder, and undoes the static settings and the shared windows
// afterwards.
class ReportWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counting instead of quitting lets a test go on after Quit and try another way out.
        QuitRequest::SetHandler([this] { ++mQuits; });
        GenericMethods::SetRevealHandler(
            [this](const QString& path) { mRevealed.push_back(path.toStdString()); });
    }
    void TearDown() override {
        // Windows go first, while the handlers that capture this fixture are still set. An entry
        // whose window a test has already deleted is null by now, and deleting null does nothing.
        for (QWidget* window : mWindows) {
            delete window;
        }
        QuitRequest::SetHandler({});
        GenericMethods::SetRevealHandler({});
        // OpenedWidths changes this static setting, which would otherwise outlive the test.
        LocalizedLookup::SetLanguage("");
    }

    // Writes a real file and wraps it. The names hold characters such as * and ?, so the tests
    // need a file system that allows them.
    FolderItemPtr Fixture(const std::string& name, const std::string& content = "x") {
        WriteFile(mTemp / name, content);
        return FolderItem::Make(mTemp / name);
    }
    // Fetches the shared window and registers it for deletion in TearDown. Use this rather than
    // Instance alone, or the window stays open for the next test.
    template <typename W> W& Open() {
        W& window = W::Instance();
        mWindows.push_back(&window);
        return window;
    }

    TempDir mTemp;
    int mQuits = 0;
    std::vector<std::string> mRevealed;
    // QPointer turns null when its widget is destroyed, which keeps TearDown from deleting a
    // window twice.
    std::vector<QPointer<QWidget>> mWindows;
};

TEST_F(ReportWindowsTest, BadNameWindowListsInFinderOrderAndMarksTheSelectedName) {
    // Deliberately out of order: the expected list is Alpha, file9, file10, with 9 before 10
    // because digits compare as numbers.
    std::vector<FolderItemPtr> items{Fixture("file10 <b>.txt"), Fixture("file9?.txt"),
                                     Fixture("Alpha*\U0001F600.txt")};
    WinBadName& window = Open<WinBadName>();
    window.Fill(items);
    window.ShowReport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));

    // The result list itself is left in the order shown.
    EXPECT_EQ(items[0]->Name(), "Alpha*\U0001F600.txt");
    myListBox* list = window.ListBox1();
    EXPECT_EQ(RowTexts(list),
              (std::vector<std::string>{"Alpha*\U0001F600.txt", "file9?.txt", "file10 <b>.txt"}));
    for (int i = 0; i < 3; ++i) {
        // Holds because items itself has been sorted by now, so row i and items[i] are the same
        // entry.
        EXPECT_EQ(myListBox::RowItem(list->topLevelItem(i)), items[size_t(i)]);
        EXPECT_FALSE(list->topLevelItem(i)->icon(0).isNull());
    }
    EXPECT_EQ(list->ListIndex(), 0);

    const std::string mark(NameMarking::kMarkCharacter);
    // In "Alpha*\U0001F600.txt" the star and the emoji are neighbours, so they form one red run of
    // two marks. The emoji counts once although it takes two UTF-16 units.
    std::vector<Fragment> shown = Fragments(window.LabelName());
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Alpha");
    EXPECT_EQ(shown[0].colour, kBlack);
    EXPECT_EQ(shown[1].text, mark + mark);
    EXPECT_EQ(shown[1].colour, kRed);
    EXPECT_EQ(shown[2].text, ".txt");
    // Filling the field must leave neither a selection nor a cursor at the end of the name.
    EXPECT_FALSE(window.LabelName()->textCursor().hasSelection());
    EXPECT_EQ(window.LabelName()->textCursor().position(), 0);

    // Clicking another row rebuilds the field from that row.
    QTreeWidgetItem* third = list->topLevelItem(2);
    // Item views take mouse events on their viewport, and visualItemRect is in viewport
    // coordinates too.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(third).center());
    EXPECT_EQ(list->ListIndex(), 2);
    shown = Fragments(window.LabelName());
    // "file10 <b>.txt" splits into "file10 ", a mark, "b", a mark and ".txt". It also shows that
    // <b> is taken as plain text and not as HTML.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].text, "file10 ");
    EXPECT_EQ(shown[1].text, mark);
    EXPECT_EQ(shown[1].colour, kRed);
    EXPECT_EQ(shown[2].text, "b");
    EXPECT_EQ(shown[4].text, ".txt");

    // No selected row: an empty field.
    list->clearSelection();
    EXPECT_TRUE(window.LabelName()->document()->isEmpty());
}

TEST_F(ReportWindowsTest, FiveCWindowColoursTheCharactersAndKeepsThem) {
    std::vector<FolderItemPtr> items{Fixture("\u8868\u793A.txt"), Fixture("\u30BD\u3099.txt")};
    Win5CName& window = Open<Win5CName>();
    window.Fill(items);
    window.ShowReport();

    myListBox* list = window.ListBox1();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The order of these two names is not what is tested here, so the decomposed one is looked up.
    // With two rows, the other one is at 1 - decomposed.
    const int decomposed = RowTexts(list)[0] == "\u30BD\u3099.txt" ? 0 : 1;
    list->setCurrentItem(list->topLevelItem(1 - decomposed));
    std::vector<Fragment> shown = Fragments(window.LabelName());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "\u8868");
    EXPECT_EQ(shown[0].colour, kRed);
    EXPECT_EQ(shown[1].text, "\u793A.txt");
    EXPECT_EQ(shown[1].colour, kBlack);

    // The decomposed ゾ is shown composed, with nothing marked.
    list->setCurrentItem(list->topLevelItem(decomposed));
    shown = Fragments(window.LabelName());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\u30BE.txt");
    EXPECT_EQ(shown[0].colour, kBlack);
}

TEST_F(ReportWindowsTest, NameIsWrittenInTheTextColourOfADarkAppearance) {
    std::vector<FolderItemPtr> items{Fixture("a:b.txt")};
    WinBadName& window = Open<WinBadName>();
    window.Fill(items);
    window.ShowReport();
    QPalette dark = window.palette();
    const QColor light(0xEE, 0xEE, 0xEE);
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    // WindowText and Text get the same light colour, so the expected value holds whichever of the
    // two roles the field reads.
    dark.setColor(QPalette::WindowText, light);
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Text, light);
    // As a desktop switching to its dark appearance while the window is open.
    window.setPalette(dark);
    const std::vector<Fragment> shown = Fragments(window.LabelName());
    // "a:b.txt" gives "a", a mark and "b.txt". Plain runs must follow the new palette without
    // another Fill, while the mark stays red.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].colour, light);
    EXPECT_EQ(shown[1].colour, kRed);
    EXPECT_EQ(shown[2].colour, light);
}

TEST_F(ReportWindowsTest, FontWindowShowsKindsAndSelectsNothing) {
    // The contents start with two different headers used by Type 1 fonts in text form; both rows
    // must name Type 1 in the kind column.
    std::vector<FolderItemPtr> items{Fixture("Times.pfa", "%!PS-AdobeFont-1.0: Times 001.000\n"),
                                     Fixture("Arial.pfa", "%!FontType1-1.0: Arial\n")};
    WinBadFont& window = Open<WinBadFont>();
    window.Fill(items);
    window.ShowReport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));

    myListBox* list = window.ListBox1();
    EXPECT_EQ(list->columnCount(), 2);
    EXPECT_EQ(RowTexts(list), (std::vector<std::string>{"Arial.pfa", "Times.pfa"}));
    for (const std::string& kind : RowTexts(list, 1)) {
        EXPECT_NE(kind.find("Type 1"), std::string::npos) << kind;
    }
    // -1 stands for no selected row. The name windows differ here: they open with row 0 selected.
    EXPECT_EQ(list->ListIndex(), -1);
    EXPECT_EQ(list->currentItem(), nullptr);
    EXPECT_EQ(list->header()->sectionSize(1), WinBadFont::kKindColumnWidth);
    // The first column takes what the fixed kind column leaves, so together they fill the viewport
    // exactly.
    EXPECT_EQ(list->header()->sectionSize(0), list->viewport()->width() - WinBadFont::kKindColumnWidth);
    EXPECT_EQ(window.Label2()->text(), "Contains fonts that break when compressed.");
    EXPECT_EQ(window.Label1()->text(), "This font will certainly break if zipped for Windows.\nPlease use "
                                       "the standard macOS zip compression.");
}

TEST_F(ReportWindowsTest, WindowsShareTheirFrameAndTexts) {
    struct Case {
        ReportWindow* window;
        QSize size;
        const char* heading;
    };
    std::vector<FolderItemPtr> none;
    const std::vector<Case> cases = {
        {&Open<WinBadName>(), QSize(510, 330), "Contains inappropriate characters."},
        {&Open<Win5CName>(), QSize(510, 330), "Shift-JIS 5C character detected."},
        {&Open<WinBadFont>(), QSize(476, 330), "Contains fonts that break when compressed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // With no items, only the frame and the fixed texts are under test.
        c.window->Fill(none);
        c.window->ShowReport();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window, kHangGuardMs));
        EXPECT_EQ(c.window->windowTitle(), "Brisvane - Notification");
        // The design is the least; the texts may need more at the desktop's font.
        const QSize opened = c.window->centralWidget()->size();
        EXPECT_GE(opened.width(), c.size.width());
        EXPECT_GE(opened.height(), c.size.height());
        // Whatever the texts needed, the list and the button keep their margins, and the list
        // ends above the button instead of under it.
        const QRect list = c.window->ListBox1()->geometry();
        const QRect quit = c.window->PushButton1()->geometry();
        EXPECT_EQ(list.left(), 20);
        // Uses left + width because QRect::right() is left + width - 1 and would put the margin
        // off by one. The same goes for bottom().
        EXPECT_EQ(opened.width() - (list.left() + list.width()), 20);
        EXPECT_EQ(opened.width() - (quit.left() + quit.width()), 20);
        EXPECT_EQ(opened.height() - (quit.top() + quit.height()), 20);
        EXPECT_EQ(quit.top() - (list.top() + list.height()), 12);
        EXPECT_EQ(c.window->windowModality(), Qt::ApplicationModal);
        const Qt::WindowFlags flags = c.window->windowFlags();
        EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(c.window->Label2()->text(), c.heading);
        EXPECT_EQ(c.window->PushButton1()->text(), "Quit");
        EXPECT_TRUE(c.window->PushButton1()->isDefault());
        EXPECT_EQ(c.window->menuBar()->actions().size(), 4);
        EXPECT_FALSE(c.window->Canvas1()->pixmap().isNull());

        // Resizing keeps the minimum and moves the anchored controls.
        c.window->resize(c.window->width() - 50, c.window->height() - 50);
        EXPECT_EQ(c.window->centralWidget()->size(), opened);
        // Measured after the refused shrink, so the next resize starts from the opened size.
        // Growing by 40 and 30 must move the button by just that much, and the list takes the
        // extra height.
        const QPoint button = c.window->PushButton1()->pos();
        const int listHeight = c.window->ListBox1()->height();
        c.window->resize(c.window->width() + 40, c.window->height() + 30);
        EXPECT_EQ(c.window->PushButton1()->pos(), button + QPoint(40, 30));
        EXPECT_EQ(c.window->ListBox1()->height(), listHeight + 30);
    }
}

// The opened widths of the three windows, in one language.
struct Widths {
    int name, fiveC, font;
};

// Opens the three windows in one language, measures them and deletes them again. The deletion
// matters: Instance returns a window that is still open, so a second call would otherwise measure
// the windows of the first language.
Widths OpenedWidths(const char* language, std::vector<QPointer<QWidget>>& windows) {
    LocalizedLookup::SetLanguage(language);
    WinBadName& name = WinBadName::Instance();
    Win5CName& fiveC = Win5CName::Instance();
    WinBadFont& font = WinBadFont::Instance();
    // Registered before anything can fail; the entries turn null when the windows are deleted
    // below.
    windows.insert(windows.end(), {&name, &fiveC, &font});
    for (ReportWindow* window : std::vector<ReportWindow*>{&name, &fiveC, &font}) {
        window->show();
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kHangGuardMs));
    }
    const Widths widths{name.centralWidget()->width(), fiveC.centralWidget()->width(),
                        font.centralWidget()->width()};
    for (QWidget* window : std::vector<QWidget*>{&name, &fiveC, &font}) {
        delete window;
    }
    return widths;
}

// At the desktop's fonts, whatever they are: the Japanese texts are shorter, so the name
// window narrows under them, and only that one.
TEST_F(ReportWindowsTest, JapaneseNarrowsOnlyTheNameWindow) {
    const Widths english = OpenedWidths("en", mWindows);
    const Widths japanese = OpenedWidths("ja", mWindows);
    EXPECT_LT(japanese.name, english.name);
    // Only lower bounds, because a desktop font with wide glyphs may widen a window beyond its
    // design.
    EXPECT_GE(japanese.name, 510 - WinBadName::kJapaneseNarrowing);
    EXPECT_GE(japanese.fiveC, 510);
    EXPECT_GE(japanese.font, 476);

    // The language is still "ja" from the last OpenedWidths call, and that call deleted its
    // windows, so this one is new and Japanese.
    WinBadName& name = Open<WinBadName>();
    name.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&name, kHangGuardMs));
    const int opened = name.centralWidget()->width();
    EXPECT_EQ(opened, japanese.name);
    name.resize(300, name.height());
    EXPECT_EQ(name.centralWidget()->width(), opened) << "narrower than its minimum";
    // The explanation narrows with the window, keeping its margins.
    EXPECT_EQ(name.Label1()->x(), 92);
    // The right margin is 510 - (92 + 407) = 11 in the design. In a window 436 wide the label
    // would thus shrink from 407 to 333.
    EXPECT_EQ(opened - (name.Label1()->x() + name.Label1()->width()), 510 - (92 + 407));
    EXPECT_EQ(name.PushButton1()->text(), "終了");
    EXPECT_EQ(name.windowTitle(), "Brisvane - 通知");
}

// Where every text fits its design, the windows open at their design widths: the name window
// 74 points narrower in Japanese, the other two as in English. The desktop's fonts cannot
// show that (a font with wider glyphs widens a window, as it should), so the test runs
// itself again under a font set-up of its own: only the Noto Sans CJK that
// scripts/setup.sh installs, at a fixed size, style and rendering.
TEST_F(ReportWindowsTest, AtAKnownFontTheWindowsOpenAtTheirDesignWidths) {
    const char* const kConfName = "known-fonts.conf";
    // The variable tells the two runs apart. The first run lacks this file name, so it prepares
    // the fonts and starts the child; the child sees it and goes on to measure, which also stops
    // it from starting a child of its own.
    if (!qgetenv("FONTCONFIG_FILE").endsWith(QByteArray("/") + kConfName)) {
        const std::filesystem::path noto = "/usr/share/fonts/opentype/noto";
        for (const char* file : {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"}) {
            ASSERT_TRUE(std::filesystem::exists(noto / file))
                << "fonts-noto-cjk is missing: run scripts/setup.sh";
            std::filesystem::create_directories(mTemp.Path() / "fonts");
            // Links in a folder of their own let the configuration offer just these two files and
            // not the system's other fonts.
            std::filesystem::create_symlink(noto / file, mTemp.Path() / "fonts" / file);
        }
        // The raw string is closed and reopened around each path so the temporary folder can be
        // inserted. The aliases send the generic sans-serif families to the one installed family,
        // and the cache stays in the temporary folder.
        WriteFile(mTemp / kConfName, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>)" + (mTemp / "fonts") + R"(</dir>
  <cachedir>)" + (mTemp / "cache") + R"(</cachedir>
  <alias binding="same"><family>Sans Serif</family><prefer><family>Noto Sans CJK JP</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>Noto Sans CJK JP</family></prefer></alias>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
  </match>
</fontconfig>
)");
        // Taking the names from the running test keeps the filter right if the test is renamed.
        const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
        // A new process is needed because the QApplication here already runs with the desktop's
        // fonts. Variables that could change style, scale or DPI are removed, and /proc/self/exe,
        // a Linux link, leads to this same test binary.
        const CommandResult run =
            RunCommand({"env", "-u", "QT_STYLE_OVERRIDE", "-u", "QT_QPA_PLATFORMTHEME", "-u", "QT_FONT_DPI",
                        "-u", "QT_SCALE_FACTOR", "-u", "QT_SCREEN_SCALE_FACTORS", "QT_QPA_PLATFORM=offscreen",
                        "FONTCONFIG_FILE=" + (mTemp / kConfName),
                        std::filesystem::read_symlink("/proc/self/exe").string(), filter});
        // A failed expectation in the child gives a non-zero exit code; its output is passed on to
        // show which one.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }

    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont known(QStringLiteral("Noto Sans CJK JP"));
    // A size in pixels, unlike one in points, does not depend on the screen's DPI.
    known.setPixelSize(12);
    QApplication::setFont(known);
    // QFontInfo reports the font really in use, while QFont only repeats the request. A substitute
    // font is caught here and not as a puzzling width.
    ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), "Noto Sans CJK JP");
    const Widths english = OpenedWidths("en", mWindows);
    EXPECT_EQ(english.name, 510);
    EXPECT_EQ(english.fiveC, 510);
    EXPECT_EQ(english.font, 476);
    const Widths japanese = OpenedWidths("ja", mWindows);
    EXPECT_EQ(japanese.name, 510 - WinBadName::kJapaneseNarrowing);
    // Pins the constant itself: 510 - 74 = 436.
    EXPECT_EQ(japanese.name, 436);
    EXPECT_EQ(japanese.fiveC, 510);
    EXPECT_EQ(japanese.font, 476);
}

TEST_F(ReportWindowsTest, EveryWayOutQuits) {
    std::vector<FolderItemPtr> items{Fixture("a:b")};
    WinBadName& clicked = Open<WinBadName>();
    clicked.Fill(items);
    clicked.ShowReport();
    // Waits for an active window and not just a visible one, since the keyboard focus used below
    // depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&clicked, kHangGuardMs));
    QTest::mouseClick(clicked.PushButton1(), Qt::LeftButton);
    EXPECT_EQ(mQuits, 1);

    // Return, with the focus in the list, presses Quit.
    clicked.ListBox1()->setFocus();
    // The key goes to the list and not to the button, so this passes only if the list lets Return
    // through to the default button.
    QTest::keyClick(clicked.ListBox1(), Qt::Key_Return);
    EXPECT_EQ(mQuits, 2);

    // Closed by the window manager: the program must not stay behind without a window.
    clicked.close();
    EXPECT_EQ(mQuits, 3);
}

TEST_F(ReportWindowsTest, DoubleClickOffersShowInFinder) {
    std::vector<FolderItemPtr> items{Fixture("keep:me.txt"), Fixture("zz:gone.txt")};
    WinBadName& window = Open<WinBadName>();
    window.Fill(items);
    window.ShowReport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
    myListBox* list = window.ListBox1();

    QStringList offered;
    // Armed before the double click because the menu must be dealt with while that call is
    // running: offered is checked right after it.
    QPointer<QTimer> waiting =
        WhenShown([] { return QApplication::activePopupWidget(); },
                  [&](QWidget* popup) {
                      auto* menu = qobject_cast<QMenu*>(popup);
                      ASSERT_NE(menu, nullptr);
                      for (QAction* action : menu->actions()) {
                          offered << action->text();
                      }
                      // actionGeometry is in the menu's own coordinates, so the click goes to the
                      // menu widget.
                      QTest::mouseClick(menu, Qt::LeftButton, {},
                                        menu->actionGeometry(menu->actions().value(0)).center());
                  });
    const QPoint first = list->visualItemRect(list->topLevelItem(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(offered, QStringList{"Show in File Manager"});
    EXPECT_EQ(mRevealed, (std::vector<std::string>{mTemp / "keep:me.txt"}));
    // If the menu never came up, the timer could still fire later and write to this test's locals.
    // Deleting null is harmless if it is already gone.
    delete waiting.data();

    // An item deleted since it was listed gets no menu.
    std::filesystem::remove(mTemp / "zz:gone.txt");
    bool menuShown = false;
    waiting = WhenShown([] { return QApplication::activePopupWidget(); },
                        [&](QWidget* popup) {
                            menuShown = true;
                            // Closes an unexpected menu so that the test fails on menuShown and
                            // does not wait for a choice.
                            popup->close();
                        });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(1)).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       list->visualItemRect(list->topLevelItem(1)).center());
    delete waiting.data();
    EXPECT_FALSE(menuShown);
    // Still the one entry from the first half, so nothing was revealed for the deleted file.
    EXPECT_EQ(mRevealed.size(), 1u);
}

TEST_F(ReportWindowsTest, RowBackgroundsAlternate) {
    EXPECT_EQ(myListBox::CellBackground(0, false, false), QColor(255, 255, 255, 12));
    EXPECT_EQ(myListBox::CellBackground(1, false, false), QColor(0xF1, 0xF2, 0xF2));
    EXPECT_EQ(myListBox::CellBackground(2, false, true), QColor(0x17, 0x17, 0x17));
    EXPECT_EQ(myListBox::CellBackground(3, false, true), QColor(0x1F, 0x1F, 0x1F));
    // A selected row gets no colour of its own, which leaves the selection colour to be painted.
    EXPECT_FALSE(myListBox::CellBackground(1, true, false).has_value());

    // And they are what the list paints, in both appearances.
    std::vector<FolderItemPtr> items{Fixture("a.pfa"), Fixture("b.pfa"), Fixture("c.pfa")};
    // The font window suits this test because it opens without a selection, so no row is hidden by
    // the selection colour.
    WinBadFont& window = Open<WinBadFont>();
    window.Fill(items);
    window.ShowReport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
    myListBox* list = window.ListBox1();
    // Grabs the viewport anew on each call, so it sees palette changes. The sample lies 3 pixels
    // inside the right edge, away from the text at the left of the cells.
    auto pixelOfRow = [list](int row) {
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        return QColor(image.pixel(rect.right() - 3, rect.center().y()));
    };
    EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), myListBox::kRowHeight);
    // Row 0 is not sampled in the light appearance: its colour is nearly transparent, so the pixel
    // depends on what lies beneath.
    EXPECT_EQ(pixelOfRow(1), QColor(0xF1, 0xF2, 0xF2));

    QPalette dark = list->palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x00, 0x00, 0x00));
    list->setPalette(dark);
    EXPECT_EQ(pixelOfRow(0), QColor(0x17, 0x17, 0x17));
    EXPECT_EQ(pixelOfRow(1), QColor(0x1F, 0x1F, 0x1F));

    // A selected row keeps the selection colour.
    list->setCurrentItem(list->topLevelItem(1));
    // Only a difference is checked, as the selection colour itself depends on style and palette.
    EXPECT_NE(pixelOfRow(1), QColor(0x1F, 0x1F, 0x1F));
}

TEST_F(ReportWindowsTest, AccessorReturnsTheOpenWindowUntilItIsGone) {
    WinBadName& first = Open<WinBadName>();
    EXPECT_EQ(&WinBadName::Instance(), &first);
    delete &first;
    WinBadName& second = Open<WinBadName>();
    // The two addresses are not compared, because the allocator may reuse the memory of the
    // deleted window.
    EXPECT_NE(second.ListBox1(), nullptr);
}

TEST_F(ReportWindowsTest, RowsSortInFinderOrder) {
    myListBox list(1);
    for (const char* name : {"file10", "file9", "File1"}) {
        // The list given as parent takes the row in and owns it, so nothing is deleted here.
        new myListBoxRow(&list, QStringList{name});
    }
    list.sortItems(0, Qt::AscendingOrder);
    // A plain byte comparison would put "file10" before "file9"; here the digits count as the
    // numbers 10 and 9, and the capital F makes no difference.
    EXPECT_EQ(RowTexts(&list), (std::vector<std::string>{"File1", "file9", "file10"}));
    EXPECT_EQ(myListBox::FinderCompare("file9", "file10"), -1);
}

} // namespace
