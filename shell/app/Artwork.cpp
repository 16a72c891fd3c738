/*
 * Keeps one parsed picture per appearance, and both getters go through Load, which parses on
 * demand and caches only a renderer that reports itself valid. SetSources swaps whole cache
 * entries, so path and picture change together.
 */
#include "shell/app/Artwork.h"

#include "resources/Resources.h"

#include <QSvgRenderer>

namespace Artwork {
namespace {

struct Cached {
    QString source;
    std::shared_ptr<QSvgRenderer> picture;
};

Cached gLight;
Cached gDark;

QString SourceOf(const Cached& cache, const char* builtIn) {
    return cache.source.isEmpty() ? QString::fromLatin1(builtIn) : cache.source;
}

std::shared_ptr<QSvgRenderer> Load(Cached& cache, const char* builtIn) {
    if (!cache.picture) {
        // Needed before the first read, as the built-in paths name compiled-in resources.
        BrisvaneResources::InitResources();
        auto picture = std::make_shared<QSvgRenderer>(SourceOf(cache, builtIn));
        if (picture->isValid()) {
            cache.picture = std::move(picture);
        }
    }
    return cache.picture;
}

} // namespace

std::shared_ptr<QSvgRenderer> IconLarge() { return Load(gLight, BrisvaneResources::kIconLarge); }

std::shared_ptr<QSvgRenderer> IconLargeDark() { return Load(gDark, BrisvaneResources::kIconLargeDark); }

void SetSources(const QString& light, const QString& dark) {
    // A caller still holding the old picture keeps it alive through its shared pointer.
    gLight = Cached{light, nullptr};
    gDark = Cached{dark, nullptr};
}

} // namespace Artwork
