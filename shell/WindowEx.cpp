/*
 * Fits a window's outer frame into the usable area of the screen it mostly covers. The widget
 * overload of AdjustWindow picks the screen, wraps the widget in an adapter and passes it to the
 * overload that holds the rule; that one works only through AdjustableWindow and sends each
 * correction back through SetBounds. Sizes come in two kinds that must not be mixed: Width and
 * Height measure the content, Frame and SetBounds the outer frame.
 */
#include "shell/WindowEx.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace WindowEx {
namespace {

// Borrows the widget without owning or guarding it, so it must not outlive the window;
// AdjustWindow keeps one only for the length of a call.
class WidgetWindow : public AdjustableWindow {
public:
    explicit WidgetWindow(QWidget* window) : mWindow(window) {}
    bool Resizeable() const override { return mWindow->minimumSize() != mWindow->maximumSize(); }
    int Width() const override { return mWindow->width(); }
    int Height() const override { return mWindow->height(); }
    int MinWidth() const override { return mWindow->minimumWidth(); }
    int MinHeight() const override { return mWindow->minimumHeight(); }
    void SetWidth(int width) override { mWindow->resize(width, mWindow->height()); }
    void SetHeight(int height) override { mWindow->resize(mWindow->width(), height); }
    Bounds Frame() const override {
        const QRect frame = mWindow->frameGeometry();
        return {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())};
    }
    void SetBounds(int left, int top, int width, int height) override {
        SetWindowBounds(mWindow, left, top, width, height);
    }

private:
    QWidget* mWindow;
};

} // namespace

QScreen* GetWindowScreen(const QWidget* window) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return nullptr;
    }
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    if (window != nullptr) {
        const QRect frame = window->frameGeometry();
        for (QScreen* screen : screens) {
            const QRect common = screen->geometry().intersected(frame);
            const qint64 area = qint64(common.width()) * common.height();
            // The strict comparison keeps the earlier screen on a tie. A frame touching no screen
            // leaves best null, which leads to the primary screen.
            if (!common.isEmpty() && area > bestArea) {
                best = screen;
                bestArea = area;
            }
        }
    }
    return best != nullptr ? best : QGuiApplication::primaryScreen();
}

void AdjustWindow(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    QScreen* screen = GetWindowScreen(window);
    if (screen == nullptr) {
        return;
    }
    WidgetWindow adapter(window);
    AdjustWindow(adapter, screen->availableGeometry());
}

void AdjustWindow(AdjustableWindow& window, const QRect& available) {
    // Done before the frame is read, because growing the content also moves the frame's right and
    // bottom edges.
    if (window.Resizeable()) {
        if (window.Width() < window.MinWidth()) {
            window.SetWidth(window.MinWidth());
        }
        if (window.Height() < window.MinHeight()) {
            window.SetHeight(window.MinHeight());
        }
    }
    const int aTop = available.y();
    const int aLeft = available.x();
    const int aWidth = available.width();
    const int aHeight = available.height();
    const int aRight = aLeft + aWidth;
    const int aBottom = aTop + aHeight;

    // The working values are read once and carried from edge to edge; each edge rereads
    // the frame as the previous edge left it.
    const Bounds start = window.Frame();
    int left = static_cast<int>(start.left);
    int top = static_cast<int>(start.top);
    int width = static_cast<int>(start.width);
    int height = static_cast<int>(start.height);

    Bounds frame = window.Frame();
    if (aTop > frame.top) {
        top = aTop;
        if (frame.Bottom() > aBottom) {
            height = aHeight;
        }
        window.SetBounds(left, top, width, height);
    }
    frame = window.Frame();
    if (aLeft > frame.left) {
        left = aLeft;
        if (frame.left + frame.width > aRight) {
            width = aWidth;
        }
        window.SetBounds(left, top, width, height);
    }
    // Catches what the left edge step pushed out. With an area from 0 to 1000 and a frame at -50,
    // 1020 wide, that step sees a right edge of 970 and only moves the frame to 0. Now the right
    // edge is 1020, left would become -20, so it is set to 0 and the width to 1000.
    frame = window.Frame();
    if (frame.Right() > aRight) {
        left = static_cast<int>(left - (frame.Right() - aRight));
        if (left < aLeft) {
            left = aLeft;
            width = aWidth;
        }
        window.SetBounds(left, top, width, height);
    }
    frame = window.Frame();
    if (frame.Bottom() > aBottom) {
        top = static_cast<int>(top - (frame.Bottom() - aBottom));
        if (top < aTop) {
            top = aTop;
            height = aHeight;
        }
        window.SetBounds(left, top, width, height);
    }
}

void SetWindowBounds(QWidget* window, int left, int top, int width, int height) {
    if (window == nullptr) {
        return;
    }
    // move() places the frame; resize() sizes the content, so take the frame's margins off.
    const QRect frame = window->frameGeometry();
    // With content of 800 by 600 in a frame of 810 by 640 the margins are 10 and 40, so a request
    // for 1000 by 700 resizes the content to 990 by 660.
    const QRect content = window->geometry();
    const int extraWidth = frame.width() - content.width();
    const int extraHeight = frame.height() - content.height();
    window->move(left, top);
    window->resize(width - extraWidth, height - extraHeight);
}

} // namespace WindowEx
