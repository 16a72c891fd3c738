/*
 * Compares palette colours to detect a dark desktop, and scales fixed font sizes to the desktop
 * font.
 */
#include "shell/Appearance.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <algorithm>

namespace Appearance {

bool IsDarkMode(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool IsDarkMode() { return IsDarkMode(QGuiApplication::palette()); }

QFont FontOfSize(const QFont& base, int size) {
    // The sizes were chosen beside a 13-pixel system font.
    constexpr int kDesignSystemPixels = 13;
    // QFontInfo gives pixels even for a font set in points, where QFont::pixelSize returns -1.
    const int desktop = QFontInfo(base).pixelSize();
    QFont font = base;
    // Adding half the divisor rounds to the nearest pixel: size 11 beside a 17-pixel font gives
    // (187 + 6) / 13 = 14.
    font.setPixelSize(std::max(size, (size * desktop + kDesignSystemPixels / 2) / kDesignSystemPixels));
    return font;
}

} // namespace Appearance
