/*
 * Supplies the geometry, texts and marking mode of the bad-name report and hands out a shared
 * window.
 */
#include "checks/windows/WinBadName.h"

#include "shell/AnchorLayout.h"
#include "shell/Localized.h"

#include <QPointer>

namespace {

using A = AnchorLayout::Anchor;

ReportWindow::Design BadNameDesign() {
    // In Japanese the minimum width is 510 - 74 = 436, while the rectangles stay in the 510-point
    // design.
    return {QSize(510, 330), 1, QRect(20, 140, 470, 138), QRect(92, 43, 407, 43), QRect(92, 18, 396, 22),
            A::Left | A::Top | A::Right, QRect(400, 290, 90, 20),
            Localized::Contains_inappropriate_characters.Q(), Localized::kBadName.Q(),
            // The Japanese texts are shorter: the window narrows under them.
            QSize(Localized::kLang() == "ja" ? 510 - WinBadName::kJapaneseNarrowing : 510, 330)};
}

} // namespace

WinBadName& WinBadName::Instance() {
    // Turns null when the closed window is deleted, so the next call builds a new one.
    static QPointer<WinBadName> window;
    if (!window) {
        window = new WinBadName();
    }
    return *window;
}

WinBadName::WinBadName()
    : NameReportWindow(BadNameDesign(),
                       NameDesign{QRect(20, 100, 470, 20), QRect(20, 128, 470, 4), QRect(21, 87, 470, 4),
                                  NameMarking::Mode::ReplaceBadCharacters}) {}
