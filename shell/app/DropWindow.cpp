/*
 * Turns each drop into a batch and owns the window that takes it. Dragged data is accepted only if
 * it holds a local file; dropEvent makes items of it and queues DropObject, which refills the
 * shared lists in Zip and NameCheck and arms App's timer to judge them. App's IsProcessed flag
 * shuts the intake, and is tested both at the drop and when the queued call runs. The check box
 * and the position are read from Preferences in Open and written back on close, while a close
 * during a job becomes a quit request instead.
 */
#include "shell/app/DropWindow.h"

#include "checks/NameCheck.h"
#include "job/Zip.h"
#include "shell/AnchorLayout.h"
#include "shell/Appearance.h"
#include "shell/Localized.h"
#include "shell/MainMenuBar.h"
#include "shell/Preferences.h"
#include "shell/QuitRequest.h"
#include "shell/WindowEx.h"
#include "shell/app/App.h"
#include "shell/app/Artwork.h"
#include "shell/app/LocalPath.h"
#include "shell/app/MultipleDropTimer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QUrl>

namespace {

// Becomes null by itself when the window is deleted, so the next Instance call builds a new one.
QPointer<DropWindow> gInstance;

const QColor kLabelGrey(0x79, 0x79, 0x79);

// The artwork; which picture is drawn is decided at every paint, so it follows the
// appearance.
class DropCanvas : public QWidget {
public:
    explicit DropCanvas(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const std::shared_ptr<QSvgRenderer> picture =
            Appearance::IsDarkMode(palette()) ? Artwork::IconLargeDark() : Artwork::IconLarge();
        if (picture) {
            QPainter painter(this);
            picture->render(&painter, QRectF(rect()));
        }
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QWidget::changeEvent(event);
    }
};

// One local URL is enough: a mixed drop is taken, and its other URLs become null items that
// DropObject skips.
bool CarriesLocalFile(const QMimeData* data) {
    if (data == nullptr) {
        return false;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return true;
        }
    }
    return false;
}

} // namespace

DropWindow& DropWindow::Instance() {
    if (!gInstance) {
        gInstance = new DropWindow();
        gInstance->show();
    }
    return *gInstance;
}

DropWindow* DropWindow::Existing() { return gInstance.data(); }

DropWindow::DropWindow() {
    // Set before the rest of the constructor runs, so a window built directly is also the one
    // Existing returns.
    gInstance = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brisvane"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* menuBar = new QMenuBar(this);
    MainMenuBar::Instance().Populate(menuBar);
    setMenuBar(menuBar);

    auto* content = new QWidget(this);
    auto* layout = new AnchorLayout(QSize(kWidth, kHeight), content);
    setCentralWidget(content);
    using A = AnchorLayout::Anchor;

    mCanvas1 = new DropCanvas(content);
    layout->AddWidget(mCanvas1, QRect(135, 32, 130, 130), A::HCentre | A::Top);

    mLabel1 = new QLabel(Localized::Drop_here.Q(), content);
    layout->AddWidget(mLabel1, QRect(0, 170, 400, 22), A::Left | A::Right | A::Top);
    mLabel1->setAlignment(Qt::AlignCenter);
    mLabel1->setTextInteractionFlags(Qt::NoTextInteraction);
    mLabel1->setAutoFillBackground(true);
    QFont labelFont = Appearance::FontOfSize(mLabel1->font(), 14);
    labelFont.setBold(true);
    mLabel1->setFont(labelFont);
    QPalette labelPalette = mLabel1->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::black);
    mLabel1->setPalette(labelPalette);

    mCheckBox1 = new QCheckBox(Localized::Auto_quit_when_finished.Q(), content);
    layout->AddWidget(mCheckBox1, QRect(18, 216, 191, 20), A::Left | A::Bottom);
    // Checked before the signal is connected, so this default does not overwrite the stored
    // preference that Open applies later.
    mCheckBox1->setChecked(true);
    connect(mCheckBox1, &QCheckBox::toggled, this, &DropWindow::CheckBox1_Action);

    setTabOrder(mCanvas1, mLabel1);
    setTabOrder(mLabel1, mCheckBox1);
    // Not resizable: the window is as large as its texts need at the desktop's font, and
    // never smaller than its design.
    QMainWindow::layout()->setSizeConstraint(QLayout::SetFixedSize);
    // The size must be settled here, because the centring below works from rect().
    adjustSize();

    // First placement: the middle of the main screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // On a 1920 by 1080 area at the origin, a 400 by 250 window goes to (959 - 199, 539 -
        // 124), that is (760, 415).
        move(available.center() - rect().center());
    }
    // Comes last, so that a stored position replaces the centred one.
    Open();
}

DropWindow::~DropWindow() = default;

void DropWindow::Open() {
    App::Instance().UsedDropWindow = true;
    // Any file and folders (FileTypeGroup1::All).
    setAcceptDrops(true);
    mCheckBox1->setChecked(Preferences::pAutoClose);
    // Only -1 in both values means that no position is stored; a left of -1 with a top of 40 is
    // still applied.
    if (Preferences::pWinLeft != -1 || Preferences::pWinTop != -1) {
        move(static_cast<int>(Preferences::pWinLeft), static_cast<int>(Preferences::pWinTop));
        WindowEx::AdjustWindow(this);
    }
}

void DropWindow::CheckBox1_Action(bool checked) {
    // At once: the job reads the setting when it ends.
    Preferences::pAutoClose = checked;
}

void DropWindow::paintEvent(QPaintEvent* event) {
    QPalette labelPalette = mLabel1->palette();
    // Only the first paint turns the black text grey; later paints find the colour set and do not
    // touch the palette again.
    if (labelPalette.color(QPalette::WindowText) != kLabelGrey) {
        labelPalette.setColor(QPalette::WindowText, kLabelGrey);
        mLabel1->setPalette(labelPalette);
    }
    QMainWindow::paintEvent(event);
}

void DropWindow::closeEvent(QCloseEvent* event) {
    if (Zip::JobRunning()) {
        // Closing now is quitting during a job: the job is cancelled first.
        event->ignore();
        QuitRequest::Request();
        return;
    }
    Preferences::pAutoClose = mCheckBox1->isChecked();
    // x() and y() include the window frame, as move() does, so the window does not creep by the
    // frame's size from one run to the next.
    Preferences::pWinLeft = x();
    Preferences::pWinTop = y();
    event->accept();
    // After the close has finished: a quit now would close this window once more.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QuitRequest::Request(); });
}

// Undoes what DropObject did to the label and the check box. App's IsProcessed is not touched
// here, so this alone does not open the intake again.
void DropWindow::BackToIdle() {
    mLabel1->setText(Localized::Drop_here.Q());
    mCheckBox1->setEnabled(true);
}

std::vector<FolderItemPtr> DropWindow::DroppedItems(const QMimeData* data) {
    std::vector<FolderItemPtr> items;
    if (data == nullptr) {
        return items;
    }
    for (const QUrl& url : data->urls()) {
        const std::string path = LocalPath::FromUrl(url);
        // A URL without a usable local path keeps its place as null, so the result has one entry
        // per URL.
        items.push_back(path.empty() ? nullptr : FolderItem::Make(path));
    }
    return items;
}

void DropWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (CarriesLocalFile(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DropWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (CarriesLocalFile(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DropWindow::dropEvent(QDropEvent* event) {
    if (App::Instance().IsProcessed || !CarriesLocalFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The walk of a large folder takes a while: the drag source is released first.
    const std::vector<FolderItemPtr> dragged = DroppedItems(event->mimeData());
    // The items are copied into the call because the event's data does not outlive the drag. With
    // this window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, dragged] { DropObject(dragged); });
}

void DropWindow::DropObject(const std::vector<FolderItemPtr>& dragged) {
    App& app = App::Instance();
    if (app.IsProcessed) {
        return;
    }
    // A drop starts a new batch, replacing one that has not been judged yet, results and
    // all: a 0x5C hit of the replaced batch must not block this one.
    Zip::items.clear();
    NameCheck::BadNameItems.clear();
    NameCheck::BadFiles.clear();
    NameCheck::Bad5CNameItems.clear();
    mCheckBox1->setEnabled(false);
    mLabel1->setText(Localized::kZIP_Compressing.Q());
    // Painted at once, since the loop below keeps the event loop from painting until the whole
    // intake is done.
    mLabel1->repaint();
    // Stops a countdown left from the previous drop, which must not judge a half-filled list.
    app.DropTimer->Mode(0);
    for (const FolderItemPtr& item : dragged) {
        // The null test has to come first. InBatch also sees items added earlier in this loop, so
        // a path dropped twice is taken once.
        if (!item || item->Alias() || App::InBatch(item)) {
            continue;
        }
        // A hit is only recorded: the file still joins the batch, and the timer decides later
        // whether it blocks the archive.
        if (!item->IsFolder() && NameCheck::Has5CCharacter(item->DisplayName())) {
            NameCheck::Bad5CNameItems.push_back(item);
        }
        Zip::items.push_back(item);
        NameCheck::All(item);
    }
    // Armed even when every item was skipped, so that an empty batch gets its alert.
    app.DropTimer->Mode(1);
}
