#include "shell/QuitMenuItem.h"

#include "shell/QuitRequest.h"

QuitMenuItem::QuitMenuItem(QObject* parent) : QAction(parent) {
    setMenuRole(QAction::QuitRole);
    connect(this, &QAction::triggered, this, [] { QuitRequest::Request(); });
}
