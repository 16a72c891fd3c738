/*
 * Builds one set of menu actions and hangs it into any number of window menu bars. The constructor
 * fills mMenus through the Untitled methods, each of which adds a menu and then its items.
 * Populate later wraps those entries in new QMenu objects for one window, while the item actions
 * themselves stay shared. EnableMenuItems refreshes the state of the command items when focus
 * moves, when a window gains focus and before a menu opens.
 */
#include "shell/MainMenuBar.h"

#include "shell/ApplicationMenuItem.h"
#include "shell/CocoaMenuItem.h"
#include "shell/LocalizedMenu.h"
#include "shell/QuitMenuItem.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

namespace {

// The Mac's Command key is Ctrl here (Qt maps it back on a Mac).
QKeySequence ToKeySequence(std::string_view shortcut) {
    // The size is passed along because a string_view need not end in a null character.
    QString text = QString::fromLatin1(shortcut.data(), static_cast<qsizetype>(shortcut.size()));
    // "Cmd+Shift+Z" becomes "Ctrl+Shift+Z", which PortableText parses the same way in every
    // locale.
    text.replace(QStringLiteral("Cmd"), QStringLiteral("Ctrl"));
    return QKeySequence(text, QKeySequence::PortableText);
}

} // namespace

// Call this only once the application object exists: the first call fixes the parent, and with no
// application the bar would have no owner and no focus connections.
MainMenuBar& MainMenuBar::Instance() {
    static MainMenuBar* bar = [] {
        // Owned by the application object so that it goes before QApplication does.
        auto* made = new MainMenuBar();
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *bar;
}

MainMenuBar::MainMenuBar() {
    Constructor();
    // A disabled action's shortcut does not fire, so the state must be fresh before keys
    // as well as before menus open.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Passing this as the context ends the connection when the bar is destroyed, so the lambda
        // cannot run on a dead bar.
        connect(app, &QApplication::focusChanged, this, [this] { EnableMenuItems(); });
        // A window without a focusable control changes no focus widget when it activates.
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] { EnableMenuItems(); });
    }
    // Sets the first state, since no focus signal may have come yet.
    EnableMenuItems();
}

// The order of these calls is the order of the menus in every window, because Populate walks
// mMenus from front to back.
void MainMenuBar::Constructor() {
    Untitled0();
    Untitled1();
    Untitled2();
    Untitled3();
}

// Must run before AddItem or AddSeparator names this menu, as both search the entries already in
// mMenus.
void MainMenuBar::AddMenu(const char* name, const QString& text) {
    auto* title = new QAction(text, this);
    title->setObjectName(QString::fromLatin1(name));
    title->setVisible(true);
    mMenus.push_back(Menu{title, {}});
}

void MainMenuBar::AddItem(const char* menuName, QAction* item, const char* name, const QString& text,
                          std::string_view shortcut) {
    // The bar owns the item whatever parent it was made with, so it outlives the menus of a single
    // window.
    item->setParent(this);
    item->setObjectName(QString::fromLatin1(name));
    item->setText(text);
    item->setVisible(true);
    item->setShortcut(shortcut.empty() ? QKeySequence() : ToKeySequence(shortcut));
    // The menu is found by its object name, not its translated text. With no match the item still
    // belongs to the bar but appears in no menu.
    for (Menu& menu : mMenus) {
        if (menu.title->objectName() == QLatin1String(menuName)) {
            menu.items.push_back(item);
            return;
        }
    }
}

void MainMenuBar::AddSeparator(const char* menuName, const char* name) {
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    // The name lets Child find a separator like any other item.
    separator->setObjectName(QString::fromLatin1(name));
    // No text: some styles draw a separator's text beside the line.
    separator->setVisible(true);
    for (Menu& menu : mMenus) {
        if (menu.title->objectName() == QLatin1String(menuName)) {
            menu.items.push_back(separator);
            return;
        }
    }
}

void MainMenuBar::Untitled0() {
    AddMenu("FileMenu", LocalizedMenu::kFile.Q());
    // The object name stays the same in every language, so code can look the item up with Child
    // while the user sees the translated text.
    AddItem("FileMenu", new CocoaMenuItemClose(this), "FileClose", LocalizedMenu::kFileClose.Q(), "Cmd+W");
    // Reads "About" until the application puts its name in.
    AddItem("FileMenu", new ApplicationMenuItem(this), "AppAbout", QStringLiteral("About"), "");
    AddSeparator("FileMenu", "FileSeparator1");
    AddItem("FileMenu", new QuitMenuItem(this), "FileQuit", LocalizedMenu::kQuit.Q(), "Cmd+Q");
}

void MainMenuBar::Untitled1() {
    AddMenu("EditMenu", LocalizedMenu::kEdit.Q());
    // The edit commands go to the focused text field, and are disabled without one.
    AddItem("EditMenu", new CocoaMenuItemEdit("undo:", this), "EditUndo", LocalizedMenu::kUndo.Q(), "Cmd+Z");
    AddItem("EditMenu", new CocoaMenuItemEdit("redo:", this), "EditRedo", LocalizedMenu::kRedo.Q(),
            "Cmd+Shift+Z");
    AddSeparator("EditMenu", "EditSeparator1");
    AddItem("EditMenu", new CocoaMenuItemEdit("cut:", this), "EditCut", LocalizedMenu::kCut.Q(), "Cmd+X");
    AddItem("EditMenu", new CocoaMenuItemEdit("copy:", this), "EditCopy", LocalizedMenu::kCopy.Q(), "Cmd+C");
    AddItem("EditMenu", new CocoaMenuItemEdit("paste:", this), "EditPaste", LocalizedMenu::kPaste.Q(),
            "Cmd+V");
    AddItem("EditMenu", new CocoaMenuItemEdit("delete:", this), "EditClear", LocalizedMenu::kDelete.Q(), "");
    AddSeparator("EditMenu", "EditSeparator2");
    AddItem("EditMenu", new CocoaMenuItemSelectAll(this), "EditSelectAll", LocalizedMenu::kSelectAll.Q(),
            "Cmd+A");
}

void MainMenuBar::Untitled2() {
    AddMenu("WindowMenu", LocalizedMenu::kWindow.Q());
    AddItem("WindowMenu", new MenuItemMinimize(this), "WindowMinimize", LocalizedMenu::kMinimize.Q(),
            "Cmd+M");
    AddItem("WindowMenu", new MenuItemZoom(this), "WindowZoom", LocalizedMenu::kZoom.Q(), "");
    AddSeparator("WindowMenu", "WindowSeparator1");
    AddItem("WindowMenu", new MenuItemBringAllToFront(this), "WindowBringAlltoFront",
            LocalizedMenu::kBringAllToFront.Q(), "");
}

// No items are added here, so Populate shows an empty Help menu until something else fills it.
void MainMenuBar::Untitled3() { AddMenu("HelpMenu", LocalizedMenu::kHelp.Q()); }

void MainMenuBar::Populate(QMenuBar* bar) {
    for (const Menu& menu : mMenus) {
        // Text and name are copied from the title action, so changing the title later does not
        // reach bars that are already populated.
        QMenu* shown = bar->addMenu(menu.title->text());
        shown->setObjectName(menu.title->objectName());
        for (QAction* item : menu.items) {
            // QMenu does not take ownership of an added action, which is what lets the same item
            // sit in the menus of several windows.
            shown->addAction(item);
        }
        connect(shown, &QMenu::aboutToShow, this, &MainMenuBar::EnableMenuItems);
    }
}

// Compares names exactly, including case, and returns the first match, looking at a menu's title
// before its items.
QAction* MainMenuBar::Child(const QString& name) const {
    for (const Menu& menu : mMenus) {
        if (menu.title->objectName() == name) {
            return menu.title;
        }
        for (QAction* item : menu.items) {
            if (item->objectName() == name) {
                return item;
            }
        }
    }
    return nullptr;
}

void MainMenuBar::EnableMenuItems() {
    for (const Menu& menu : mMenus) {
        for (QAction* item : menu.items) {
            // Separators and other plain actions are not CocoaMenuItem objects; the cast gives
            // nullptr and they keep their state.
            if (auto* command = qobject_cast<CocoaMenuItem*>(item)) {
                command->EnableMenu();
            }
        }
    }
}
