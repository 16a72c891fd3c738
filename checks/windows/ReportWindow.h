#pragma once

// What the three report windows share: the stop icon, a bold heading, an explanation, the
// list of offending items and a Quit button, in a titled window without title-bar buttons
// that blocks the rest of the program. The only way on is to quit: the Quit button,
// Return, and closing the window through the window manager all ask the program to quit.
// Double-clicking a row offers to show the item in the file manager.

#include "checks/windows/myListBox.h"
#include "platform/FolderItem.h"

#include <QMainWindow>
#include <QStringList>
#include <vector>

class AnchorLayout;
class QLabel;
class QPushButton;

class ReportWindow : public QMainWindow {
    Q_OBJECT
public:
    // Where the controls of one window sit, in points of its design size.
    struct Design {
        QSize size;
        int columns;
        QRect listBox1;
        QRect label1;
        QRect label2;
        int label2Anchors;
        QRect pushButton1;
        QString heading;
        QString explanation;
        QSize minimumSize; // the size when empty
    };

    // Sorts the result list in place into the file manager's order, then fills the list
    // with one row per item (its icon at 18 points, the item in the row's cell tag) and
    // selects the first row (name reports) or none (font report).
    void Fill(std::vector<FolderItemPtr>& items);

    // Brings the program to the front and shows the window.
    void ShowReport();

    myListBox* ListBox1() const { return mListBox1; }
    QLabel* Canvas1() const { return mCanvas1; }
    QLabel* Label1() const { return mLabel1; } // explanation
    QLabel* Label2() const { return mLabel2; } // heading
    QPushButton* PushButton1() const { return mPushButton1; }

protected:
    explicit ReportWindow(const Design& design);

    AnchorLayout* Layout() const { return mLayout; }

    // The texts of a row's cells; column 0 is the item's name.
    virtual QStringList RowCells(const FolderItemPtr& item) const;
    virtual int InitialListIndex() const = 0;

    void closeEvent(QCloseEvent* event) override;

private:
    void ListBox1_DoubleClick();
    void PushButton1_Action();

    AnchorLayout* mLayout = nullptr;
    myListBox* mListBox1 = nullptr;
    QLabel* mCanvas1 = nullptr;
    QLabel* mLabel1 = nullptr;
    QLabel* mLabel2 = nullptr;
    QPushButton* mPushButton1 = nullptr;
};
