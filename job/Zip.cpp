#include "job/Zip.h"

#include "job/ZipJobHost.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "platform/Exceptions.h"
#include "platform/PathAt.h"
#include "shell/ExitStatus.h"
#include "shell/GenericMethods.h"
#include "shell/Localized.h"
#include "shell/Preferences.h"
#include "shell/QuitRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zip {

std::vector<FolderItemPtr> items;

namespace {

QPointer<QTimer> gTimer;
std::shared_ptr<ZipThread> gJob;
bool gQuitAfterJob = false;
ArchiveOpener gOpener;
FolderChooser gChooser;
int gRunDelay = 0;

bool OpenArchive(ZipArchive& archive, const FolderItemPtr& file) {
    if (gOpener) {
        return gOpener(archive, file);
    }
    return archive.Open(file, true, ZipArchive::EncodedAsShiftJIS(), false, true);
}

FolderItemPtr ChooseFolder() {
    if (gChooser) {
        return gChooser();
    }
    const QString path = QFileDialog::getExistingDirectory(nullptr, QString());
    if (path.isEmpty()) {
        return nullptr;
    }
    return FolderItem::Make(QFile::encodeName(path).toStdString());
}

int StatusOf(ZipThread::Outcome outcome) {
    switch (outcome) {
    case ZipThread::Outcome::Written:
        return ExitStatus::kWritten;
    case ZipThread::Outcome::Incomplete:
        return ExitStatus::kIncomplete;
    case ZipThread::Outcome::Cancelled:
        return ExitStatus::kCancelled;
    case ZipThread::Outcome::Failed:
        break;
    }
    return ExitStatus::kFailed;
}

void JobWindowClosed() {
    std::shared_ptr<ZipThread> job = std::move(gJob);
    if (job) {
        // The worker asked for the close as its last act; it is returning, or has.
        job->Join();
        ExitStatus::Set(StatusOf(job->Result()));
    }
    job.reset();
    EndBatch();
}

// Whether anything, a dangling link included, is at path.
bool Taken(const FolderItemPtr& file) {
    struct stat st {};
    const PathAt at(file->NativePath());
    return ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The longest start of name that fits in count bytes without cutting a character.
std::string Shortened(const std::string& name, size_t count) {
    if (name.size() <= count) {
        return name;
    }
    size_t end = count;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

} // namespace

QTimer* t() { return gTimer.data(); }

void Run() {
    if (gTimer) {
        gTimer->deleteLater();
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(gRunDelay);
    QObject::connect(timer, &QTimer::timeout, timer, [] { Compress(items); });
    gTimer = timer;
    timer->start();
}

FolderItemPtr ArchiveFileFor(const FolderItemPtr& folder, const std::string& base) {
    FolderItemPtr file = folder->Child(base + ".zip");
    for (int64_t n = 2; file->Exists(); ++n) {
        file = folder->Child(base + " " + std::to_string(n) + ".zip");
    }
    return file;
}

FolderItemPtr TemporaryFileFor(const FolderItemPtr& finalFile) {
    const FolderItemPtr folder = finalFile->Parent();
    // Hidden (a walk leaves it out), this process's own, and short enough for any file
    // system however long the archive's name is.
    // Appended rather than `"." + ...`: GCC 12 at -O2 takes the insert at the front for an
    // overlapping copy (a false -Wrestrict).
    std::string stem = ".";
    stem.append(Shortened(finalFile->Name(), 200)).append(".").append(std::to_string(::getpid()));
    FolderItemPtr file = folder->Child(stem + ".part");
    for (int64_t n = 2; Taken(file); ++n) {
        file = folder->Child(stem + "-" + std::to_string(n) + ".part");
    }
    return file;
}

bool GiveFinalName(const FolderItemPtr& temporary, FolderItemPtr& finalFile, const std::string& base,
                   std::string& error) {
    const FolderItemPtr folder = finalFile->Parent();
    FolderItemPtr target = finalFile;
    const PathAt from(temporary->NativePath());
    int number = EEXIST;
    // Each try that finds the name taken moves on to the next free one; a name that the
    // folder keeps refusing ends it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const PathAt to(target->NativePath());
        int result = ::renameat2(from.Dir(), from.Name(), to.Dir(), to.Name(), RENAME_NOREPLACE);
        number = result == 0 ? 0 : errno;
        if (number == EINVAL || number == ENOSYS) {
            // The file system cannot rename without replacing: a second link takes a free
            // name just as surely.
            result = ::linkat(from.Dir(), from.Name(), to.Dir(), to.Name(), 0);
            number = result == 0 ? 0 : errno;
            if (result == 0) {
                ::unlinkat(from.Dir(), from.Name(), 0);
            } else if (number != EEXIST && !Taken(target)) {
                // Nor has it links (FAT, exFAT): the name was free a moment ago.
                result = ::renameat(from.Dir(), from.Name(), to.Dir(), to.Name());
                number = result == 0 ? 0 : errno;
            }
        }
        if (result == 0) {
            finalFile = target;
            return true;
        }
        if (number != EEXIST) {
            break;
        }
        // Someone took the name while the archive was being written.
        target = ArchiveFileFor(folder, base);
    }
    error = std::string("The archive could not be given its name: ") + std::strerror(number);
    return false;
}

void Compress(const std::vector<FolderItemPtr>& batch) {
    if (batch.empty() || !batch.front()) {
        throw NilObjectException("no items to compress");
    }
    // The parent of the first item, wherever the others lie; a volume's root has none, and
    // then the user is asked as for a folder that cannot take the archive.
    FolderItemPtr folder = batch.front()->Parent();
    const std::string base = batch.size() == 1 ? batch.front()->Name() : Localized::kArchive();
    for (;;) {
        // Only a free name is taken, so nothing that exists is ever replaced.
        const FolderItemPtr file = folder ? ArchiveFileFor(folder, base) : nullptr;
        // Written under a temporary name: until the job has succeeded, nothing is under
        // the archive's name, whatever ends the job or the program.
        const FolderItemPtr temporary = file ? TemporaryFileFor(file) : nullptr;
        auto archive = std::make_unique<ZipArchive>();
        if (OpenArchive(*archive, temporary)) {
            auto job = std::make_shared<ZipThread>();
            gJob = job;
            job->Compress(std::move(archive), temporary, file, base, batch, ZipArchive::MacBinaryMode::None,
                          ZipArchive::MacAliasHandling::SkipAliases, false);
            job->ProgressWindow()->Closed = [] { JobWindowClosed(); };
            return;
        }
        GenericMethods::ShowAlertModalOK(Localized::kMsg_ChooseFolder(), archive->ErrorMessage(), nullptr);
        folder = ChooseFolder();
        if (!folder) {
            // No archive and no window: the batch ends here, or the program would stay busy
            // for ever.
            ExitStatus::Set(ExitStatus::kFailed);
            EndBatch();
            return;
        }
    }
}

void EndBatch() {
    ZipJobHost& host = ZipJobHost::Current();
    host.SetIsProcessed(false);
    if (gQuitAfterJob) {
        gQuitAfterJob = false;
        QuitRequest::Request();
        return;
    }
    if (host.UsedDropWindow()) {
        if (Preferences::pAutoClose) {
            QuitRequest::Request();
        } else {
            host.ResetDropWindow();
        }
    } else {
        host.NoWindowLeft();
    }
}

std::shared_ptr<ZipThread> CurrentJob() { return gJob; }

bool JobRunning() { return gJob != nullptr; }

void CancelJobAndQuit() {
    if (gJob) {
        gQuitAfterJob = true;
        gJob->Cancel();
    }
}

void Shutdown() {
    if (std::shared_ptr<ZipThread> job = std::move(gJob)) {
        job->Shutdown();
    }
    gQuitAfterJob = false;
}

void SetArchiveOpener(ArchiveOpener opener) { gOpener = std::move(opener); }

void SetFolderChooser(FolderChooser chooser) { gChooser = std::move(chooser); }

void SetRunDelay(int milliseconds) { gRunDelay = milliseconds; }

} // namespace Zip
