/*
 * Ties a menu item to the receiver of its selector. EnableMenu looks for a target, the explicit
 * one before the responder chain's, and lets its validation decide the enabled state. Action
 * offers the command to ActionEvent first and sends the selector only if that declines.
 */
#include "shell/CocoaMenuItem.h"

#include "shell/ResponderChain.h"

CocoaMenuItem::CocoaMenuItem(QObject* parent) : QAction(parent) {
    connect(this, &QAction::triggered, this, [this] { Action(); });
}

MenuResponderPtr CocoaMenuItem::Target() const { return TargetEvent ? TargetEvent() : nullptr; }

void CocoaMenuItem::ApplyTag() { setData(QVariant::fromValue<qint64>(CocoaTagEvent ? CocoaTagEvent() : 0)); }

void CocoaMenuItem::EnableMenu() {
    ApplyTag();
    MenuResponderPtr target = Target();
    if (!target) {
        target = ResponderChain::TargetForAction(ActionSelector());
    }
    if (!target) {
        setEnabled(false);
    } else {
        const std::string selector = ActionSelector();
        const std::optional<bool> menuItem = target->ValidateMenuItem(selector);
        if (menuItem && *menuItem) {
            setEnabled(true);
        } else {
            // Asked only when the first validation did not say yes, so a yes here enables the item
            // even after a no there.
            const std::optional<bool> userInterfaceItem = target->ValidateUserInterfaceItem(selector);
            // A receiver that offers no validation takes the command whenever it is sent.
            setEnabled((!menuItem && !userInterfaceItem) || (userInterfaceItem && *userInterfaceItem));
        }
    }
    if (EnableMenuEvent) {
        EnableMenuEvent(target);
    }
}

bool CocoaMenuItem::Action() {
    // Refreshed before the hook and the send, so both find the current tag in data().
    ApplyTag();
    if (ActionEvent && ActionEvent()) {
        return false;
    }
    return ResponderChain::SendAction(ActionSelector(), Target());
}
