#pragma once

// The report of fonts that zipping breaks (font suitcases, Type 1 fonts): name and kind of
// each, nothing selected.

#include "checks/windows/ReportWindow.h"

class WinBadFont : public ReportWindow {
    Q_OBJECT
public:
    // The open window, made when none is.
    static WinBadFont& Instance();

    WinBadFont();

    static constexpr int kKindColumnWidth = 270;

protected:
    QStringList RowCells(const FolderItemPtr& item) const override;
    int InitialListIndex() const override { return -1; }
};
