#pragma once

// The report of dropped files whose names hold a Shift-JIS character with the second
// byte 0x5C. Those characters of the selected name are shown in red.

#include "checks/windows/NameReportWindow.h"

class Win5CName : public NameReportWindow {
    Q_OBJECT
public:
    // The open window, made when none is.
    static Win5CName& Instance();

    Win5CName();
};
