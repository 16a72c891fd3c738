#include "checks/windows/WinBadFont.h"

#include "checks/FileKind.h"
#include "shell/AnchorLayout.h"
#include "shell/Localized.h"

#include <QHeaderView>
#include <QPointer>

namespace {

using A = AnchorLayout::Anchor;

ReportWindow::Design BadFontDesign() {
    // The heading ends at the window's margin and stretches with it, so that a longer
    // heading widens the window instead of running past its edge.
    return {QSize(476, 330),         2,
            QRect(20, 91, 436, 187), QRect(92, 43, 361, 38),
            QRect(92, 18, 364, 22),  A::Left | A::Top | A::Right,
            QRect(366, 290, 90, 20), Localized::Contains_fonts_that_break_when_compressed.Q(),
            Localized::kBadFont.Q(), QSize(476, 330)};
}

} // namespace

WinBadFont& WinBadFont::Instance() {
    static QPointer<WinBadFont> window;
    if (!window) {
        window = new WinBadFont();
    }
    return *window;
}

WinBadFont::WinBadFont() : ReportWindow(BadFontDesign()) {
    // Columns "*, 270": the name takes what the kind leaves.
    QHeaderView* header = ListBox1()->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(1, kKindColumnWidth);
}

QStringList WinBadFont::RowCells(const FolderItemPtr& item) const {
    if (!item) {
        return {QString(), QString()};
    }
    return {QString::fromStdString(item->DisplayName()), QString::fromStdString(FileKind::KindText(*item))};
}
