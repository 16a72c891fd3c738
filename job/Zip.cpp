#include "job/Zip.h"

#include "job/ZipJobHost.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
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
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/file.h>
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
// The temporary file of the running job, locked while it is written: a part that nobody
// holds locked is no running job's, wherever that job runs (a shared folder).
FileDescriptor gPartLock;
// The temporary file's path while its job runs, for RemovePartNow on another thread.
std::mutex gPartMutex;
std::string gPartPath;

void SetPartPath(std::string path) {
    const std::lock_guard lock(gPartMutex);
    gPartPath = std::move(path);
}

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
    SetPartPath({});
    gPartLock.Close();
    job.reset();
    EndBatch();
}

void LockPart(const FolderItemPtr& temporary) {
    gPartLock = FileDescriptor(::open(temporary->NativePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (gPartLock.Valid()) {
        ::flock(gPartLock.Get(), LOCK_EX | LOCK_NB);
    }
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A temporary file's name bears the program's mark: "." + a stem (the archive's name, cut
// to fit) + ".brisvane-" + pid, then "-" + n when that was taken, then ".part".
constexpr std::string_view kPartMark = ".brisvane-";
constexpr std::string_view kPartSuffix = ".part";

// The process number in a temporary file's name; nothing for any other name.
std::optional<pid_t> PartOwner(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kPartSuffix)) {
        return std::nullopt;
    }
    const std::string_view rest = name.substr(1, name.size() - 1 - kPartSuffix.size());
    const size_t mark = rest.rfind(kPartMark);
    if (mark == std::string_view::npos || mark == 0) {
        return std::nullopt;
    }
    std::string_view number = rest.substr(mark + kPartMark.size());
    if (const size_t dash = number.find('-'); dash != std::string_view::npos) {
        if (!AllDigits(number.substr(dash + 1))) {
            return std::nullopt;
        }
        number = number.substr(0, dash);
    }
    if (!AllDigits(number)) {
        return std::nullopt;
    }
    const long long pid = std::stoll(std::string(number));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// Whether the open file holds what a job writes to its temporary file: nothing yet, or a
// ZIP archive from its first record on (a local header; the end record of an archive
// without entries), possibly cut within those four bytes.
bool HoldsJobContent(int fd) {
    constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
    constexpr std::string_view kEndRecord("PK\x05\x06", 4);
    char head[4] = {};
    const ssize_t count = ::pread(fd, head, sizeof head, 0);
    if (count < 0) {
        return false;
    }
    const std::string_view start(head, static_cast<size_t>(count));
    return kLocalHeader.starts_with(start) || kEndRecord.starts_with(start);
}

// Whether pid is a running instance of this program.
bool IsRunningInstance(pid_t pid) {
    if (pid == ::getpid()) {
        return true;
    }
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    const FileDescriptor fd(::open(comm.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // No such process, or none that can be seen: only the lock tells then.
        return false;
    }
    char buffer[64] = {};
    const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer - 1);
    return count > 0 && std::string_view(buffer, static_cast<size_t>(count)).starts_with("brisvane");
}

} // namespace

void RemoveStaleParts(const FolderItemPtr& folder) {
    if (!folder) {
        return;
    }
    const FileDescriptor dir(::open(folder->NativePath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        return;
    }
    DIR* listing = ::fdopendir(::dup(dir.Get()));
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::optional<pid_t> owner = PartOwner(name);
        if (owner && !IsRunningInstance(*owner)) {
            stale.push_back(name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : stale) {
        // Not blocking: a FIFO put in the file's place must not hold the job.
        const FileDescriptor part(
            ::openat(dir.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!part.Valid() || ::fstat(part.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || !HoldsJobContent(part.Get())) {
            continue;
        }
        // A job elsewhere (another machine on a shared folder) holds its part locked.
        if (::flock(part.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // The file judged, and no other that took its name meanwhile.
        struct stat now {};
        if (::fstatat(dir.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            ::unlinkat(dir.Get(), name.c_str(), 0);
        }
    }
}

namespace {

// The engine's message on a failed open, with what the folder says when asked to take a
// file there: a read-only folder, a full or read-only disk.
std::string WithReason(const std::string& message, const FolderItemPtr& temporary) {
    if (!temporary) {
        return message;
    }
    const FileDescriptor fd(
        ::open(temporary->NativePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int number = errno;
    if (fd.Valid()) {
        ::unlink(temporary->NativePath().c_str());
        return message;
    }
    const std::string reason = std::strerror(number);
    if (message.find(reason) != std::string::npos) {
        return message;
    }
    return (message.empty() ? std::string() : message + ": ") + reason;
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

// The longest name, in bytes, that a file in folder can have.
size_t NameLimit(const FolderItemPtr& folder) {
    const long limit = ::pathconf(folder->NativePath().c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
}

// base, cut between characters where it must be, followed by suffix, in limit bytes.
std::string Fitted(const std::string& base, const std::string& suffix, size_t limit) {
    return Shortened(base, limit > suffix.size() ? limit - suffix.size() : 0) + suffix;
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
    // A name near the limit (84 Japanese characters are 252 bytes) would only be refused
    // when the archive is given its name, after the whole job.
    const size_t limit = NameLimit(folder);
    FolderItemPtr file = folder->Child(Fitted(base, ".zip", limit));
    for (int64_t n = 2; file->Exists(); ++n) {
        std::string suffix = " ";
        suffix.append(std::to_string(n)).append(".zip");
        file = folder->Child(Fitted(base, suffix, limit));
    }
    return file;
}

FolderItemPtr TemporaryFileFor(const FolderItemPtr& finalFile) {
    const FolderItemPtr folder = finalFile->Parent();
    // Hidden (a walk leaves it out), marked as this program's and this process's own, and
    // within the folder's limit however long the archive's name is.
    const size_t limit = NameLimit(folder);
    std::string mark(kPartMark);
    mark.append(std::to_string(::getpid()));
    // Appended rather than `"." + ...`: GCC 12 at -O2 takes the insert at the front for an
    // overlapping copy (a false -Wrestrict).
    const auto named = [&](const std::string& suffix) {
        std::string name = ".";
        name.append(Fitted(finalFile->Name(), suffix, limit - 1));
        return folder->Child(name);
    };
    FolderItemPtr file = named(mark + std::string(kPartSuffix));
    for (int64_t n = 2; Taken(file); ++n) {
        std::string suffix = mark;
        suffix.append("-").append(std::to_string(n)).append(kPartSuffix);
        file = named(suffix);
    }
    return file;
}

bool GiveFinalName(const FolderItemPtr& temporary, FolderItemPtr& finalFile, const std::string& base,
                   std::string& error, const std::string& failure) {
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
    error = failure + std::strerror(number);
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
        // What killed jobs left behind in this folder goes before a new one starts.
        RemoveStaleParts(folder);
        // Only a free name is taken, so nothing that exists is ever replaced.
        const FolderItemPtr file = folder ? ArchiveFileFor(folder, base) : nullptr;
        // Written under a temporary name: until the job has succeeded, nothing is under
        // the archive's name, whatever ends the job or the program.
        const FolderItemPtr temporary = file ? TemporaryFileFor(file) : nullptr;
        auto archive = std::make_unique<ZipArchive>();
        if (OpenArchive(*archive, temporary)) {
            LockPart(temporary);
            SetPartPath(temporary->NativePath());
            auto job = std::make_shared<ZipThread>();
            gJob = job;
            job->Compress(std::move(archive), temporary, file, base, batch, ZipArchive::MacBinaryMode::None,
                          ZipArchive::MacAliasHandling::SkipAliases, false);
            job->ProgressWindow()->Closed = [] { JobWindowClosed(); };
            return;
        }
        GenericMethods::ShowAlertModalOK(Localized::kMsg_ChooseFolder(),
                                         WithReason(archive->ErrorMessage(), temporary), nullptr);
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
    SetPartPath({});
    gPartLock.Close();
    gQuitAfterJob = false;
}

void RemovePartNow() {
    const std::lock_guard lock(gPartMutex);
    if (!gPartPath.empty()) {
        const PathAt at(gPartPath);
        ::unlinkat(at.Dir(), at.Name(), 0);
        gPartPath.clear();
    }
}

void SetArchiveOpener(ArchiveOpener opener) { gOpener = std::move(opener); }

void SetFolderChooser(FolderChooser chooser) { gChooser = std::move(chooser); }

void SetRunDelay(int milliseconds) { gRunDelay = milliseconds; }

} // namespace Zip
