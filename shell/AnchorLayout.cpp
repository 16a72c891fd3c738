/*
 * Places widgets by measuring first and positioning second. MakePlan compares each design
 * rectangle with what its widget needs now and works out the growth, the downward shifts and the
 * smallest window. Both minimumSize and setGeometry run it afresh, so the limit given to the
 * window and the placement inside it follow the same numbers. The entries and two sizes are the
 * only state kept here; no plan is stored that could go stale when a font or text changes.
 */
#include "shell/AnchorLayout.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

AnchorLayout::AnchorLayout(QSize designSize, QWidget* parent)
    : QLayout(parent), mDesignSize(designSize), mMinimumSize(designSize) {
    setContentsMargins(0, 0, 0, 0);
}

AnchorLayout::~AnchorLayout() = default;

void AnchorLayout::AddWidget(QWidget* widget, const QRect& designRect, int anchors) {
    addChildWidget(widget);
    mEntries.push_back(Entry{std::make_unique<QWidgetItem>(widget), designRect, anchors});
    invalidate();
}

void AnchorLayout::SetMinimumSize(QSize size) {
    mMinimumSize = size;
    invalidate();
}

void AnchorLayout::addItem(QLayoutItem* item) {
    // The rectangle the item has at this moment becomes its design rectangle, so set its geometry
    // before adding it.
    mEntries.push_back(Entry{std::unique_ptr<QLayoutItem>(item), item->geometry(), Left | Top});
    invalidate();
}

int AnchorLayout::count() const { return static_cast<int>(mEntries.size()); }

QLayoutItem* AnchorLayout::itemAt(int index) const {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    return mEntries[static_cast<size_t>(index)].item.get();
}

QLayoutItem* AnchorLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    // Ownership passes to the caller here; the erase below then destroys only an empty pointer.
    QLayoutItem* taken = mEntries[static_cast<size_t>(index)].item.release();
    mEntries.erase(mEntries.begin() + index);
    invalidate();
    return taken;
}

int AnchorLayout::LineHeight(const QFont& font) {
    // The sample mixes Latin and Japanese characters, so a taller fallback font counts in the line
    // height.
    QTextLayout layout(QStringLiteral("Ag\u8868"), font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return static_cast<int>(std::ceil(line.height()));
}

QSize AnchorLayout::NeededSize(const QWidget* widget, int anchors) {
    QSize need(0, 0);
    if (qobject_cast<const QLabel*>(widget) != nullptr ||
        qobject_cast<const QAbstractButton*>(widget) != nullptr) {
        need = widget->sizeHint();
        // A width of 0 tells MakePlan that this widget never widens the window. The height is at
        // least one line, so an empty label does not ask for less than it will need once it has
        // text.
        if (anchors & KeepWidth) {
            need = QSize(0, std::max(need.height(), LineHeight(widget->font())));
        }
    } else if (const auto* field = qobject_cast<const QTextEdit*>(widget)) {
        // One line of any name, with the document's own margins and the frame.
        const qreal margins = field->document()->documentMargin() * 2 + 2;
        need = QSize(0, LineHeight(field->font()) + static_cast<int>(std::ceil(margins)) +
                            field->frameWidth() * 2);
    }
    return need;
}

AnchorLayout::Plan AnchorLayout::MakePlan() const {
    const size_t n = mEntries.size();
    Plan plan;
    plan.grown.resize(n);
    plan.shift.assign(n, 0);
    plan.bottomInset.assign(n, 0);
    std::vector<QSize> need(n);
    std::vector<int> grownBy(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Entry& entry = mEntries[i];
        const QWidget* widget = entry.item->widget();
        need[i] = widget != nullptr ? NeededSize(widget, entry.anchors) : QSize(0, 0);
        // Width and height grow independently: a design of 100 x 17 with a need of 120 x 15 gives
        // 120 x 17, and grownBy stays 0.
        plan.grown[i] = entry.designRect.size().expandedTo(need[i]);
        grownBy[i] = plan.grown[i].height() - entry.designRect.height();
    }

    // Top to bottom: each widget keeps its design distance to everything above it.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    // The loop below reads the shift of the widgets above, so those must be worked out first;
    // sorting by top edge ensures that for rectangles with a height.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return mEntries[a].designRect.top() < mEntries[b].designRect.top();
    });
    for (size_t i : order) {
        const QRect& r = mEntries[i].designRect;
        for (size_t j : order) {
            const QRect& above = mEntries[j].designRect;
            // Only a widget that ends at or above this top edge pushes; neighbours that overlap
            // vertically do not. The maximum is taken, not the sum, so two widgets side by side
            // push once. If A grows by 4 and B below it by 3, B moves by 4 and C below both by 7.
            if (j != i && above.top() + above.height() <= r.top()) {
                plan.shift[i] = std::max(plan.shift[i], plan.shift[j] + grownBy[j]);
            }
        }
    }
    int extraHeight = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry& entry = mEntries[i];
        const bool stretches = (entry.anchors & Top) && (entry.anchors & Bottom);
        if (stretches) {
            // Widgets pinned to the bottom below it grow upwards into its space.
            const QRect& r = entry.designRect;
            for (size_t j = 0; j < n; ++j) {
                const Entry& below = mEntries[j];
                if (j != i && (below.anchors & Bottom) && !(below.anchors & Top) &&
                    below.designRect.top() >= r.top() + r.height()) {
                    plan.bottomInset[i] = std::max(plan.bottomInset[i], grownBy[j]);
                }
            }
            // A stretching widget loses the shift at its top and the inset at its bottom. Adding
            // both to the window's height leaves it at least its design height.
            extraHeight = std::max(extraHeight, plan.shift[i] + plan.bottomInset[i]);
        } else {
            extraHeight = std::max(extraHeight, plan.shift[i] + grownBy[i]);
        }
    }

    const int designWidth = mDesignSize.width();
    int width = mMinimumSize.width();
    for (size_t i = 0; i < n; ++i) {
        const Entry& entry = mEntries[i];
        const QRect& r = entry.designRect;
        if (need[i].width() <= 0) {
            continue;
        }
        if (((entry.anchors & Left) && (entry.anchors & Right)) || (entry.anchors & HCentre)) {
            // The margins on both sides stay fixed, so the window takes the whole growth: a need
            // of 220 in a design width of 200 turns a 400 wide window into 420.
            width = std::max(width, designWidth + need[i].width() - r.width());
        } else if (!(entry.anchors & Right)) {
            // Growing to the right, it keeps the smaller of its two design margins.
            const int margin = std::max(0, std::min(designWidth - (r.left() + r.width()), r.left()));
            // In a 400 wide design, a label at left 20 and 100 wide has margins of 20 and 280 and
            // keeps 20. A need of 390 then asks for 20 + 390 + 20 = 430.
            width = std::max(width, r.left() + need[i].width() + margin);
        }
    }
    // A minimum set below the design can make the window narrower, but its height never falls
    // under the design height plus the growth.
    plan.minimum = QSize(width, std::max(mMinimumSize.height(), mDesignSize.height() + extraHeight));
    return plan;
}

QSize AnchorLayout::sizeHint() const { return minimumSize(); }

QSize AnchorLayout::minimumSize() const { return MakePlan().minimum; }

QSize AnchorLayout::maximumSize() const { return QSize(32000, 32000); }

void AnchorLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Plan plan = MakePlan();
    const int dw = rect.width() - mDesignSize.width();
    const int dh = rect.height() - mDesignSize.height();
    for (size_t i = 0; i < mEntries.size(); ++i) {
        const Entry& entry = mEntries[i];
        const QRect& r = entry.designRect;
        const QSize grown = plan.grown[i];
        QRect placed;
        if ((entry.anchors & Left) && (entry.anchors & Right)) {
            placed.setLeft(r.left());
            // The grown width is not used here, because at the minimum width the stretch already
            // covers it.
            placed.setWidth(r.width() + dw);
        } else if (entry.anchors & HCentre) {
            // Growth is split evenly around the design centre, and half of the extra window width
            // is added. With left 100, width 200, grown 220 and dw 40, the left edge is 100 - 10 +
            // 20 = 110.
            placed.setLeft(r.left() - (grown.width() - r.width()) / 2 + dw / 2);
            placed.setWidth(grown.width());
        } else if (entry.anchors & Right) {
            placed.setLeft(r.left() + r.width() + dw - grown.width());
            placed.setWidth(grown.width());
        } else {
            placed.setLeft(r.left());
            placed.setWidth(grown.width());
        }
        if ((entry.anchors & Top) && (entry.anchors & Bottom)) {
            placed.setTop(r.top() + plan.shift[i]);
            // The height is what remains down to the lower edge, so the top must be set first.
            // With top 50, height 100, shift 4, inset 6 and dh 10, it runs from 54 and is 150 + 10
            // - 6 - 54 = 100 high.
            placed.setHeight(r.top() + r.height() + dh - plan.bottomInset[i] - placed.top());
        } else if (entry.anchors & Bottom) {
            // The bottom edge keeps its design distance and growth goes upwards, so the shift from
            // above is not applied.
            placed.setTop(r.top() + r.height() + dh - grown.height());
            placed.setHeight(grown.height());
        } else {
            placed.setTop(r.top() + plan.shift[i]);
            placed.setHeight(grown.height());
        }
        // The positions so far count from the layout's own corner; this moves them to where the
        // rectangle really starts.
        placed.translate(rect.topLeft());
        entry.item->setGeometry(placed);
    }
}
