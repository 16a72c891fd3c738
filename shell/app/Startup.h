#pragma once

// The process from entry to exit: the Qt application, the application object and its Open
// event, the documents of the command line, the event loop, and at the end the wait for an
// archive job's worker, so that no worker outlives the process's own shutdown.

#include <optional>
#include <string>
#include <vector>

namespace Startup {

// The command line split before Qt sees it: "--" ends the options and everything after it
// is an item; before it, an argument that names an existing file or folder (or is a
// file:// URL) is an item whatever it looks like. The rest goes to Qt (program name first).
// Items keep their bytes: a name need not be UTF-8.
struct CommandLine {
    std::vector<char*> forQt;
    std::vector<std::string> items;
};
CommandLine SplitCommandLine(int argc, char** argv);

// What needs no window: the usage (-h, --help) or the version (--version) on standard
// output, or, without a graphical session, one line on standard error; the exit status
// then. Nothing when the program is to start.
std::optional<int> AnswerWithoutWindow(const CommandLine& line);

// The process's exit status (ExitStatus) once the event loop has ended.
int Main(int argc, char** argv);

} // namespace Startup
