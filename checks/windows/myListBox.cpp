/*
 * Sets up the report list and paints its rows. RowDelegate asks CellBackground for a colour, fills
 * the cell and then lets Qt draw the icon and text over it, while RowItem and ListIndex read back
 * what a row holds and which one is selected. Sorting stays off in the widget, but a row's
 * operator< goes through FinderCompare should a sort be asked for.
 */
#include "checks/windows/myListBox.h"

#include "shell/Appearance.h"
#include "shell/ArrayEx.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        if (const std::optional<QColor> colour =
                myListBox::CellBackground(index.row(), selected, Appearance::IsDarkMode(option.palette))) {
            painter->fillRect(option.rect, *colour);
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The same height for each row is what setUniformRowHeights relies on; the width still
        // follows the content.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), myListBox::kRowHeight);
    }
};

} // namespace

myListBox::myListBox(int columns, QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(columns);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setIconSize(QSize(kIconSize, kIconSize));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSortingEnabled(false);
    // RowDelegate paints the stripes, so the view's own are switched off.
    setAlternatingRowColors(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setItemDelegate(new RowDelegate(this));
    header()->setSectionsMovable(false);
}

std::optional<QColor> myListBox::CellBackground(int row, bool selected, bool dark) {
    if (selected) {
        return std::nullopt;
    }
    // Rows count from 0: row 0 takes the even colour below, row 1 the odd one.
    if (row % 2 == 1) {
        return dark ? QColor(0x1F, 0x1F, 0x1F) : QColor(0xF1, 0xF2, 0xF2);
    }
    // Even rows in the light appearance: white at 12/255 opacity.
    return dark ? QColor(0x17, 0x17, 0x17) : QColor(255, 255, 255, 12);
}

int myListBox::FinderCompare(const QString& a, const QString& b) {
    return ArrayEx::FinderCompare(a.toStdString(), b.toStdString());
}

FolderItemPtr myListBox::RowItem(const QTreeWidgetItem* row) {
    if (row == nullptr) {
        return nullptr;
    }
    // A cell without an item gives a default FolderItemPtr, which is null.
    return row->data(0, Qt::UserRole).value<FolderItemPtr>();
}

int myListBox::ListIndex() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

bool myListBoxRow::operator<(const QTreeWidgetItem& other) const {
    // A row outside a tree has no sort column, so column 0 is compared.
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    // Equal names give false both ways round, as sorting requires.
    return myListBox::FinderCompare(text(column), other.text(column)) < 0;
}
