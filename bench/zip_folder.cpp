// Archives files and folders exactly as the archive job does and reports the throughput.
//
//   zip_folder [--threads N] SOURCE... OUT.zip
//
// --threads N: deflate workers beside the writing thread (default: one per core this
// process may use; 0: everything on the writing thread, as before the pool). Archives are
// byte-identical for every N above 0.
//
// Each SOURCE is added at the archive's root; a folder's contents follow below its entry.
// Names in Shift_JIS (code page 932), no MacBinary, Finder aliases and invisible items
// inside folders left out, a top-level "mimetype" stored. Compare with `zip -r -q` on the
// same tree, and with /usr/bin/time -v for the peak memory.
//
// Exit 0 when the archive was written; 1 otherwise, with the reason on stderr. An OUT.zip
// this run created is removed when the run fails (a full disk, an item that stops it): no
// broken archive is left under the name.

#include "platform/FolderItem.h"
#include "platform/TextCompare.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts what the engine reports: the bytes of every finished entry.
class ByteCounter : public ZipProgressNotifier {
public:
    int64_t finished = 0;
    int64_t errors = 0;

    void ZipFileError(FolderItemPtr item, int64_t code, const std::string& message, bool& abort) override {
        ++errors;
        std::fprintf(stderr, "error %lld: %s (%s)\n", static_cast<long long>(code), message.c_str(),
                     item ? item->NativePath().c_str() : "-");
        (void)abort; // passed over, as "Ignore" would
    }
    void ZipFileStarting(FolderItemPtr, bool&) override {}
    void ZipProgress(ZipEntry*, int64_t total, int64_t done, bool&) override {
        if (done == total) {
            finished += total;
        }
    }
};

// Why no file can be made at path, as the folder answers a new file; "" when it can.
std::string WhyNotCreatable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::strerror(errno);
    }
    ::close(fd);
    ::unlink(path.c_str());
    return {};
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = ZipArchive::CoresAvailable();
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--threads") {
        threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--threads N] SOURCE... OUT.zip\n", argv[0]);
        return 2;
    }
    const std::string out = argv[argc - 1];
    std::vector<FolderItemPtr> items;
    for (int i = first; i < argc - 1; ++i) {
        items.push_back(FolderItem::Make(argv[i]));
    }
    const auto start = std::chrono::steady_clock::now();
    // A file-size limit (ulimit -f) then fails the write that reaches it ("File too large")
    // instead of ending the program by SIGXFSZ with a partial archive left behind.
    ::signal(SIGXFSZ, SIG_IGN);

    ZipArchive zar;
    const FolderItemPtr outFile = FolderItem::Make(out);
    const bool created = !outFile->Exists();
    if (!zar.Open(outFile, true, ZipArchive::EncodedAsShiftJIS(), false, true)) {
        std::string message = zar.ErrorMessage();
        if (const std::string reason = created ? WhyNotCreatable(out) : std::string(); !reason.empty()) {
            message += ": " + reason;
        }
        std::fprintf(stderr, "cannot open %s: %s\n", out.c_str(), message.c_str());
        return 1;
    }
    zar.SetDeflateThreads(threads);
    auto counter = std::make_shared<ByteCounter>();
    zar.SetProgressMonitor(counter);
    constexpr auto kSkip = ZipArchive::MacAliasHandling::SkipAliases;
    constexpr auto kNoMacBinary = ZipArchive::MacBinaryMode::None;

    // Counted and planned as the job does, so the add walks what the count walked; the job's
    // own plan (name collisions, the entry limit) is not made here.
    const ZipArchive::PlannedEntry planned = [](const FolderItemPtr&, const std::string&) {};
    int64_t total = 0;
    for (const FolderItemPtr& item : items) {
        total += zar.CalcItemSize(item, kNoMacBinary);
        if (item->IsFolder()) {
            total += std::max<int64_t>(0, zar.CalcFolderSize(item, ZipArchive::CleanName(item->Name()) + "/",
                                                             kNoMacBinary, kSkip, false, planned));
        }
    }
    bool ok = true;
    for (const FolderItemPtr& item : items) {
        bool compress = true;
        if (TextCompare::EqualsCaseless(item->Name(), "mimetype")) {
            compress = false;
            zar.SetAddMacSpecifica(false);
        }
        const int64_t index = zar.AddItemToRoot(item, kNoMacBinary, compress);
        if (index < 1) {
            std::fprintf(stderr, "%s: %s\n", item->NativePath().c_str(), zar.ErrorMessage().c_str());
            ok = false;
            break;
        }
        if (item->IsFolder() &&
            !zar.AddFolderContents(item, zar.Entry(index)->RawPath(), kNoMacBinary, kSkip, false)) {
            std::fprintf(stderr, "%s: %s\n", item->NativePath().c_str(), zar.ErrorMessage().c_str());
            ok = false;
            break;
        }
    }
    const int64_t entries = zar.EntryCount();
    if (!zar.Close()) {
        std::fprintf(stderr, "close: %s\n", zar.ErrorMessage().c_str());
        ok = false;
    }
    if (!ok && created) {
        ::unlink(out.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    struct stat st {};
    const int64_t bytesOut = ::stat(out.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    std::printf("threads     %u\n", threads);
    std::printf("entries     %lld\n", static_cast<long long>(entries));
    std::printf("bytes in    %lld (counted beforehand %lld)\n", static_cast<long long>(counter->finished),
                static_cast<long long>(total));
    std::printf("bytes out   %lld (%.1f%%)\n", static_cast<long long>(bytesOut),
                counter->finished > 0
                    ? 100.0 * static_cast<double>(bytesOut) / static_cast<double>(counter->finished)
                    : 0.0);
    std::printf("errors      %lld\n", static_cast<long long>(counter->errors));
    std::printf("seconds     %.2f\n", seconds);
    std::printf("MB/s        %.1f\n", static_cast<double>(counter->finished) / 1e6 / seconds);
    return ok ? 0 : 1;
}
