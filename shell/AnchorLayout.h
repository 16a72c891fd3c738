#pragma once

// Places widgets at the rectangles of a design size and keeps them anchored to edges when
// the window is resized: a widget anchored left and right stretches with the width, one
// anchored right only moves with the right edge, and likewise top and bottom.
//
// The design is the least a widget gets. A widget whose text needs more (a larger desktop
// font, a longer translation) grows to its size hint: taller, it pushes everything below it
// down by as much; wider, it stretches the window when it is anchored on both sides or
// would leave its margin. So every text fits, and at a font that fits the design the
// layout is the design exactly. The minimum size is the design size (or the one set), or
// what the grown texts need.

#include <QLayout>
#include <QRect>
#include <memory>
#include <vector>

class AnchorLayout : public QLayout {
public:
    enum Anchor {
        Left = 1,
        Top = 2,
        Right = 4,
        Bottom = 8,
        // Centred horizontally in the window, keeping its design width unless it must grow.
        HCentre = 16,
        // The text changes all the time and may be longer than any window (a file name):
        // only its height follows the font.
        KeepWidth = 32,
    };

    explicit AnchorLayout(QSize designSize, QWidget* parent = nullptr);
    ~AnchorLayout() override;

    void AddWidget(QWidget* widget, const QRect& designRect, int anchors);
    void SetMinimumSize(QSize size);

    // The size a widget's content needs: its size hint for a label, button or check box,
    // one line of the font for a text field, nothing (0 x 0) for the rest.
    static QSize NeededSize(const QWidget* widget, int anchors = 0);
    // The height of one line of text in the font, with the fallback fonts it draws
    // Japanese with.
    static int LineHeight(const QFont& font);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        std::unique_ptr<QLayoutItem> item;
        QRect designRect;
        int anchors;
    };
    // Where the grown widgets go, for the current fonts and texts.
    struct Plan {
        std::vector<QSize> grown;     // design size, grown to the need
        std::vector<int> shift;       // moved down by the growth above
        std::vector<int> bottomInset; // a stretching widget gives way to growth below it
        QSize minimum;
    };
    Plan MakePlan() const;

    QSize mDesignSize;
    QSize mMinimumSize;
    std::vector<Entry> mEntries;
};
