#pragma once

// The program's menus: File, Edit, Window and Help. One set of actions is shared by every
// window; each window builds its own QMenuBar around them with Populate, so a change to an
// action (the About text) shows in every window at once. Texts are looked up when the bar
// is built. Main thread only.

#include <QObject>
#include <QString>
#include <string_view>
#include <vector>

class QAction;
class QMenuBar;

class MainMenuBar : public QObject {
    Q_OBJECT
public:
    struct Menu {
        QAction* title; // Name "FileMenu" ..., its text the menu's title
        std::vector<QAction*> items;
    };

    // The program's menu bar, built on first use.
    static MainMenuBar& Instance();

    // A separate bar (tests, or a bar built after a language change).
    MainMenuBar();

    // Adds the menus, in order, to a window's menu bar.
    void Populate(QMenuBar* bar);

    // The menu or item with that Name ("FileMenu", "EditSelectAll", ...), or nullptr.
    QAction* Child(const QString& name) const;

    const std::vector<Menu>& Menus() const { return mMenus; }

    // Runs the enabling pass of the command items (Close, Select All, Minimize, Zoom,
    // Bring All to Front).
    void EnableMenuItems();

private:
    void Constructor();
    void Untitled0(); // File
    void Untitled1(); // Edit
    void Untitled2(); // Window
    void Untitled3(); // Help

    void AddMenu(const char* name, const QString& text);
    // Appends an item to the menu of that name; shortcut as "Cmd+Shift+Z", or "" for none.
    void AddItem(const char* menuName, QAction* item, const char* name, const QString& text,
                 std::string_view shortcut);
    void AddSeparator(const char* menuName, const char* name);

    std::vector<Menu> mMenus;
};
