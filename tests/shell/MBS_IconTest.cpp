/*
 * Checks that icons for a file, a folder, a dangling link and the stop alert carry a normal and a
 * double-size bitmap, and that a null or missing item gives a null icon.
 */
#include "shell/MBS_Icon.h"

#include "QtTestApp.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

void ExpectTwoResolutions(const QIcon& icon, int size) {
    ASSERT_FALSE(icon.isNull());
    const QPixmap normal = icon.pixmap(QSize(size, size), 1.0);
    const QPixmap doubled = icon.pixmap(QSize(size, size), 2.0);
    EXPECT_EQ(normal.size(), QSize(size, size));
    // QPixmap::size counts device pixels, so size 18 at ratio 2.0 must give 36 by 36.
    EXPECT_EQ(doubled.size(), QSize(2 * size, 2 * size));
    EXPECT_EQ(icon.availableSizes().size(), 2);
}

TEST(MBS_IconTest, FileIconHasNormalAndDoubleBitmaps) {
    TempDir temp;
    WriteFile(temp / "a.txt", "hello");
    std::filesystem::create_directory(temp / "folder");
    // The target is never created, so an existence check that follows links would take this item
    // for missing.
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling");

    ExpectTwoResolutions(MBS_Icon::GetIcon(FolderItem::Make(temp / "a.txt"), 18), 18);
    ExpectTwoResolutions(MBS_Icon::GetIcon(FolderItem::Make(temp / "folder"), 18), 18);
    // A dangling link is still an item in the folder.
    ExpectTwoResolutions(MBS_Icon::GetIcon(FolderItem::Make(temp / "dangling"), 18), 18);
}

TEST(MBS_IconTest, NoIconForNothingOrAMissingFile) {
    TempDir temp;
    EXPECT_TRUE(MBS_Icon::GetIcon(nullptr, 18).isNull());
    EXPECT_TRUE(MBS_Icon::GetIcon(FolderItem::Make(temp / "gone"), 18).isNull());
}

TEST(MBS_IconTest, StopIconAtCanvasSize) { ExpectTwoResolutions(MBS_Icon::GetAlertStopIcon(64), 64); }

} // namespace
