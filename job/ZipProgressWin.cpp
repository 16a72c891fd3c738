/*
 * Builds the progress dialog and carries out on the main thread what its channel holds. A wake-up
 * from the worker runs updateUI, which settles a pending error first and then closes the window or
 * refreshes the bar and label. Cancel, Escape and an early close request just set the channel's
 * cancel flag; the window goes away after TakeWork has handed out the close step, which lets
 * closeEvent accept and then run Closed. Setup must come before the job starts, since it wipes a
 * recorded error and cancel.
 */
#include "job/ZipProgressWin.h"

#include "job/BetterProgressBar.h"
#include "job/MainThreadWake.h"
#include "shell/AnchorLayout.h"
#include "shell/Appearance.h"
#include "shell/Localized.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// One presenter for the whole process, empty until SetErrorPresenter fills it; while it is empty
// the box runs with exec().
ZipProgressWin::ErrorPresenter& CurrentPresenter() {
    static ZipProgressWin::ErrorPresenter presenter;
    return presenter;
}

} // namespace

ZipProgressWin::ZipProgressWin(QWidget* parent) : QDialog(parent) {
    // Only the main thread runs updateUI: the worker wakes it.
    auto* wake = new MainThreadWake([this] { updateUI(); }, this);
    mChannel = std::make_shared<ZipProgressChannel>(wake->Poster());

    setWindowTitle(Localized::Zip_Progress.Q());
    // CustomizeWindowHint turns off the default title bar buttons and only the title is asked for
    // again, so no close button is requested.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    auto* layout = new AnchorLayout(QSize(346, 87), this);
    using A = AnchorLayout::Anchor;

    mNameTxt = new QLabel(this);
    layout->AddWidget(mNameTxt, QRect(13, 14, 320, 20), A::Left | A::Top | A::KeepWidth);
    mNameTxt->setFont(Appearance::FontOfSize(font(), 10));
    // Entry names are arbitrary text; without this, Qt could take one containing tags for rich
    // text.
    mNameTxt->setTextFormat(Qt::PlainText);
    mNameTxt->setTextInteractionFlags(Qt::NoTextInteraction);

    mCancelBut = new QPushButton(Localized::kCancel.Q(), this);
    layout->AddWidget(mCancelBut, QRect(257, 47, 69, 20), A::Left | A::Top);
    mCancelBut->setFont(Appearance::FontOfSize(font(), 12));
    // Push buttons in a dialog are auto-default; left so, Enter could press Cancel and end the
    // job.
    mCancelBut->setAutoDefault(false);
    connect(mCancelBut, &QPushButton::clicked, this, [this] { mChannel->Cancel(); });

    mProgBar = new BetterProgressBar(this);
    layout->AddWidget(mProgBar, QRect(13, 52, 230, 12), A::Left | A::Top);
    // Not resizable: as large as the texts need, never smaller than the design.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

ZipProgressWin::~ZipProgressWin() = default;

void ZipProgressWin::SetErrorPresenter(ErrorPresenter presenter) {
    CurrentPresenter() = std::move(presenter);
}

void ZipProgressWin::Setup() {
    mChannel->Reset();
    mNameTxt->setText(QString());
    mProgBar->Clear();
    show();
}

void ZipProgressWin::reject() {
    // Escape is the cancel button's key: it cancels the job, the window stays.
    mChannel->Cancel();
}

void ZipProgressWin::closeEvent(QCloseEvent* event) {
    // Closing() turns true inside TakeWork, before updateUI calls close(), so the window's own
    // close passes this test while an earlier request becomes a cancel.
    if (!mChannel->Closing()) {
        mChannel->Cancel();
        event->ignore();
        return;
    }
    // Not QDialog's handler: that one would reject(), which here means cancel.
    event->accept();
    // Once the window is gone from the screen: what follows asks which windows are left.
    QTimer::singleShot(0, this, [this] {
        if (Closed) {
            // Runs a copy, so the callback may replace Closed or delete the window without
            // destroying the function being executed.
            const std::function<void()> closed = Closed;
            closed();
        }
    });
}

bool ZipProgressWin::z_askAboutError(const ZipProgressChannel::ErrorRequest& error) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(windowTitle());
    box.setText(Localized::kErrorOccurred.Q());
    QString explanation = QString::fromStdString(error.message);
    if (error.file) {
        explanation += QStringLiteral("\n\n") + Localized::kErrorFile.Q() +
                       QFile::decodeName(QByteArray::fromStdString(error.file->NativePath()));
    }
    box.setInformativeText(explanation);
    QPushButton* stop = nullptr;
    // With a choice, Enter means Ignore and Escape means Stop. A fatal error offers Stop alone,
    // and the result is true however the box ends.
    if (error.canContinue) {
        QPushButton* ignore = box.addButton(Localized::kIgnore.Q(), QMessageBox::AcceptRole);
        stop = box.addButton(Localized::kStop.Q(), QMessageBox::RejectRole);
        box.setDefaultButton(ignore);
        box.setEscapeButton(stop);
    } else {
        QPushButton* only = box.addButton(Localized::kStop.Q(), QMessageBox::AcceptRole);
        box.setDefaultButton(only);
        box.setEscapeButton(only);
    }
    if (const ErrorPresenter& presenter = CurrentPresenter()) {
        presenter(box);
    } else {
        box.exec();
    }
    return !error.canContinue || (stop != nullptr && box.clickedButton() == stop);
}

void ZipProgressWin::updateUI() {
    const QPointer<ZipProgressWin> self(this);
    if (std::optional<ZipProgressChannel::ErrorRequest> error = mChannel->TakeError()) {
        const bool wantsAbort = z_askAboutError(*error);
        mChannel->AnswerError(wantsAbort);
        if (!self) {
            return;
        }
    }
    // The answered worker may already be running again; what it has recorded by now is applied in
    // this same pass.
    const ZipProgressChannel::Work work = mChannel->TakeWork();
    switch (work.step) {
    case ZipProgressChannel::Step::Nothing:
        return;
    case ZipProgressChannel::Step::Close:
        close();
        return;
    case ZipProgressChannel::Step::Apply:
        break;
    }
    if (work.maximum) {
        mProgBar->SetMaximum(*work.maximum);
        mProgBar->SetValue(work.value);
        // repaint() draws at once instead of leaving a paint event for the event loop.
        mProgBar->repaint();
    }
    if (work.name) {
        // A long path keeps its start and its file name, as file managers show one.
        const QString name = QString::fromStdString(*work.name);
        mNameTxt->setText(mNameTxt->fontMetrics().elidedText(name, Qt::ElideMiddle, mNameTxt->width()));
        mNameTxt->setToolTip(name);
        mNameTxt->repaint();
    }
}
