#pragma once

// The process's exit status: whether the archive a batch asked for was written (the
// README's "Exit status" lists the values). The last batch sets it; a signal that ends
// the program outranks everything a batch says. Main thread only.

namespace ExitStatus {

// The archive was written with every item; also a run that archived nothing.
constexpr int kWritten = 0;
// No archive: an error, "Stop", names Windows would take for one, too many entries, no
// item stored, no folder that takes the archive.
constexpr int kFailed = 1;
// No archive: the checks reported names or fonts, or there was nothing to compress.
constexpr int kNotArchived = 2;
// No archive: the user cancelled (Cancel, closing the progress window, quitting).
constexpr int kCancelled = 3;
// The archive was written without some items: those the user chose to pass over
// ("Ignore"), or items named on the command line that do not exist.
constexpr int kIncomplete = 4;
// Nothing was done: there is no graphical session to show a window in.
constexpr int kNoDisplay = 5;

void Set(int status);
// An item named on the command line does not exist: an archive written without it is
// kIncomplete, not kWritten.
void NoteMissingItem();
// The program ends because of signal number: 128 + number from now on.
void SetSignal(int number);
int Get();
// Back to kWritten, no signal (tests).
void Reset();

} // namespace ExitStatus
