#pragma once

// The program's main window: files and folders dropped on it become one batch. The intake
// records the items in Zip::items, runs the name and font checks on each and tests the
// names of dropped files for 0x5C characters, then arms the batch timer. Drops are taken
// as a copy, never a move (a move would tell the file manager to delete the originals),
// and only local files are taken. One instance, reached through Instance(). Main thread
// only.

#include "platform/FolderItem.h"

#include <QMainWindow>
#include <vector>

class QCheckBox;
class QLabel;
class QMimeData;

class DropWindow : public QMainWindow {
    Q_OBJECT
public:
    // The open drop window, made and shown when none is.
    static DropWindow& Instance();
    // The open drop window, or nullptr.
    static DropWindow* Existing();

    DropWindow();
    ~DropWindow() override;

    QWidget* Canvas1() const { return mCanvas1; }
    QLabel* Label1() const { return mLabel1; }
    QCheckBox* CheckBox1() const { return mCheckBox1; }

    // After an archive job without auto-quit: "Drop here" again, the check box usable.
    void BackToIdle();

    // The intake of one drop: the items it carried, in order; null for dragged data that
    // carries no local file.
    void DropObject(const std::vector<FolderItemPtr>& dragged);

    // The local files among dropped data, in order.
    static std::vector<FolderItemPtr> DroppedItems(const QMimeData* data);

    static constexpr int kWidth = 400;
    static constexpr int kHeight = 250;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Open();
    void CheckBox1_Action(bool checked);

    QWidget* mCanvas1 = nullptr;
    QLabel* mLabel1 = nullptr;
    QCheckBox* mCheckBox1 = nullptr;
};
