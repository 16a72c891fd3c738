#pragma once

// The Quit item: choosing it asks the program to quit (QuitRequest).

#include <QAction>

class QuitMenuItem : public QAction {
    Q_OBJECT
public:
    explicit QuitMenuItem(QObject* parent = nullptr);
};
