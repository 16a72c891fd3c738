// Changes an archive in place the way the engine does, for timing compaction against
// copying the same bytes with `cp` (with /usr/bin/time -v for the peak memory).
//
//   zip_edit [--encoding cp932|utf8|cp437] [--recover] [--remove NAME]... [--comment TEXT]
//            [--compact] ARCHIVE
//
// Opens the archive writable (through a recovery read with --recover, which opens it
// read-only), removes every entry stored under each NAME (the name as zip_list prints it),
// sets the archive comment, compacts and closes. Prints the entry count and the file size
// before and after, and the compaction's wall time. Exit 0 on success; 1 when an operation
// was refused or the archive could not be written (a full disk, a file-size limit), with
// its message on stderr and the file unchanged; 2 when the archive does not exist or did
// not open, with the reason. SIGINT and SIGTERM end it as they end the program (status 130
// or 143), without the compaction's temporary file: the archive is then the old one or the
// new one.
//
// --remove only takes the entries out of the directory: their data stays in the file until
// --compact drops it, and tools that read an archive by its local headers can still list
// and extract them.
//
// ZIP_EDIT_TEST_GATE=FIFO (tests only) holds the first step of a compaction (its temporary
// file made) or of a directory rewrite until the FIFO's writer has come and gone.

#include "BenchReadOptions.h"
#include "BenchTestGate.h"
#include "platform/FolderItem.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zip_edit [--encoding cp932|utf8|cp437] [--recover] [--remove NAME]... "
                         "[--comment TEXT] [--compact] ARCHIVE\n"
                         "--remove keeps the removed entries' data in the file until --compact: other "
                         "tools can still show it; compact to drop it.\n");
    return 2;
}

// Leaves without closing: nothing has reached the file yet, and closing would write the
// changes made so far.
[[noreturn]] void Refused(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// The compaction's temporary files are ".<name>.compact-<pid>-<n>" beside the archive
// (the engine tries n from 0 to 100): the prefix up to the "-" before n, made before any
// signal can come, so that the handler only formats numbers and unlinks.
char gTempPrefix[4096];
size_t gTempPrefixLength = 0;

void RemoveOwnTemporaries() {
    if (gTempPrefixLength == 0) {
        return;
    }
    char path[sizeof gTempPrefix + 8];
    std::memcpy(path, gTempPrefix, gTempPrefixLength);
    for (int n = 0; n <= 100; ++n) {
        size_t at = gTempPrefixLength;
        if (n >= 100) {
            path[at++] = static_cast<char>('0' + n / 100);
        }
        if (n >= 10) {
            path[at++] = static_cast<char>('0' + n / 10 % 10);
        }
        path[at++] = static_cast<char>('0' + n % 10);
        path[at] = '\0';
        ::unlink(path);
    }
}

extern "C" void OnSignal(int signal) {
    RemoveOwnTemporaries();
    ::_exit(128 + signal);
}

void SetUpSignals(const std::string& archivePath) {
    const size_t slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : archivePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    const std::string prefix =
        folder + "." + name.substr(0, 200) + ".compact-" + std::to_string(::getpid()) + "-";
    if (prefix.size() < sizeof gTempPrefix) {
        std::memcpy(gTempPrefix, prefix.c_str(), prefix.size());
        gTempPrefixLength = prefix.size();
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A file-size limit then fails the write that reaches it (EFBIG), which the engine
    // undoes and reports, instead of ending the program in the middle of a change.
    ::signal(SIGXFSZ, SIG_IGN);
}

const char* gGate = nullptr;

void GateAtFirstStep(const char* /*step*/) {
    if (gGate) {
        const char* gate = gGate;
        gGate = nullptr;
        WaitAtTestGate(gate);
    }
}

// Why the archive cannot be opened for writing, from the file system itself.
std::string WhyNotWritable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return std::strerror(errno);
}

// The read-only refusal with the reason the archive was opened so.
std::string RefusalReason(const ZipArchive& zar, bool recover, const std::string& message) {
    if (message != "Archive was opened read-only" || zar.IsWritable()) {
        return message;
    }
    if (recover) {
        return message + ": a recovery read (--recover) never changes the archive";
    }
    if (zar.EntryCount() > 65535) {
        return message + ": it lists " + std::to_string(zar.EntryCount()) +
               " entries, more than the 65,535 a ZIP archive can hold, so it cannot be written again";
    }
    if (zar.IsCorrupted()) {
        return message + ": its central directory is damaged, so it is never written again";
    }
    return message;
}

} // namespace

int main(int argc, char** argv) {
    TextEncoding encoding = ZipArchive::EncodedAsShiftJIS();
    bool recover = false;
    bool compact = false;
    std::set<std::string> remove;
    std::optional<std::string> comment;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--encoding" && i + 1 < argc) {
            const std::optional<TextEncoding> named = EncodingNamed(argv[++i]);
            if (!named) {
                return Usage();
            }
            encoding = *named;
        } else if (arg == "--recover") {
            recover = true;
        } else if (arg == "--remove" && i + 1 < argc) {
            remove.insert(argv[++i]);
        } else if (arg == "--comment" && i + 1 < argc) {
            comment = argv[++i];
        } else if (arg == "--compact") {
            compact = true;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) {
        return Usage();
    }

    const FolderItemPtr file = FolderItem::Make(path);
    // Opening a missing file writable would create an empty archive.
    if (!file->Exists()) {
        std::fprintf(stderr, "The archive does not exist: %s\n", path.c_str());
        return 2;
    }
    SetUpSignals(path);
    gGate = std::getenv("ZIP_EDIT_TEST_GATE");
    if (gGate) {
        ZipArchiveBase::z_compactionStep = GateAtFirstStep;
    }
    const uint64_t sizeBefore = file->Length();
    ZipArchive zar;
    if (!zar.Open(file, true, encoding, recover, false)) {
        std::string message = zar.ErrorMessage();
        if (message == "Opening the archive file failed") {
            const std::string why = WhyNotWritable(path);
            if (!why.empty()) {
                message += ": " + path + ": " + why;
            }
        }
        std::fprintf(stderr, "%s\n", message.c_str());
        return 2;
    }
    const int64_t countBefore = zar.EntryCount();
    std::printf("before: %" PRId64 " entries, %" PRIu64 " bytes\n", countBefore, sizeBefore);

    // Every name must be there before anything changes.
    std::set<std::string> found;
    for (int64_t i = 1; i <= countBefore; ++i) {
        if (remove.contains(zar.Entry(i)->RawPath())) {
            found.insert(zar.Entry(i)->RawPath());
        }
    }
    for (const std::string& name : remove) {
        if (!found.contains(name)) {
            Refused("no entry is stored as " + name);
        }
    }
    // Downwards, so that the indices still to visit stay where they are; a removal can
    // take a companion along, so the index is checked against the count each time.
    for (int64_t i = zar.EntryCount(); i >= 1; --i) {
        if (i <= zar.EntryCount() && remove.contains(zar.Entry(i)->RawPath()) && !zar.RemoveEntry(i)) {
            Refused(RefusalReason(zar, recover, zar.ErrorMessage()));
        }
    }
    if (comment && !zar.SetComment(*comment)) {
        Refused(RefusalReason(zar, recover, zar.ErrorMessage()));
    }
    if (compact) {
        const auto start = std::chrono::steady_clock::now();
        if (!zar.Compact()) {
            Refused(RefusalReason(zar, recover, zar.ErrorMessage()));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("compact: %.3f s\n", took.count());
    }
    const int64_t countAfter = zar.EntryCount();
    if (!zar.Close()) {
        std::fprintf(stderr, "%s\n", zar.ErrorMessage().c_str());
        return 1;
    }
    std::printf("after: %" PRId64 " entries, %" PRIu64 " bytes\n", countAfter, file->Length());
    return 0;
}
