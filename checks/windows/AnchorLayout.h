#pragma once

// Places widgets at fixed rectangles of a design size and keeps them anchored to edges
// when the window is resized: a widget anchored left and right stretches with the width,
// one anchored right only moves with the right edge, and likewise top and bottom. The
// minimum size is the design size unless set otherwise.

#include <QLayout>
#include <QRect>
#include <memory>
#include <vector>

class AnchorLayout : public QLayout {
public:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    explicit AnchorLayout(QSize designSize, QWidget* parent = nullptr);
    ~AnchorLayout() override;

    void AddWidget(QWidget* widget, const QRect& designRect, int anchors);
    void SetMinimumSize(QSize size);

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

    QSize mDesignSize;
    QSize mMinimumSize;
    std::vector<Entry> mEntries;
};
