#pragma once

// The process from entry to exit: the Qt application, the application object and its Open
// event, the documents of the command line, the event loop, and at the end the wait for an
// archive job's worker, so that no worker outlives the process's own shutdown.

namespace Startup {

int Main(int argc, char** argv);

} // namespace Startup
