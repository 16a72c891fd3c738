#pragma once

// Icons as pictures with a normal and a double-resolution bitmap: a file's icon from the
// icon theme by its MIME type, and the stop icon of critical alerts. Needs a running
// QGuiApplication.

#include "platform/FolderItem.h"

#include <QIcon>

namespace MBS_Icon {

// The file's icon at size x size; a null icon for nullptr or an item that no longer
// exists (a dangling symbolic link still exists).
QIcon GetIcon(const FolderItemPtr& file, int size);

// The error icon of the icon theme ("dialog-error"), or the style's critical-alert icon
// without one, at size x size.
QIcon GetAlertStopIcon(int size);

} // namespace MBS_Icon
