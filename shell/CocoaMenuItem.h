#pragma once

// A menu item whose command is carried out by whichever receiver takes its action
// selector (see ResponderChain), enabled exactly when such a receiver exists and, where it
// offers validation, says the command applies now. The enabling pass is redone whenever
// menus are about to show or the focus moves, so the state always matches the windows of
// the moment. Subclasses only name their selector.

#include "shell/MenuResponder.h"

#include <QAction>
#include <cstdint>
#include <functional>
#include <string>

class CocoaMenuItem : public QAction {
    Q_OBJECT
public:
    explicit CocoaMenuItem(QObject* parent = nullptr);

    // Optional hooks for an owner; an empty function is "not implemented".
    // ActionEvent: the item was chosen; true means handled here, nothing is sent.
    std::function<bool()> ActionEvent;
    // CocoaTagEvent: the tag the item carries (QAction::data); 0 without it.
    std::function<int64_t()> CocoaTagEvent;
    // EnableMenuEvent: the end of each enabling pass, with the target found (or nullptr).
    std::function<void(const MenuResponderPtr&)> EnableMenuEvent;
    // TargetEvent: an explicit receiver; nullptr (or no hook) means the responder chain.
    std::function<MenuResponderPtr()> TargetEvent;

    // The selector the subclass names; empty for the base class.
    std::string ActionSelector() const { return ActionSelectorName(); }

    // The explicit receiver from TargetEvent, or nullptr.
    MenuResponderPtr Target() const;

    // The enabling pass.
    void EnableMenu();

    // Choosing the item (also what triggered() runs). True when some receiver took the
    // command; false when ActionEvent handled it or nobody received it.
    bool Action();

protected:
    virtual std::string ActionSelectorName() const { return {}; }

private:
    void ApplyTag();
};

class CocoaMenuItemClose : public CocoaMenuItem {
    Q_OBJECT
public:
    using CocoaMenuItem::CocoaMenuItem;

protected:
    std::string ActionSelectorName() const override { return "performClose:"; }
};

class CocoaMenuItemSelectAll : public CocoaMenuItem {
    Q_OBJECT
public:
    using CocoaMenuItem::CocoaMenuItem;

protected:
    std::string ActionSelectorName() const override { return "selectAll:"; }
};

class MenuItemMinimize : public CocoaMenuItem {
    Q_OBJECT
public:
    using CocoaMenuItem::CocoaMenuItem;

protected:
    std::string ActionSelectorName() const override { return "performMiniaturize:"; }
};

class MenuItemZoom : public CocoaMenuItem {
    Q_OBJECT
public:
    using CocoaMenuItem::CocoaMenuItem;

protected:
    std::string ActionSelectorName() const override { return "performZoom:"; }
};

class MenuItemBringAllToFront : public CocoaMenuItem {
    Q_OBJECT
public:
    using CocoaMenuItem::CocoaMenuItem;

protected:
    std::string ActionSelectorName() const override { return "arrangeInFront:"; }
};

// Undo, Redo, Cut, Copy, Paste and Delete: carried out by the text field that has the
// focus, so they are enabled only while one can do them.
class CocoaMenuItemEdit : public CocoaMenuItem {
    Q_OBJECT
public:
    // selector as "cut:".
    CocoaMenuItemEdit(std::string selector, QObject* parent)
        : CocoaMenuItem(parent), mSelector(std::move(selector)) {}

protected:
    std::string ActionSelectorName() const override { return mSelector; }

private:
    std::string mSelector;
};
