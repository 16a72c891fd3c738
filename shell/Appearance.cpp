#include "shell/Appearance.h"

#include <QGuiApplication>

namespace Appearance {

bool IsDarkMode(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool IsDarkMode() { return IsDarkMode(QGuiApplication::palette()); }

} // namespace Appearance
