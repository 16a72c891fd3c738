#pragma once

// Whether the desktop shows a dark appearance. Qt 6.4 has no colour-scheme query, so the
// palette decides: a window background darker than its text is a dark appearance.
// Also the fonts of fixed sizes, which follow the desktop's font size.

#include <QFont>
#include <QPalette>

namespace Appearance {

bool IsDarkMode(const QPalette& palette);
bool IsDarkMode(); // the application palette

// The font base at a size drawn for a 13-pixel system font, in pixels: at a larger desktop
// font it grows by the same share, never below size itself.
QFont FontOfSize(const QFont& base, int size);

} // namespace Appearance
