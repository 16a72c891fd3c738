#pragma once

// A report window that also shows the selected item's name in a one-line field, with the
// offending characters marked in red (see NameMarking).

#include "checks/windows/NameMarking.h"
#include "checks/windows/ReportWindow.h"

class QTextEdit;

class NameReportWindow : public ReportWindow {
    Q_OBJECT
public:
    struct NameDesign {
        QRect labelName;
        QRect separator1;
        QRect separator2;
        NameMarking::Mode mode;
    };

    QTextEdit* LabelName() const { return mLabelName; }

protected:
    NameReportWindow(const Design& design, const NameDesign& nameDesign);

    int InitialListIndex() const override { return 0; }
    void changeEvent(QEvent* event) override;

private:
    void ListBox1_Change();

    QTextEdit* mLabelName = nullptr;
    NameMarking::Mode mMode;
};
