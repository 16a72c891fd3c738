#include "shell/QuitMenuItem.h"

#include "shell/QuitRequest.h"

QuitMenuItem::QuitMenuItem(QObject* parent) : QAction(parent) {
    setMenuRole(QAction::QuitRole);
    // From every window of the program, the progress window and the report windows among
    // them, not only from the one whose menu bar shows the item.
    setShortcutContext(Qt::ApplicationShortcut);
    connect(this, &QAction::triggered, this, [] { QuitRequest::Request(); });
}
