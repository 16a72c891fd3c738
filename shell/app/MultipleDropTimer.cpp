/*
 * Waits for a batch to settle, then picks one outcome from the lists the intake filled. Both the
 * timeout and FireIfArmed lead to Action, which latches App's IsProcessed, asks Judge, and starts
 * an alert, a report or the archive job.
 */
#include "shell/app/MultipleDropTimer.h"

#include "checks/NameCheck.h"
#include "checks/windows/Win5CName.h"
#include "checks/windows/WinBadFont.h"
#include "checks/windows/WinBadName.h"
#include "job/Zip.h"
#include "shell/ExitStatus.h"
#include "shell/GenericMethods.h"
#include "shell/Localized.h"
#include "shell/app/App.h"

MultipleDropTimer::MultipleDropTimer() {
    setSingleShot(true);
    setInterval(kPeriod);
    connect(this, &QTimer::timeout, this, &MultipleDropTimer::Action);
}

void MultipleDropTimer::Mode(int mode) {
    // Any mode other than 1 leaves the timer stopped.
    stop();
    if (mode == 1) {
        start();
    }
}

void MultipleDropTimer::FireIfArmed() {
    if (isActive()) {
        // Stopped first, so the pending timeout cannot call Action a second time.
        stop();
        Action();
    }
}

MultipleDropTimer::Outcome MultipleDropTimer::Judge() {
    if (Zip::items.empty()) {
        return Outcome::EmptyBatch;
    }
    // A batch with one entry here and one in Bad5CNameItems gives FontReport alone; the later
    // lists are not looked at.
    if (!NameCheck::BadFiles.empty()) {
        return Outcome::FontReport;
    }
    if (!NameCheck::BadNameItems.empty()) {
        return Outcome::NameReport;
    }
    if (!NameCheck::Bad5CNameItems.empty()) {
        return Outcome::FiveCReport;
    }
    return Outcome::Archive;
}

void MultipleDropTimer::Action() {
    App& app = App::Instance();
    if (app.IsProcessed) {
        return;
    }
    // Set before the outcome starts, so that a further firing returns above.
    app.IsProcessed = true;
    const Outcome outcome = Judge();
    if (outcome != Outcome::Archive) {
        // Nothing to archive, or a report instead of the archive.
        ExitStatus::Set(ExitStatus::kNotArchived);
    }
    switch (outcome) {
    case Outcome::EmptyBatch:
        GenericMethods::ShowAlertModalQuit(Localized::Alert_1(), Localized::Alert_1_B(), nullptr);
        return;
    case Outcome::FontReport:
        WinBadFont::Instance().Fill(NameCheck::BadFiles);
        WinBadFont::Instance().ShowReport();
        return;
    case Outcome::NameReport:
        WinBadName::Instance().Fill(NameCheck::BadNameItems);
        WinBadName::Instance().ShowReport();
        return;
    case Outcome::FiveCReport:
        Win5CName::Instance().Fill(NameCheck::Bad5CNameItems);
        Win5CName::Instance().ShowReport();
        return;
    case Outcome::Archive:
        Zip::Run();
        return;
    }
}
