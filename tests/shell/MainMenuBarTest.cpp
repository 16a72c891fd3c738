/*
 * Checks the menu bar in two ways: its fixed content, by flattening it into rows and comparing
 * them with a table for each language, and its behaviour, by triggering items against real
 * windows. One MainMenuBar can fill the bars of several windows, and Child finds an item by its
 * object name. Which items are enabled depends on the active window and the focused widget, so the
 * tests first show and activate a window, then set the focus, and then call EnableMenuItems before
 * looking. The language and the quit handler are shared state that the fixture clears.
 */
#include "shell/MainMenuBar.h"

#include "QtTestApp.h"
#include "shell/CocoaMenuItem.h"
#include "shell/LocalizedLookup.h"
#include "shell/QuitRequest.h"

#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A menu contributes a row of its own, with its object name in both menu and name, followed by a
// row for each of its items.
struct Row {
    std::string menu;
    std::string name;
    std::string text;
    std::string shortcut; // portable text, "" for none
};

// Flattens the bar in display order. Each action directly on the bar must own a menu, since the
// pointer is used without a check.
std::vector<Row> Walk(QMenuBar& bar) {
    std::vector<Row> rows;
    for (QAction* menuAction : bar.actions()) {
        QMenu* menu = menuAction->menu();
        rows.push_back({menu->objectName().toStdString(), menu->objectName().toStdString(),
                        menu->title().toStdString(), ""});
        for (QAction* item : menu->actions()) {
            // A separator carries no text of its own (styles would draw it beside the line).
            EXPECT_TRUE(!item->isSeparator() || item->text().isEmpty()) << item->objectName().toStdString();
            // A separator is recorded as "-", so that the expected table can show where it stands
            // although its real text is empty.
            rows.push_back({menu->objectName().toStdString(), item->objectName().toStdString(),
                            item->isSeparator() ? "-" : item->text().toStdString(),
                            item->shortcut().toString(QKeySequence::PortableText).toStdString()});
        }
    }
    return rows;
}

// Lists the rows in the order in which Walk produces them. Texts that do not go through t, such as
// "About", are the same in both languages.
std::vector<Row> ExpectedBar(bool japanese) {
    auto t = [japanese](const char* english, const char* translated) {
        return japanese ? translated : english;
    };
    return {
        {"FileMenu", "FileMenu", t("File", "ファイル"), ""},
        {"FileMenu", "FileClose", t("Close", "閉じる"), "Ctrl+W"},
        {"FileMenu", "AppAbout", "About", ""},
        {"FileMenu", "FileSeparator1", "-", ""},
        {"FileMenu", "FileQuit", t("Quit", "終了"), "Ctrl+Q"},
        {"EditMenu", "EditMenu", t("Edit", "編集"), ""},
        {"EditMenu", "EditUndo", t("&Undo", "取り消す(&U)"), "Ctrl+Z"},
        {"EditMenu", "EditRedo", t("Redo", "やり直す"), "Ctrl+Shift+Z"},
        {"EditMenu", "EditSeparator1", "-", ""},
        {"EditMenu", "EditCut", t("Cut", "カット"), "Ctrl+X"},
        {"EditMenu", "EditCopy", t("Copy", "コピー"), "Ctrl+C"},
        {"EditMenu", "EditPaste", t("Paste", "ペースト"), "Ctrl+V"},
        {"EditMenu", "EditClear", t("Delete", "削除"), ""},
        {"EditMenu", "EditSeparator2", "-", ""},
        {"EditMenu", "EditSelectAll", t("Select All", "すべてを選択"), "Ctrl+A"},
        {"WindowMenu", "WindowMenu", t("Window", "ウインドウ"), ""},
        {"WindowMenu", "WindowMinimize", t("Minimize", "しまう"), "Ctrl+M"},
        {"WindowMenu", "WindowZoom", t("Zoom", "拡大/縮小"), ""},
        {"WindowMenu", "WindowSeparator1", "-", ""},
        {"WindowMenu", "WindowBringAlltoFront", t("Bring All to Front", "すべてを手前に移動"), ""},
        {"HelpMenu", "HelpMenu", t("Help", "ヘルプ"), ""},
    };
}

class MainMenuBarTest : public ::testing::Test {
protected:
    void TearDown() override {
        LocalizedLookup::SetLanguage("");
        // QuitItemAsksToQuit installs a handler that refers to its local counter, so the handler
        // must not stay installed once that test has ended.
        QuitRequest::SetHandler({});
    }
};

TEST_F(MainMenuBarTest, MenusItemsTextsAndShortcutsInBothLanguages) {
    for (const bool japanese : {false, true}) {
        SCOPED_TRACE(japanese ? "ja" : "en");
        // The language is set before the menus are built, and each pass builds its own menus and
        // window, so no English text can carry over into the Japanese pass.
        LocalizedLookup::SetLanguage(japanese ? "ja" : "en");
        MainMenuBar menus;
        QMainWindow window;
        menus.Populate(window.menuBar());
        const std::vector<Row> rows = Walk(*window.menuBar());
        const std::vector<Row> expected = ExpectedBar(japanese);
        // Stops here on a different row count, because the loop uses one index for both lists.
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(rows[i].menu, expected[i].menu);
            EXPECT_EQ(rows[i].name, expected[i].name);
            EXPECT_EQ(rows[i].text, expected[i].text);
            EXPECT_EQ(rows[i].shortcut, expected[i].shortcut);
        }
        for (const char* name :
             {"FileClose", "EditUndo", "EditRedo", "EditCut", "EditCopy", "EditPaste", "EditClear",
              "EditSelectAll", "WindowMinimize", "WindowZoom", "WindowBringAlltoFront"}) {
            // The cast gives null both for a missing name and for a plain QAction, so this checks
            // that the item exists and that it has the right class.
            EXPECT_NE(qobject_cast<CocoaMenuItem*>(menus.Child(name)), nullptr) << name;
        }
        // Qt uses the roles to move these two items into the application menu on macOS.
        EXPECT_EQ(menus.Child("AppAbout")->menuRole(), QAction::AboutRole);
        EXPECT_EQ(menus.Child("FileQuit")->menuRole(), QAction::QuitRole);
        EXPECT_EQ(menus.Child("Nothing"), nullptr);
    }
}

TEST_F(MainMenuBarTest, WindowsShareTheActions) {
    MainMenuBar menus;
    QMainWindow first;
    QMainWindow second;
    menus.Populate(first.menuBar());
    menus.Populate(second.menuBar());
    // The text is changed once, after both bars were filled, and must show in both.
    menus.Child("AppAbout")->setText("About Brisvane");
    for (QMainWindow* window : {&first, &second}) {
        const std::vector<Row> rows = Walk(*window->menuBar());
        // Row 0 is the File menu itself and row 1 is Close, so About is row 2.
        EXPECT_EQ(rows[2].text, "About Brisvane");
    }
}

TEST_F(MainMenuBarTest, QuitItemAsksToQuit) {
    int quits = 0;
    QuitRequest::SetHandler([&] { ++quits; });
    MainMenuBar menus;
    // No window has been given these menus, so the item must reach the quit handler on its own,
    // and exactly once.
    menus.Child("FileQuit")->trigger();
    EXPECT_EQ(quits, 1);
}

// A window like the drop window: a close button, no minimise or zoom, fixed size.
void MakeDropLikeWindow(QMainWindow& window) {
    // CustomizeWindowHint turns off the default title bar buttons, so just the ones named here
    // remain.
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    // A fixed size matters for Zoom: the report window in the next test has no zoom button either,
    // yet its item is enabled because that window can be resized.
    window.setFixedSize(400, 250);
}

// Activation is asynchronous, so this waits until the window system confirms it. The result is
// false after kHangGuardMs, and callers assert on it because the item states would mean nothing
// without an active window.
bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, kHangGuardMs);
}

TEST_F(MainMenuBarTest, CommandItemsFollowTheActiveWindow) {
    MainMenuBar menus;
    QAction* close = menus.Child("FileClose");
    QAction* minimize = menus.Child("WindowMinimize");
    QAction* zoom = menus.Child("WindowZoom");
    QAction* front = menus.Child("WindowBringAlltoFront");
    QAction* selectAll = menus.Child("EditSelectAll");

    menus.EnableMenuItems();
    EXPECT_FALSE(close->isEnabled()) << "no window";
    EXPECT_FALSE(front->isEnabled()) << "no window";

    QMainWindow drop;
    MakeDropLikeWindow(drop);
    menus.Populate(drop.menuBar());
    ASSERT_TRUE(ShowActive(drop));
    menus.EnableMenuItems();
    EXPECT_TRUE(close->isEnabled());
    EXPECT_FALSE(minimize->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());
    EXPECT_TRUE(front->isEnabled());
    EXPECT_FALSE(selectAll->isEnabled());

    // A window with its buttons removed (the report windows) cannot be closed from the menu.
    QMainWindow report;
    report.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    report.resize(300, 200);
    // Nothing here needs a delete: the layout makes the list and the field children of central,
    // and setCentralWidget hands central to the window.
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* list = new QListWidget;
    list->addItems({"a", "b"});
    auto* field = new QLineEdit("some text");
    layout->addWidget(list);
    layout->addWidget(field);
    report.setCentralWidget(central);
    menus.Populate(report.menuBar());
    ASSERT_TRUE(ShowActive(report));
    // A QListWidget allows a single selected item by default, so Select All stays off although the
    // list has two entries.
    list->setFocus();
    menus.EnableMenuItems();
    EXPECT_FALSE(close->isEnabled());
    EXPECT_TRUE(zoom->isEnabled()) << "resizable";
    EXPECT_FALSE(selectAll->isEnabled()) << "single-selection list";

    field->setFocus();
    // EnableMenuItems is deliberately absent here: moving the focus alone must refresh the item,
    // once the pending events have been handled.
    QApplication::processEvents();
    EXPECT_TRUE(selectAll->isEnabled()) << "refreshed when the focus moved";
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), "some text");

    // A window with the system's own buttons takes every window command.
    QMainWindow plain;
    // The default flags and a resizable frame meet the conditions of all four window commands.
    plain.resize(300, 200);
    menus.Populate(plain.menuBar());
    ASSERT_TRUE(ShowActive(plain));
    menus.EnableMenuItems();
    for (QAction* item : {close, minimize, zoom, front}) {
        EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();
    }
}

TEST_F(MainMenuBarTest, EditItemsWorkOnTheFocusedFieldAndAreOffWithoutOne) {
    MainMenuBar menus;
    auto item = [&](const char* name) { return menus.Child(name); };
    const std::vector<const char*> edits = {"EditUndo", "EditRedo",  "EditCut",
                                            "EditCopy", "EditPaste", "EditClear"};
    QMainWindow window;
    window.resize(300, 200);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* list = new QListWidget;
    list->addItems({"a"});
    auto* field = new QLineEdit("one two");
    layout->addWidget(list);
    layout->addWidget(field);
    window.setCentralWidget(central);
    menus.Populate(window.menuBar());
    ASSERT_TRUE(ShowActive(window));

    // What the program's own windows offer: nothing to edit, so nothing is enabled.
    list->setFocus();
    menus.EnableMenuItems();
    for (const char* name : edits) {
        EXPECT_FALSE(item(name)->isEnabled()) << name;
    }

    field->setFocus();
    // The clipboard is shared with other programs and tests, and text left on it would enable
    // Paste. The text given to the constructor counts as no edit, so Undo is off too.
    QApplication::clipboard()->clear();
    menus.EnableMenuItems();
    for (const char* name : edits) {
        EXPECT_FALSE(item(name)->isEnabled()) << name << ": no selection, no history, empty clipboard";
    }
    // Selects "one", three characters from position 0, so that cutting leaves " two" with its
    // leading space.
    field->setSelection(0, 3);
    menus.EnableMenuItems();
    EXPECT_TRUE(item("EditCopy")->isEnabled());
    EXPECT_TRUE(item("EditCut")->isEnabled());
    item("EditCut")->trigger();
    EXPECT_EQ(field->text(), " two");
    // Undo and Paste were disabled before the cut, and a disabled QAction ignores trigger(), so
    // their states have to be brought up to date first.
    menus.EnableMenuItems();
    EXPECT_TRUE(item("EditUndo")->isEnabled());
    EXPECT_TRUE(item("EditPaste")->isEnabled()) << "the clipboard holds the cut text";
    // The cut left the cursor at position 0, so "one" goes back in front of " two".
    item("EditPaste")->trigger();
    EXPECT_EQ(field->text(), "one two");
    // Four characters from position 3 are " two", so Delete leaves "one" and Undo brings the rest
    // back.
    field->setSelection(3, 4);
    menus.EnableMenuItems();
    item("EditClear")->trigger();
    EXPECT_EQ(field->text(), "one");
    item("EditUndo")->trigger();
    EXPECT_EQ(field->text(), "one two");

    // A read-only field only gives text away.
    field->setReadOnly(true);
    // With all text selected and edits in the history, being read-only is the one reason left for
    // Cut, Delete and Undo to be off.
    field->selectAll();
    menus.EnableMenuItems();
    EXPECT_TRUE(item("EditCopy")->isEnabled());
    for (const char* name : {"EditCut", "EditPaste", "EditClear", "EditUndo"}) {
        EXPECT_FALSE(item(name)->isEnabled()) << name;
    }
}

TEST_F(MainMenuBarTest, CloseShortcutClosesTheDropLikeWindow) {
    MainMenuBar menus;
    QMainWindow drop;
    MakeDropLikeWindow(drop);
    menus.Populate(drop.menuBar());
    ASSERT_TRUE(ShowActive(drop));
    // EnableMenuItems is not called in this test, so Ctrl+W must work in the state that activating
    // the window leaves. Closing hides the window without destroying it, so it can still be asked
    // whether it is visible.
    QTest::keyClick(&drop, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(drop.isVisible());
}

} // namespace
