#pragma once

// The archive job's module on the main thread: the batch list, the deferred start, and
// naming and opening the archive beside the first item of the batch (numbered when the
// name is taken), with the folder chooser when that folder cannot take it. One job runs at
// a time; it ends when its progress window closes, which ends the batch (EndBatch).

#include "platform/FolderItem.h"
#include "shell/Localized.h"
#include "zip/archive/ZipArchive.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class ZipThread;

namespace Zip {

// The current batch in arrival order; the intake fills it, the dispatcher reads it.
extern std::vector<FolderItemPtr> items;

// Starts the job from the event loop (the timer Zip::t) and returns at once.
void Run();
// The timer of the last Run; null before the first.
QTimer* t();

// Names, creates and opens the archive and starts the worker. items must not be empty.
void Compress(const std::vector<FolderItemPtr>& batch);

// The archive's file for a base name in a folder: base + ".zip", or base + " n.zip" with
// the first n from 2 on that is free. A base too long for the folder's names (NAME_MAX) is
// cut between two characters, as much as each of those names needs.
FolderItemPtr ArchiveFileFor(const FolderItemPtr& folder, const std::string& base);
// The file an archive is written to before it takes its name: hidden, in the same folder,
// free, named after the archive's final file and marked as this process's:
// ".<final name>.brisvane-<pid>.part" (the final name cut to fit the folder's limit).
FolderItemPtr TemporaryFileFor(const FolderItemPtr& finalFile);
// Gives the written archive (temporary) its final name without replacing anything: finalFile,
// or, when that was taken meanwhile, the next free name of base in its folder (finalFile
// is updated then). False with the reason in error, after failure (the words before the
// system's reason, in the user's language).
bool GiveFinalName(const FolderItemPtr& temporary, FolderItemPtr& finalFile, const std::string& base,
                   std::string& error,
                   const std::string& failure = std::string(Localized::kNamingFailed.english));

// Removes from folder the temporary files of jobs that were killed: regular files of this
// user named exactly as TemporaryFileFor names them, holding what a job writes there
// (nothing yet, or the start of a ZIP archive), whose process is no running instance of
// the program and which no job holds locked. Nothing else is touched: a user's file of a
// like name without the mark (".notes.zip.1.part"), or with the mark and other content,
// stays.
void RemoveStaleParts(const FolderItemPtr& folder);

// Ends the batch as the progress window's closing does: the application takes new items
// again, and then quits or returns the drop window to idle.
void EndBatch();

// The job that runs (its window still open), or null.
std::shared_ptr<ZipThread> CurrentJob();
bool JobRunning();
// A quit request while a job runs: the job is cancelled, and the quit follows once the
// worker has ended and its window has closed.
void CancelJobAndQuit();
// The process is ending: cancels a running job and waits for its worker.
void Shutdown();
// For an end that cannot wait for the worker (it is stuck in a system call): removes the
// running job's temporary file now. Any thread.
void RemovePartNow();

// Seams. Opening the archive for writing (the default opens it with Shift_JIS names); the
// folder chooser (the default asks with a folder dialog; null: cancelled); the delay of Run
// in milliseconds. Empty functions restore the defaults.
using ArchiveOpener = std::function<bool(ZipArchive& archive, const FolderItemPtr& file)>;
void SetArchiveOpener(ArchiveOpener opener);
using FolderChooser = std::function<FolderItemPtr()>;
void SetFolderChooser(FolderChooser chooser);
void SetRunDelay(int milliseconds);

} // namespace Zip
