#include "shell/MBS_Icon.h"

#include <QApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QStyle>

namespace MBS_Icon {
namespace {

// The image drawn at size x size points for one device pixel ratio. Icons never grow
// past their largest bitmap on their own (the built-in alert icons are 32 pixels), so a
// smaller bitmap is scaled up.
QPixmap Representation(const QIcon& image, int size, qreal ratio) {
    const QSize pixels(qRound(size * ratio), qRound(size * ratio));
    QPixmap pixmap = image.pixmap(QSize(size, size), ratio);
    if (pixmap.size() != pixels) {
        pixmap = pixmap.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon TwoResolutions(const QIcon& image, int size) {
    QIcon picture;
    if (image.isNull()) {
        return picture;
    }
    picture.addPixmap(Representation(image, size, 1.0));
    picture.addPixmap(Representation(image, size, 2.0));
    return picture;
}

QIcon ThemeIcon(const FolderItem& file) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(file.NativePath()));
    QMimeType type;
    if (file.IsSymlink()) {
        type = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/symlink"));
    } else if (file.IsFolder()) {
        type = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
    } else {
        type = QMimeDatabase().mimeTypeForFile(path);
    }
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull() && QApplication::style() != nullptr) {
        icon =
            QApplication::style()->standardIcon(file.IsFolder() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    return icon;
}

} // namespace

QIcon GetIcon(const FolderItemPtr& file, int size) {
    if (!file || !file->Exists()) {
        return {};
    }
    return TwoResolutions(ThemeIcon(*file), size);
}

QIcon GetAlertStopIcon(int size) {
    // The theme's error icon is drawn for any size; the style's own is a 32-pixel bitmap
    // that turns blurry when scaled up, so it only stands in when no theme has one.
    QIcon image = QIcon::fromTheme(QStringLiteral("dialog-error"));
    if (image.isNull() && QApplication::style() != nullptr) {
        image = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    return TwoResolutions(image, size);
}

} // namespace MBS_Icon
