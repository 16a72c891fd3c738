/*
 * Keeps one replaceable quit handler and runs it at most once at a time, falling back on
 * QCoreApplication::quit() when none is set.
 */
#include "shell/QuitRequest.h"

#include <QCoreApplication>

namespace QuitRequest {
namespace {

Handler& CurrentHandler() {
    static Handler handler;
    return handler;
}

bool gRunning = false;

} // namespace

void SetHandler(Handler handler) { CurrentHandler() = std::move(handler); }

void Request() {
    if (gRunning) {
        return;
    }
    gRunning = true;
    // Clears the flag even when the handler throws.
    struct Reset {
        ~Reset() { gRunning = false; }
    } reset;
    if (const Handler& handler = CurrentHandler()) {
        handler();
    } else {
        QCoreApplication::quit();
    }
}

} // namespace QuitRequest
