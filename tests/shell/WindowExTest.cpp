/*
 * Checks how AdjustWindow moves and shrinks a window to lie within the available area of a screen.
 * The table and the minimum size test run on FakeWindow, which takes the numbers of each SetBounds
 * call as its new frame and records them, so that both the result and the number of calls can be
 * compared. The last test does the same with a shown QWidget and the primary screen.
 */
#include "shell/WindowEx.h"

#include "QtTestApp.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

struct Applied {
    int left, top, width, height;
    bool operator==(const Applied&) const = default;
};

// gtest prints the values of a failed comparison with this operator, as four numbers instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Applied& a) {
    return out << "(" << a.left << ", " << a.top << ", " << a.width << ", " << a.height << ")";
}

// A window without a screen: its frame is what SetBounds last set.
class FakeWindow : public WindowEx::AdjustableWindow {
public:
    FakeWindow(WindowEx::Bounds frame, bool resizable = false, int minWidth = 0, int minHeight = 0)
        : mFrame(frame), mResizable(resizable), mMinWidth(minWidth), mMinHeight(minHeight) {}
    bool Resizeable() const override { return mResizable; }
    int Width() const override { return int(mFrame.width); }
    // The frame includes the title bar and the height does not: a frame 272 high gives 272 - 22 =
    // 250. SetHeight adds the 22 again, so Height returns what was set.
    int Height() const override { return int(mFrame.height) - kTitleBar; }
    int MinWidth() const override { return mMinWidth; }
    int MinHeight() const override { return mMinHeight; }
    // Growing a window through SetWidth or SetHeight leaves no entry in mCalls, which counts
    // SetBounds alone.
    void SetWidth(int width) override { mFrame.width = width; }
    void SetHeight(int height) override { mFrame.height = height + kTitleBar; }
    WindowEx::Bounds Frame() const override { return mFrame; }
    void SetBounds(int left, int top, int width, int height) override {
        mCalls.push_back({left, top, width, height});
        mFrame = {double(left), double(top), double(width), double(height)};
    }

    static constexpr int kTitleBar = 22;
    WindowEx::Bounds mFrame;
    std::vector<Applied> mCalls;

private:
    bool mResizable;
    int mMinWidth;
    int mMinHeight;
};

TEST(WindowExTest, AdjustWindowTable) {
    const QRect available(0, 25, 1440, 875); // below a 25-point panel
    struct Case {
        const char* name;
        WindowEx::Bounds frame;
        Applied expected;
        size_t calls;
    };
    // The area ends at 1440 across and at 25 + 875 = 900 down. Past the right edge, 1300 + 400 =
    // 1700 is too far, so left becomes 1440 - 400 = 1040; past the bottom, 850 + 272 = 1122 is too
    // far, so top becomes 900 - 272 = 628.
    const std::vector<Case> cases = {
        {"fits", {100, 100, 400, 272}, {100, 100, 400, 272}, 0},
        {"under the top panel", {100, 10, 400, 272}, {100, 25, 400, 272}, 1},
        {"past the right edge", {1300, 100, 400, 272}, {1040, 100, 400, 272}, 1},
        {"taller than the area", {100, 0, 400, 1000}, {100, 25, 400, 875}, 1},
        {"wider than the area", {-50, 100, 2000, 300}, {0, 100, 1440, 300}, 1},
        {"past the bottom", {100, 850, 400, 272}, {100, 628, 400, 272}, 1},
        {"off every edge", {-10, -10, 3000, 3000}, {0, 25, 1440, 875}, 2},
        {"fractional frame left as it is when it fits", {10.7, 100.2, 400, 272}, {10, 100, 400, 272}, 0},
        {"fractional frame truncated toward zero", {10.7, -5.5, 400, 272}, {10, 25, 400, 272}, 1},
        {"pushed past the right edge and too wide", {100, 100, 1500, 272}, {0, 100, 1440, 272}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window(c.frame);
        WindowEx::AdjustWindow(window, available);
        EXPECT_EQ(window.mCalls.size(), c.calls);
        // A row with 0 calls has no last call to compare; its count alone says that the window was
        // left as it was.
        if (c.calls > 0) {
            EXPECT_EQ(window.mCalls.back(), c.expected);
        }
    }
}

TEST(WindowExTest, ResizableWindowGrowsToItsMinimumFirst) {
    const QRect available(0, 0, 800, 600);
    // The frame of 100 starts with a height of 78 below the title bar, so both directions have to
    // grow.
    FakeWindow resizable({10, 10, 100, 100}, true, 300, 200);
    WindowEx::AdjustWindow(resizable, available);
    EXPECT_EQ(resizable.Width(), 300);
    EXPECT_EQ(resizable.Height(), 200);

    FakeWindow fixed({10, 10, 100, 100}, false, 300, 200);
    WindowEx::AdjustWindow(fixed, available);
    EXPECT_EQ(fixed.Width(), 100);

    // A screen smaller than the minimum wins over the minimum.
    FakeWindow large({0, 0, 100, 100}, true, 1000, 100);
    WindowEx::AdjustWindow(large, available);
    EXPECT_EQ(large.mFrame.width, 800);
}

TEST(WindowExTest, RealWindowIsPulledOntoItsScreen) {
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect area = primary->availableGeometry();

    QWidget window;
    window.resize(200, 150);
    // QRect::right() is the last column inside, left + width - 1, so a window that starts at
    // right() - 50 has 51 columns within the area.
    window.move(area.right() - 50, area.top() + 40); // hangs over the right edge
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
    EXPECT_EQ(WindowEx::GetWindowScreen(&window), primary);
    WindowEx::AdjustWindow(&window);
    EXPECT_EQ(window.frameGeometry().right(), area.right());
    EXPECT_EQ(window.frameGeometry().top(), area.top() + 40);

    // A position saved on a screen that is gone belongs to no screen: the primary one
    // takes it.
    window.move(area.right() + 5000, area.bottom() + 5000);
    EXPECT_EQ(WindowEx::GetWindowScreen(&window), primary);
    WindowEx::AdjustWindow(&window);
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    EXPECT_EQ(window.size(), QSize(200, 150));
}

} // namespace
