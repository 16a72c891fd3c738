#pragma once

// Whether the desktop shows a dark appearance. Qt 6.4 has no colour-scheme query, so the
// palette decides: a window background darker than its text is a dark appearance.

#include <QPalette>

namespace Appearance {

bool IsDarkMode(const QPalette& palette);
bool IsDarkMode(); // the application palette

} // namespace Appearance
