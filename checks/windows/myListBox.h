#pragma once

// The list of the report windows: rows of 23 points with an 18-point icon, no header,
// single selection, alternating row backgrounds in the light and dark appearances, and
// rows that sort in the file manager's order if they are ever sorted. Column 0 of each
// row carries its FolderItemPtr under Qt::UserRole.

#include "platform/FolderItem.h"

#include <QColor>
#include <QMetaType>
#include <QTreeWidget>
#include <optional>

Q_DECLARE_METATYPE(FolderItemPtr)

class myListBox : public QTreeWidget {
    Q_OBJECT
public:
    explicit myListBox(int columns, QWidget* parent = nullptr);

    static constexpr int kRowHeight = 23;
    static constexpr int kIconSize = 18;

    // The background of a row's cells; nullopt for a selected row, which keeps the
    // selection colouring.
    static std::optional<QColor> CellBackground(int row, bool selected, bool dark);

    // -1, 0 or 1 in the file manager's order.
    static int FinderCompare(const QString& a, const QString& b);

    // The item of a row (its column 0 cell tag); nullptr when the row holds none.
    static FolderItemPtr RowItem(const QTreeWidgetItem* row);

    // Index of the selected row, -1 when none.
    int ListIndex() const;
};

// A row that compares with FinderCompare on the sort column.
class myListBoxRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};
