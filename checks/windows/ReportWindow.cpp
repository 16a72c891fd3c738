/*
 * Builds the window the reports share, fills its list and routes its ways out to QuitRequest. The
 * constructor places the controls from a Design, Fill then turns the sorted items into rows and
 * sets the first selection, and ShowReport puts the result on screen. Rows carry their item with
 * them, which is how a double-click later finds the file to show.
 */
#include "checks/windows/ReportWindow.h"

#include "shell/AnchorLayout.h"
#include "shell/Appearance.h"
#include "shell/ArrayEx.h"
#include "shell/GenericMethods.h"
#include "shell/Localized.h"
#include "shell/LocalizedMenu.h"
#include "shell/MBS_Icon.h"
#include "shell/MainMenuBar.h"
#include "shell/QuitRequest.h"

#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>

namespace {

constexpr int kCanvasSize = 64;

// Plain text is set explicitly because a QLabel otherwise guesses the format, and a text that
// looks like HTML would lose its tags.
QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

ReportWindow::ReportWindow(const Design& design) {
    // An accepted close also deletes the window, so a pointer that outlives it has to be guarded,
    // as the QPointer in WinBadName::Instance is.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Localized::kWindowTitle.Q());
    setWindowModality(Qt::ApplicationModal);
    GenericMethods::HideWindowButton(this);

    auto* menuBar = new QMenuBar(this);
    MainMenuBar::Instance().Populate(menuBar);
    setMenuBar(menuBar);

    auto* content = new QWidget(this);
    mLayout = new AnchorLayout(design.size, content);
    // A default QSize is -1 by -1 and therefore invalid, which leaves the layout's own minimum; 0
    // by 0 counts as valid and would be set.
    if (design.minimumSize.isValid()) {
        mLayout->SetMinimumSize(design.minimumSize);
    }
    setCentralWidget(content);

    using A = AnchorLayout::Anchor;
    mListBox1 = new myListBox(design.columns, content);
    mLayout->AddWidget(mListBox1, design.listBox1, A::Left | A::Top | A::Right | A::Bottom);

    mLabel2 = MakeLabel(design.heading, content);
    QFont heading = Appearance::FontOfSize(mLabel2->font(), 15);
    heading.setBold(true);
    mLabel2->setFont(heading);
    mLayout->AddWidget(mLabel2, design.label2, design.label2Anchors);

    mLabel1 = MakeLabel(design.explanation, content);
    mLayout->AddWidget(mLabel1, design.label1, A::Left | A::Top | A::Right);

    mCanvas1 = new QLabel(content);
    mCanvas1->setFocusPolicy(Qt::NoFocus);
    mCanvas1->setPixmap(
        MBS_Icon::GetAlertStopIcon(kCanvasSize).pixmap(QSize(kCanvasSize, kCanvasSize), devicePixelRatioF()));
    mLayout->AddWidget(mCanvas1, QRect(20, 16, kCanvasSize, kCanvasSize), A::Left | A::Top);

    mPushButton1 = new QPushButton(LocalizedMenu::kQuit.Q(), content);
    mPushButton1->setDefault(true);
    mLayout->AddWidget(mPushButton1, design.pushButton1, A::Right | A::Bottom);

    // A main window has no default-button handling of its own.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        // Return and the keypad's Enter are separate keys in Qt. Both go through click(), so they
        // end in PushButton1_Action just as the mouse does.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, mPushButton1, &QPushButton::click);
    }
    connect(mPushButton1, &QPushButton::clicked, this, &ReportWindow::PushButton1_Action);
    connect(mListBox1, &QTreeWidget::itemDoubleClicked, this, &ReportWindow::ListBox1_DoubleClick);

    setTabOrder(mListBox1, mPushButton1);
    // Comes last because the hint depends on the menu bar and the controls added above.
    resize(minimumSizeHint());
}

QStringList ReportWindow::RowCells(const FolderItemPtr& item) const {
    return {item ? QString::fromStdString(item->DisplayName()) : QString()};
}

void ReportWindow::Fill(std::vector<FolderItemPtr>& items) {
    // The widget does not sort for itself, so this order is the one shown.
    ArrayEx::Ascending(items);
    mListBox1->clear();
    for (const FolderItemPtr& item : items) {
        auto* row = new myListBoxRow(mListBox1, RowCells(item));
        row->setData(0, Qt::UserRole, QVariant::fromValue(item));
        row->setIcon(0, MBS_Icon::GetIcon(item, myListBox::kIconSize));
    }
    const int index = InitialListIndex();
    // An index of -1, or of 0 with no rows, falls to the branch that leaves nothing selected.
    if (index >= 0 && index < mListBox1->topLevelItemCount()) {
        mListBox1->setCurrentItem(mListBox1->topLevelItem(index));
    } else {
        mListBox1->setCurrentItem(nullptr);
        mListBox1->clearSelection();
    }
}

void ReportWindow::ShowReport() {
    show();
    raise();
    activateWindow();
}

void ReportWindow::ListBox1_DoubleClick() {
    const QList<QTreeWidgetItem*> selected = mListBox1->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    const FolderItemPtr item = myListBox::RowItem(selected.first());
    // The file may have gone since the list was filled; then no menu opens.
    if (!item || !item->Exists()) {
        return;
    }
    QMenu menu(this);
    QAction* show = menu.addAction(Localized::kShowInFinder.Q());
    show->setData(0);
    QAction* chosen = menu.exec(QCursor::pos());
    // exec returns null when the menu is dismissed, so that is tested before the data is read.
    if (chosen != nullptr && chosen->data().toInt() == 0) {
        GenericMethods::ShowInFinder(item);
    }
}

void ReportWindow::PushButton1_Action() { QuitRequest::Request(); }

void ReportWindow::closeEvent(QCloseEvent* event) {
    // Closed through the window manager (the buttons are gone, but Alt+F4 and the window
    // menu remain): there is nothing left to do but quit, as the Quit button would.
    event->accept();
    QuitRequest::Request();
}
