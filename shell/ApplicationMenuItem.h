#pragma once

// An item that belongs in the platform's application menu (About). On desktops without
// one it stays where the menu bar puts it; the application connects its handler.

#include <QAction>

class ApplicationMenuItem : public QAction {
public:
    explicit ApplicationMenuItem(QObject* parent = nullptr) : QAction(parent) {
        setMenuRole(QAction::AboutRole);
    }
};
