#include "shell/ExitStatus.h"

namespace ExitStatus {
namespace {

int gStatus = kWritten;
int gSignal = 0;

} // namespace

void Set(int status) { gStatus = status; }

void SetSignal(int number) {
    if (gSignal == 0) {
        gSignal = number;
    }
}

int Get() { return gSignal != 0 ? 128 + gSignal : gStatus; }

void Reset() {
    gStatus = kWritten;
    gSignal = 0;
}

} // namespace ExitStatus
