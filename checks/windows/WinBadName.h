#pragma once

// The report of items whose names Windows cannot store or would show garbled. Each
// offending character of the selected name is shown as a red "▁".

#include "checks/windows/NameReportWindow.h"

class WinBadName : public NameReportWindow {
    Q_OBJECT
public:
    // The open window, made when none is.
    static WinBadName& Instance();

    WinBadName();

    // The Japanese texts are shorter: the window is this much narrower under them.
    static constexpr int kJapaneseNarrowing = 74;
};
