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
// was refused, with its message on stderr and the file unchanged; 2 when the archive did
// not open.

#include "BenchReadOptions.h"
#include "platform/FolderItem.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zip_edit [--encoding cp932|utf8|cp437] [--recover] [--remove NAME]... "
                         "[--comment TEXT] [--compact] ARCHIVE\n");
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
    const uint64_t sizeBefore = file->Length();
    ZipArchive zar;
    if (!zar.Open(file, true, encoding, recover, false)) {
        std::fprintf(stderr, "%s\n", zar.ErrorMessage().c_str());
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
            Refused(zar.ErrorMessage());
        }
    }
    if (comment && !zar.SetComment(*comment)) {
        Refused(zar.ErrorMessage());
    }
    if (compact) {
        const auto start = std::chrono::steady_clock::now();
        if (!zar.Compact()) {
            Refused(zar.ErrorMessage());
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
