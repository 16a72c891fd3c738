#include "checks/windows/Win5CName.h"

#include "shell/AnchorLayout.h"
#include "shell/Localized.h"

#include <QPointer>

namespace {

using A = AnchorLayout::Anchor;

ReportWindow::Design FiveCDesign() {
    // The explanation ends two points above the separator below it (a height of 60 would
    // reach 4 points into it): its three lines then push the separator down instead of
    // being struck through by it.
    return {QSize(510, 330),          1,
            QRect(20, 152, 470, 126), QRect(92, 43, 407, 54),
            QRect(92, 18, 396, 22),   A::Left | A::Top | A::Right,
            QRect(400, 290, 90, 20),  Localized::Contains_5C_characters.Q(),
            Localized::k5CName.Q(),   QSize(510, 330)};
}

} // namespace

Win5CName& Win5CName::Instance() {
    static QPointer<Win5CName> window;
    if (!window) {
        window = new Win5CName();
    }
    return *window;
}

Win5CName::Win5CName()
    : NameReportWindow(FiveCDesign(),
                       NameDesign{QRect(20, 112, 470, 20), QRect(20, 140, 470, 4), QRect(21, 99, 470, 4),
                                  NameMarking::Mode::Mark5CCharacters}) {}
