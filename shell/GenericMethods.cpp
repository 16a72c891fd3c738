/*
 * Shows one-button alerts, reveals items in the file manager and strips title-bar buttons. Both
 * alerts go through one builder, which hands the finished box to a replaceable presenter or runs
 * it modally. Revealing works likewise: a replaceable handler comes first, then a D-Bus call, and
 * the item's folder is opened if that call fails.
 */
#include "shell/GenericMethods.h"

#include "shell/LocalizedMenu.h"
#include "shell/QuitRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace GenericMethods {
namespace {

// The presenter is created on first use, and an empty function stands for the default behaviour,
// so callers test it before calling.
AlertPresenter& CurrentPresenter() {
    static AlertPresenter presenter;
    return presenter;
}

RevealHandler& CurrentRevealHandler() {
    static RevealHandler handler;
    return handler;
}

QString ToQ(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowOneButtonAlert(std::string_view message, std::string_view explanation, QWidget* window,
                        const QString& buttonText) {
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    // Without a text of its own the button is Qt's standard OK, in the user's language.
    QPushButton* button = buttonText.isEmpty() ? box.addButton(QMessageBox::Ok)
                                               : box.addButton(buttonText, QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    // With this, Esc and closing the box count as pressing the one button.
    box.setEscapeButton(button);
    box.setText(ToQ(message));
    box.setInformativeText(ToQ(explanation));
    // The message is the alert's bold first line; Qt sets it in the ordinary weight.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    box.setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    if (const AlertPresenter& presenter = CurrentPresenter()) {
        presenter(box);
        return;
    }
    // exec returns only after the box is dismissed, so raising and activating it must come before.
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace

void ShowAlertModalOK(std::string_view message, std::string_view explanation, QWidget* window) {
    ShowOneButtonAlert(message, explanation, window, QString());
}

void ShowAlertModalQuit(std::string_view message, std::string_view explanation, QWidget* window) {
    ShowOneButtonAlert(message, explanation, window, LocalizedMenu::kQuit.Q());
    // Reached only after the alert has been dismissed or the presenter has returned, so the
    // message is seen before the program starts to quit.
    QuitRequest::Request();
}

void ShowInFinder(const FolderItemPtr& item) {
    if (!item || !item->Exists()) {
        return;
    }
    // The native path is raw bytes; decodeName turns them into a QString by Qt's own rule for file
    // names.
    const QString path = QFile::decodeName(QByteArray::fromStdString(item->NativePath()));
    if (const RevealHandler& handler = CurrentRevealHandler()) {
        handler(path);
    } else {
        RevealInFileManager(path);
    }
}

void HideWindowButton(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // setWindowFlags hides the window, so its visibility has to be read beforehand to know whether
    // to show it again.
    const bool wasVisible = window->isVisible();
    Qt::WindowFlags flags = window->windowFlags();
    flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowFullscreenButtonHint);
    // CustomizeWindowHint switches off the default title-bar hints, which could otherwise bring
    // the cleared buttons back.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    window->setWindowFlags(flags);
    if (wasVisible) {
        window->show();
    }
}

void SetAlertPresenter(AlertPresenter presenter) { CurrentPresenter() = std::move(presenter); }

void SetRevealHandler(RevealHandler handler) { CurrentRevealHandler() = std::move(handler); }

void RevealInFileManager(const QString& path) {
    // absolutePath drops the last component: for /home/a/b.zip the fallback opens /home/a.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects a list of URIs and a string, so both arguments are sent even though only
    // the first names the item.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager that is slow to start must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    // The folder is captured by value because this function has returned by the time the reply
    // arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [folder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             QDesktopServices::openUrl(folder);
                         }
                         finished->deleteLater();
                     });
}

} // namespace GenericMethods
