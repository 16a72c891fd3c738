/*
 * Finds who should carry out a menu command right now and hands it over. WidgetChain wraps the
 * focus widget, its parents, the active window and the application in small responders that each
 * know a few selectors; TargetForAction takes the first that responds, and SendAction calls its
 * Perform. Validation is separate from responding: a responder may claim a command and still
 * report it as not possible at the moment. Responders hold at most a guarded pointer to their
 * widget, and the one piece of shared state is the replacement provider, which Chain prefers when
 * it is set.
 */
#include "shell/ResponderChain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace ResponderChain {
namespace {

constexpr std::string_view kSelectAll = "selectAll:";
constexpr std::string_view kClose = "performClose:";
constexpr std::string_view kMiniaturize = "performMiniaturize:";
constexpr std::string_view kZoom = "performZoom:";
constexpr std::string_view kArrangeInFront = "arrangeInFront:";
// The names from here to paste: double as slot names: TextEditResponder::Perform drops the colon
// and invokes what is left, so they must keep matching the Qt slots.
constexpr std::string_view kUndo = "undo:";
constexpr std::string_view kRedo = "redo:";
constexpr std::string_view kCut = "cut:";
constexpr std::string_view kCopy = "copy:";
constexpr std::string_view kPaste = "paste:";
constexpr std::string_view kDelete = "delete:";

ChainProvider& CurrentProvider() {
    static ChainProvider provider;
    return provider;
}

// Asks the meta-object, which also knows inherited slots, so no list of widget classes is needed.
// The signature must be spelled exactly so, without spaces.
bool HasSelectAllSlot(const QWidget* widget) {
    return widget->metaObject()->indexOfMethod("selectAll()") >= 0;
}

// A text field or a list: anything with a selectAll() slot.
class SelectAllResponder : public MenuResponder {
public:
    explicit SelectAllResponder(QWidget* widget) : mWidget(widget) {}
    // The selection mode plays no part here: a single-selection list still responds, so the search
    // ends at it and validation then turns the command off.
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
    // Becomes null when the widget is destroyed, so a responder that outlives its widget stops
    // responding instead of using a dangling pointer.
    QPointer<QWidget> mWidget;
};

bool ClipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasText();
}

// A text field (one line or several): the edit commands, each valid when the field can
// carry it out now (something to undo, a selection to copy, an editable field to paste
// into). Select All stays with SelectAllResponder further down the chain.
class TextEditResponder : public MenuResponder {
public:
    explicit TextEditResponder(QWidget* widget) : mWidget(widget) {}

    static bool Handles(const QWidget* widget) {
        return qobject_cast<const QLineEdit*>(widget) != nullptr ||
               qobject_cast<const QTextEdit*>(widget) != nullptr ||
               qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
    }

    bool RespondsTo(std::string_view selector) const override {
        return mWidget && (selector == kUndo || selector == kRedo || selector == kCut || selector == kCopy ||
                           selector == kPaste || selector == kDelete);
    }
    bool Perform(std::string_view selector) override {
        if (!RespondsTo(selector)) {
            return false;
        }
        // Handled apart because the fields have no slot named after this selector. textCursor()
        // returns a copy, but removing text through it edits the field's own document.
        if (selector == kDelete) {
            if (auto* line = qobject_cast<QLineEdit*>(mWidget.data())) {
                line->del();
            } else if (auto* text = qobject_cast<QTextEdit*>(mWidget.data())) {
                text->textCursor().removeSelectedText();
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(mWidget.data())) {
                plain->textCursor().removeSelectedText();
            }
            return true;
        }
        // undo: -> undo(), and so on: the three field classes have these slots.
        const std::string slot(selector.substr(0, selector.size() - 1));
        // For "cut:" the name is "cut", so cut() is invoked. The std::string copy supplies the
        // terminating null that a string_view does not promise.
        return QMetaObject::invokeMethod(mWidget.data(), slot.c_str());
    }
    std::optional<bool> ValidateMenuItem(std::string_view selector) const override {
        if (!RespondsTo(selector)) {
            return false;
        }
        // These starting values turn every command off, so a widget matching none of the three
        // classes below would offer nothing.
        bool readOnly = true;
        bool undo = false;
        bool redo = false;
        bool selection = false;
        if (const auto* line = qobject_cast<const QLineEdit*>(mWidget.data())) {
            readOnly = line->isReadOnly();
            undo = line->isUndoAvailable();
            redo = line->isRedoAvailable();
            // A password field never gives its text away.
            selection = line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        } else if (const auto* text = qobject_cast<const QTextEdit*>(mWidget.data())) {
            readOnly = text->isReadOnly();
            undo = text->document()->isUndoAvailable();
            redo = text->document()->isRedoAvailable();
            selection = text->textCursor().hasSelection();
        } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(mWidget.data())) {
            readOnly = plain->isReadOnly();
            undo = plain->document()->isUndoAvailable();
            redo = plain->document()->isRedoAvailable();
            selection = plain->textCursor().hasSelection();
        }
        // Decided before the read-only test because copying changes nothing: a read-only field
        // with a selection offers Copy but not Cut.
        if (selector == kCopy) {
            return selection;
        }
        if (readOnly) {
            return false;
        }
        if (selector == kUndo) {
            return undo;
        }
        if (selector == kRedo) {
            return redo;
        }
        if (selector == kPaste) {
            return ClipboardHasText();
        }
        return selection; // cut:, delete:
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
            // close() asks the window, whose close event may refuse. The true returned below means
            // that the command was taken, not that the window is gone.
            mWindow->close();
        } else if (selector == kMiniaturize) {
            // After this branch only zoom is left, and it toggles: a maximized window returns to
            // its normal size, any other is maximized.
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
        // With CustomizeWindowHint each button counts only if its own flag is set: a window that
        // adds just WindowCloseButtonHint can be closed but not minimised from the menu.
        if (selector == kClose) {
            return !customized || flags.testFlag(Qt::WindowCloseButtonHint);
        }
        if (selector == kMiniaturize) {
            return !customized || flags.testFlag(Qt::WindowMinimizeButtonHint);
        }
        if (selector == kZoom) {
            // Equal minimum and maximum sizes, as setFixedSize() leaves them, mean there is no
            // other size to zoom to.
            return mWindow->minimumSize() != mWindow->maximumSize();
        }
        return false;
    }

private:
    QPointer<QWidget> mWindow;
};

// Minimised windows do not count, so bringing all to front leaves them minimised, and a program
// with nothing but minimised windows has the command disabled.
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
        // The active window is left out of the loop and raised last, so that it ends up above the
        // others instead of being covered by them.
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

// Order decides who wins, nearest first. With the focus in a line edit inside a plain dialog the
// chain is text edit, select all, window, application. Without a focus widget the loop adds
// nothing and only the window, if one is active, and the application remain.
std::vector<MenuResponderPtr> WidgetChain() {
    std::vector<MenuResponderPtr> chain;
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
        if (TextEditResponder::Handles(widget)) {
            chain.push_back(std::make_shared<TextEditResponder>(widget));
        }
        if (HasSelectAllSlot(widget)) {
            chain.push_back(std::make_shared<SelectAllResponder>(widget));
        }
        // A dialog's parentWidget() may be the window that owns it; stopping here keeps commands
        // from reaching fields in that other window.
        if (widget->isWindow()) {
            break;
        }
    }
    if (QWidget* window = QApplication::activeWindow()) {
        chain.push_back(std::make_shared<WindowResponder>(window));
    }
    // Added unconditionally and last, so this chain is never empty.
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
    // The null test matters for a provider's chain, which may hold empty pointers. The returned
    // shared pointer keeps the responder alive after the temporary chain is gone.
    for (const MenuResponderPtr& responder : Chain()) {
        if (responder && responder->RespondsTo(selector)) {
            return responder;
        }
    }
    return nullptr;
}

bool SendAction(std::string_view selector, const MenuResponderPtr& target) {
    // A given target is the only one asked. If it declines, or if the responder found in the chain
    // fails in Perform, the command is not offered to anyone further along.
    const MenuResponderPtr receiver = target ? target : TargetForAction(selector);
    return receiver && !selector.empty() && receiver->Perform(selector);
}

void SetChainProvider(ChainProvider provider) { CurrentProvider() = std::move(provider); }

} // namespace ResponderChain
