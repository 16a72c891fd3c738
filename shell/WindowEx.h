#pragma once

// Keeping a window inside the usable area of its screen (the area not taken by panels and
// docks). Coordinates are global, in device-independent pixels, with y growing downwards;
// a window's bounds are its outer frame, title bar and borders included.

#include <QRect>

class QScreen;
class QWidget;

namespace WindowEx {

struct Bounds {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double Right() const { return left + width; }
    double Bottom() const { return top + height; }
};

// What AdjustWindow needs of a window, so that the rule can be checked without a screen.
class AdjustableWindow {
public:
    virtual ~AdjustableWindow() = default;
    virtual bool Resizeable() const = 0;
    virtual int Width() const = 0; // content size
    virtual int Height() const = 0;
    virtual int MinWidth() const = 0;
    virtual int MinHeight() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual Bounds Frame() const = 0;
    virtual void SetBounds(int left, int top, int width, int height) = 0;
};

// The screen that shows most of the window; the primary screen when it lies on none;
// nullptr only when there are no screens at all.
QScreen* GetWindowScreen(const QWidget* window);

// Grows a resizable window to its minimum size, then moves (and where it is too large,
// shrinks) its frame into the available area of its screen. Does nothing without a screen.
void AdjustWindow(QWidget* window);
void AdjustWindow(AdjustableWindow& window, const QRect& available);

// Sets the window's outer frame in one step.
void SetWindowBounds(QWidget* window, int left, int top, int width, int height);

} // namespace WindowEx
