#include "job/ZipProgressWin.h"

#include "job/BetterProgressBar.h"
#include "shell/Localized.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

ZipProgressWin::ErrorPresenter& CurrentPresenter() {
    static ZipProgressWin::ErrorPresenter presenter;
    return presenter;
}

QFont SystemFontOfSize(const QFont& base, int size) {
    QFont font = base;
    font.setPixelSize(size);
    return font;
}

} // namespace

ZipProgressWin::ZipProgressWin(QWidget* parent) : QDialog(parent) {
    // Only the main thread runs updateUI: the worker queues it.
    mChannel = std::make_shared<ZipProgressChannel>(
        [this] { QMetaObject::invokeMethod(this, "updateUI", Qt::QueuedConnection); });

    setWindowTitle(Localized::Zip_Progress.Q());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(346, 87);
    setModal(false);

    mNameTxt = new QLabel(this);
    mNameTxt->setGeometry(13, 14, 320, 20);
    mNameTxt->setFont(SystemFontOfSize(font(), 10));
    mNameTxt->setTextFormat(Qt::PlainText);
    mNameTxt->setTextInteractionFlags(Qt::NoTextInteraction);

    mCancelBut = new QPushButton(QStringLiteral("Cancel"), this);
    mCancelBut->setGeometry(257, 47, 69, 20);
    mCancelBut->setFont(SystemFontOfSize(font(), 12));
    mCancelBut->setAutoDefault(false);
    connect(mCancelBut, &QPushButton::clicked, this, [this] { mChannel->Cancel(); });

    mProgBar = new BetterProgressBar(this);
    mProgBar->setGeometry(13, 52, 230, 12);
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
            const std::function<void()> closed = Closed;
            closed();
        }
    });
}

bool ZipProgressWin::z_askAboutError(const ZipProgressChannel::ErrorRequest& error) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(QString::fromLatin1(kErrorMessage));
    QString explanation = QString::fromStdString(error.message);
    if (error.file) {
        explanation += QStringLiteral("\n\nFile: ") +
                       QFile::decodeName(QByteArray::fromStdString(error.file->NativePath()));
    }
    box.setInformativeText(explanation);
    QPushButton* stop = nullptr;
    if (error.canContinue) {
        QPushButton* ignore = box.addButton(QString::fromLatin1(kIgnore), QMessageBox::AcceptRole);
        stop = box.addButton(QString::fromLatin1(kStop), QMessageBox::RejectRole);
        box.setDefaultButton(ignore);
        box.setEscapeButton(stop);
    } else {
        QPushButton* only = box.addButton(QString::fromLatin1(kStop), QMessageBox::AcceptRole);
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
        mProgBar->repaint();
    }
    if (work.name) {
        mNameTxt->setText(QString::fromStdString(*work.name));
        mNameTxt->repaint();
    }
}
