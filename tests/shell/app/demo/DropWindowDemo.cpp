// Shows the drop window as a user would see it, for looking at it (not a test):
//
//   drop_window_demo [dark] [stay] [PATH...]
//
// "dark" gives the application a dark palette, which is how a desktop's dark appearance
// reaches Qt and what the window goes by; "stay" unticks "Auto quit when finished"; the
// paths are then dropped on the window half a second after it shows, as a file manager
// would drop them.

#include "resources/Resources.h"
#include "shell/MainMenuBar.h"
#include "shell/Preferences.h"
#include "shell/app/App.h"
#include "shell/app/DropWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    BrisvaneResources::InitResources();
    bool dark = false;
    bool stay = false;
    QList<QUrl> dropped;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "dark") == 0) {
            dark = true;
        } else if (std::strcmp(argv[i], "stay") == 0) {
            stay = true;
        } else {
            dropped.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
        }
    }
    if (dark) {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        QApplication::setPalette(palette);
    }
    App& app = App::Instance();
    MainMenuBar::Instance();
    app.Open();
    app.NewDocument();
    DropWindow& window = DropWindow::Instance();
    if (stay) {
        window.CheckBox1()->setChecked(false);
    }
    if (!dropped.isEmpty()) {
        QTimer::singleShot(500, &window, [&window, dropped] {
            QMimeData data;
            data.setUrls(dropped);
            const QPoint at(200, 100);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &enter);
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &drop);
        });
    }
    return QApplication::exec();
}
