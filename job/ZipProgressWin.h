#pragma once

// The small window of one archive job: the current entry's name, a scaled progress bar and
// Cancel. The worker thread reaches it only through its channel (ZipProgressChannel); the
// window applies what the channel holds on the main thread, asks the user about errors in
// a modal dialog while the worker waits, and closes itself once the worker has finished.
// While the job runs, a close request (window manager, Escape, quitting) cancels the job
// instead of closing the window.

#include "job/ZipProgressChannel.h"

#include <QDialog>
#include <functional>
#include <memory>

class BetterProgressBar;
class QLabel;
class QMessageBox;
class QPushButton;

class ZipProgressWin : public QDialog {
    Q_OBJECT
public:
    explicit ZipProgressWin(QWidget* parent = nullptr);
    ~ZipProgressWin() override;

    // Empties the label and the bar, forgets errors and cancels, and shows the window.
    void Setup();

    // The worker's side of the window; shared so that it can outlive neither party's
    // references by accident.
    const std::shared_ptr<ZipProgressChannel>& Channel() const { return mChannel; }

    // Runs once the window has closed at the end of its job.
    std::function<void()> Closed;

    QLabel* nameTxt() const { return mNameTxt; }
    QPushButton* cancelBut() const { return mCancelBut; }
    BetterProgressBar* progBar() const { return mProgBar; }

    // How the error dialog is put on screen: the default runs it modally. Tests replace
    // it to read and answer the box; an empty function restores the default.
    using ErrorPresenter = std::function<void(QMessageBox& box)>;
    static void SetErrorPresenter(ErrorPresenter presenter);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Applies what the channel holds, in order: the error dialog, the close, the bar and
    // the label. Invokable by name, so a post from the worker leaves every byte of the
    // queued call to Qt: nothing the worker allocates is read by the main thread unlocked.
    Q_INVOKABLE void updateUI();
    // True when the user chose to stop.
    bool z_askAboutError(const ZipProgressChannel::ErrorRequest& error);

    std::shared_ptr<ZipProgressChannel> mChannel;
    QLabel* mNameTxt = nullptr;
    QPushButton* mCancelBut = nullptr;
    BetterProgressBar* mProgBar = nullptr;
};
