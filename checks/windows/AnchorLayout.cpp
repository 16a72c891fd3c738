/*
 * Places widgets by the edges they are anchored to: each entry keeps its design rectangle, and
 * setGeometry moves or stretches it by the difference between the present size and the design
 * size. Every pass starts from the design rectangles, so repeated resizing adds up no drift. The
 * layout owns its items until takeAt hands one out.
 */
#include "checks/windows/AnchorLayout.h"

#include <QWidget>

AnchorLayout::AnchorLayout(QSize designSize, QWidget* parent)
    : QLayout(parent), mDesignSize(designSize), mMinimumSize(designSize) {
    setContentsMargins(0, 0, 0, 0);
}

AnchorLayout::~AnchorLayout() = default;

void AnchorLayout::AddWidget(QWidget* widget, const QRect& designRect, int anchors) {
    addChildWidget(widget);
    // The QWidgetItem is owned here, but it does not own the widget, which belongs to its parent.
    mEntries.push_back(Entry{std::make_unique<QWidgetItem>(widget), designRect, anchors});
    invalidate();
}

void AnchorLayout::SetMinimumSize(QSize size) {
    mMinimumSize = size;
    invalidate();
}

void AnchorLayout::addItem(QLayoutItem* item) {
    // Takes ownership; the item's present geometry becomes its design rectangle, and the left and
    // top anchors keep its place and size.
    mEntries.push_back(Entry{std::unique_ptr<QLayoutItem>(item), item->geometry(), Left | Top});
    invalidate();
}

int AnchorLayout::count() const { return static_cast<int>(mEntries.size()); }

QLayoutItem* AnchorLayout::itemAt(int index) const {
    // Qt walks a layout by counting up until it gets null, so an index past the end is an ordinary
    // question.
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    return mEntries[static_cast<size_t>(index)].item.get();
}

QLayoutItem* AnchorLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    // Released before the erase, which would otherwise delete the item the caller is about to own.
    QLayoutItem* taken = mEntries[static_cast<size_t>(index)].item.release();
    mEntries.erase(mEntries.begin() + index);
    invalidate();
    return taken;
}

QSize AnchorLayout::sizeHint() const { return mMinimumSize; }

QSize AnchorLayout::minimumSize() const { return mMinimumSize; }

QSize AnchorLayout::maximumSize() const { return QSize(32000, 32000); }

void AnchorLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const int dw = rect.width() - mDesignSize.width();
    const int dh = rect.height() - mDesignSize.height();
    for (const Entry& entry : mEntries) {
        QRect placed = entry.designRect;
        // With a design width of 400 and a present width of 500, dw is 100. A widget at 300, 80
        // wide, grows to 180 with both anchors, moves to 400 with Right alone, and otherwise stays
        // put.
        if ((entry.anchors & Left) && (entry.anchors & Right)) {
            placed.setWidth(placed.width() + dw);
        } else if (entry.anchors & Right) {
            placed.moveLeft(placed.left() + dw);
        }
        if ((entry.anchors & Top) && (entry.anchors & Bottom)) {
            placed.setHeight(placed.height() + dh);
        } else if (entry.anchors & Bottom) {
            placed.moveTop(placed.top() + dh);
        }
        // Design rectangles count from the layout's own corner, so its position is added last.
        placed.translate(rect.topLeft());
        entry.item->setGeometry(placed);
    }
}
