#include "shell/ResponderChain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace ResponderChain {
namespace {

constexpr std::string_view kSelectAll = "selectAll:";
constexpr std::string_view kClose = "performClose:";
constexpr std::string_view kMiniaturize = "performMiniaturize:";
constexpr std::string_view kZoom = "performZoom:";
constexpr std::string_view kArrangeInFront = "arrangeInFront:";

ChainProvider& CurrentProvider() {
    static ChainProvider provider;
    return provider;
}

bool HasSelectAllSlot(const QWidget* widget) {
    return widget->metaObject()->indexOfMethod("selectAll()") >= 0;
}

// A text field or a list: anything with a selectAll() slot.
class SelectAllResponder : public MenuResponder {
public:
    explicit SelectAllResponder(QWidget* widget) : mWidget(widget) {}
    bool RespondsTo(std::string_view selector) const override { return selector == kSelectAll && mWidget; }
    bool Perform(std::string_view selector) override {
        return RespondsTo(selector) && QMetaObject::invokeMethod(mWidget.data(), "selectAll");
    }
    std::optional<bool> ValidateUserInterfaceItem(std::string_view selector) const override {
        if (selector != kSelectAll || !mWidget) {
            return false;
        }
        // A list that holds one selected row at most has nothing to select all of.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(mWidget.data())) {
            const auto mode = view->selectionMode();
            return mode == QAbstractItemView::MultiSelection ||
                   mode == QAbstractItemView::ExtendedSelection ||
                   mode == QAbstractItemView::ContiguousSelection;
        }
        return true;
    }

private:
    QPointer<QWidget> mWidget;
};

// A top-level window: close, minimise and zoom, each valid when the window offers it.
class WindowResponder : public MenuResponder {
public:
    explicit WindowResponder(QWidget* window) : mWindow(window) {}
    bool RespondsTo(std::string_view selector) const override {
        return mWindow && (selector == kClose || selector == kMiniaturize || selector == kZoom);
    }
    bool Perform(std::string_view selector) override {
        if (!RespondsTo(selector)) {
            return false;
        }
        if (selector == kClose) {
            mWindow->close();
        } else if (selector == kMiniaturize) {
            mWindow->showMinimized();
        } else if (mWindow->isMaximized()) {
            mWindow->showNormal();
        } else {
            mWindow->showMaximized();
        }
        return true;
    }
    std::optional<bool> ValidateMenuItem(std::string_view selector) const override {
        if (!mWindow) {
            return false;
        }
        const Qt::WindowFlags flags = mWindow->windowFlags();
        // Without CustomizeWindowHint the window manager decorates the window fully.
        const bool customized = flags.testFlag(Qt::CustomizeWindowHint);
        if (selector == kClose) {
            return !customized || flags.testFlag(Qt::WindowCloseButtonHint);
        }
        if (selector == kMiniaturize) {
            return !customized || flags.testFlag(Qt::WindowMinimizeButtonHint);
        }
        if (selector == kZoom) {
            return mWindow->minimumSize() != mWindow->maximumSize();
        }
        return false;
    }

private:
    QPointer<QWidget> mWindow;
};

bool IsShownWindow(const QWidget* widget) {
    return widget->isWindow() && widget->isVisible() && !widget->isMinimized() &&
           widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
}

// The application: bring all to front, valid while a window is shown.
class ApplicationResponder : public MenuResponder {
public:
    bool RespondsTo(std::string_view selector) const override { return selector == kArrangeInFront; }
    bool Perform(std::string_view selector) override {
        if (!RespondsTo(selector)) {
            return false;
        }
        QWidget* active = QApplication::activeWindow();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != active && IsShownWindow(widget)) {
                widget->raise();
            }
        }
        if (active != nullptr) {
            active->raise();
        }
        return true;
    }
    std::optional<bool> ValidateMenuItem(std::string_view selector) const override {
        if (!RespondsTo(selector)) {
            return false;
        }
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (IsShownWindow(widget)) {
                return true;
            }
        }
        return false;
    }
};

std::vector<MenuResponderPtr> WidgetChain() {
    std::vector<MenuResponderPtr> chain;
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
        if (HasSelectAllSlot(widget)) {
            chain.push_back(std::make_shared<SelectAllResponder>(widget));
        }
        if (widget->isWindow()) {
            break;
        }
    }
    if (QWidget* window = QApplication::activeWindow()) {
        chain.push_back(std::make_shared<WindowResponder>(window));
    }
    chain.push_back(std::make_shared<ApplicationResponder>());
    return chain;
}

} // namespace

std::vector<MenuResponderPtr> Chain() {
    if (const ChainProvider& provider = CurrentProvider()) {
        return provider();
    }
    return WidgetChain();
}

MenuResponderPtr TargetForAction(std::string_view selector) {
    if (selector.empty()) {
        return nullptr;
    }
    for (const MenuResponderPtr& responder : Chain()) {
        if (responder && responder->RespondsTo(selector)) {
            return responder;
        }
    }
    return nullptr;
}

bool SendAction(std::string_view selector, const MenuResponderPtr& target) {
    const MenuResponderPtr receiver = target ? target : TargetForAction(selector);
    return receiver && !selector.empty() && receiver->Perform(selector);
}

void SetChainProvider(ChainProvider provider) { CurrentProvider() = std::move(provider); }

} // namespace ResponderChain
