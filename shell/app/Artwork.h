#pragma once

// The drop window's artwork, light and dark, drawn from the SVG files compiled into the
// program. Each picture is loaded on first use and kept; a load that fails keeps nothing,
// so the next call tries again. Main thread only.

#include <QString>
#include <memory>

class QSvgRenderer;

namespace Artwork {

// The picture, or nullptr when it cannot be loaded.
std::shared_ptr<QSvgRenderer> IconLarge();
std::shared_ptr<QSvgRenderer> IconLargeDark();

// Replaces the files the pictures come from and forgets what was loaded (tests); empty
// paths restore the compiled-in ones.
void SetSources(const QString& light, const QString& dark);

} // namespace Artwork
