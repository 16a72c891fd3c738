#include "shell/app/LocalPath.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QUrl>
#include <cerrno>
#include <unistd.h>

namespace {

std::string CurrentFolder() {
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

// Latin-1 maps each byte to one character and back, so Qt's path cleaning, which looks
// only at "/" and ".", keeps every other byte as it was.
std::string Cleaned(const std::string& path) {
    const QByteArray cleaned =
        QDir::cleanPath(QString::fromLatin1(path.data(), static_cast<qsizetype>(path.size()))).toLatin1();
    return cleaned.toStdString();
}

// The bytes of an argument outside ASCII as percent-escapes, so that QUrl, which reads
// text, keeps them as bytes.
QString EscapedAboveAscii(std::string_view argument) {
    QByteArray escaped;
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            escaped.append(c);
        } else {
            escaped.append('%').append(QByteArray::number(byte, 16).toUpper());
        }
    }
    return QString::fromLatin1(escaped);
}

} // namespace

namespace LocalPath {

std::string Absolute(std::string_view path) {
    std::string full;
    if (!path.starts_with('/')) {
        full = CurrentFolder();
        full += '/';
    }
    full += path;
    if (full == "/") {
        return full;
    }
    // As QFileInfo: a folder named with its slash keeps it.
    return Cleaned(full) + (full.ends_with('/') ? "/" : "");
}

std::string FromUrl(const QUrl& url) {
    if (!url.isLocalFile()) {
        return {};
    }
    std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    if (const QString host = url.host(); !host.isEmpty()) {
        path = "//" + host.toStdString() + (path.starts_with('/') ? "" : "/") + path;
    }
    if (path.find('\0') != std::string::npos) {
        return {};
    }
    return path;
}

std::string FromArgument(std::string_view argument) {
    std::string path;
    if (argument.starts_with("file://")) {
        path = FromUrl(QUrl(EscapedAboveAscii(argument)));
    } else if (argument.find('\0') == std::string_view::npos) {
        path = argument;
    }
    if (path.empty()) {
        return {};
    }
    return Absolute(path);
}

} // namespace LocalPath
