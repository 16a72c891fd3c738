/*
 * Keeps the batch status, the signal and the missing-item mark apart, and ranks them only when Get
 * is called.
 */
#include "shell/ExitStatus.h"

namespace ExitStatus {
namespace {

int gStatus = kWritten;
int gSignal = 0;
bool gMissingItem = false;

} // namespace

void Set(int status) { gStatus = status; }

void NoteMissingItem() { gMissingItem = true; }

void SetSignal(int number) {
    // The first signal stays; later ones are ignored.
    if (gSignal == 0) {
        gSignal = number;
    }
}

int Get() {
    if (gSignal != 0) {
        // Signal 15 gives 143.
        return 128 + gSignal;
    }
    // A missing item only lowers a success; a failure or cancellation keeps its own value.
    return gStatus == kWritten && gMissingItem ? kIncomplete : gStatus;
}

void Reset() {
    gStatus = kWritten;
    gSignal = 0;
    gMissingItem = false;
}

} // namespace ExitStatus
