#pragma once

// The one way to ask the program to quit: menus, Quit buttons, the Quit alert and report
// windows closed by the window manager all come here. The application object installs the
// handler that saves the preferences and ends the event loop; tests install one that
// records the request. Main thread only.

#include <functional>

namespace QuitRequest {

using Handler = std::function<void()>;

// An empty handler restores the default, which asks the Qt application to quit.
void SetHandler(Handler handler);

// Runs the handler. A request made while the handler runs (windows closed by the quit
// itself report back here) is ignored, so a quit never re-enters itself. Callers return
// right after this: the rest of their work is not wanted any more.
void Request();

} // namespace QuitRequest
