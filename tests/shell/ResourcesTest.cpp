/*
 * Checks that the artwork and the Japanese text table can be read through the paths in
 * BrisvaneResources. Each test calls InitResources before it opens a path. Render draws a picture
 * into an image of fixed size, and the test then compares single pixels of the light and dark
 * versions.
 */
#include "resources/Resources.h"

#include "QtTestApp.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace {

QImage Render(const char* path) {
    QSvgRenderer renderer{QString::fromLatin1(path)};
    QImage image(130, 130, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // A picture that does not load leaves the image transparent, so the caller's alpha checks
    // report it.
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    return image;
}

TEST(ResourcesTest, ArtworkLoadsInBothAppearancesAndDiffers) {
    BrisvaneResources::InitResources();
    const QImage light = Render(BrisvaneResources::kIconLarge);
    const QImage dark = Render(BrisvaneResources::kIconLargeDark);
    EXPECT_EQ(QSvgRenderer(QString::fromLatin1(BrisvaneResources::kIconLarge)).defaultSize(),
              QSize(130, 130));
    // The folder's front, in the middle of the artwork, is drawn and is lighter when dark.
    const QColor lightFront = light.pixelColor(30, 80);
    const QColor darkFront = dark.pixelColor(30, 80);
    // A missing light picture would have lightness 0 here and the comparison below could still
    // pass, hence the alpha checks.
    EXPECT_EQ(lightFront.alpha(), 255);
    EXPECT_EQ(darkFront.alpha(), 255);
    EXPECT_GT(darkFront.lightness(), lightFront.lightness());
}

TEST(ResourcesTest, JapaneseTableIsCompiledIn) {
    BrisvaneResources::InitResources();
    QFile file(QString::fromLatin1(BrisvaneResources::kJapaneseTable));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(table.value("Localized.kLang").toString(), "ja");
    EXPECT_EQ(table.value("LocalizedMenu.kLocal").toString(), "ja");
}

} // namespace
