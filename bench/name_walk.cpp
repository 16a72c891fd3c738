// Walks a tree with NameCheck::All and prints items per second, beside a bare walk of the
// same tree (readdir and one lstat per item, path by path as FolderItem works) and
// `find TREE -printf ''`.
//
//   name_walk TREE            walk an existing tree
//   name_walk --make N TREE   first fill TREE (which must not exist) with about N items

#include "checks/FileKind.h"
#include "checks/NameCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; TimeFind passes it on so that find runs with this
// process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Names as they come from a Mac: mostly plain, some Japanese, some decomposed, a few bad.
std::string NameFor(int i) {
    // The last digit decides first, so the bad names come only from multiples of 97 ending in 3 to
    // 9: 97 and 194 give "bad:" names, while 291 ends in 1 and gets the decomposed name.
    switch (i % 10) {
    case 0:
        return "\u30D5\u30A1\u30A4\u30EB" + std::to_string(i) + ".txt";
    case 1:
        return "\u30C6\u3099\u30FC\u30BF" + std::to_string(i) + ".txt"; // decomposed
    case 2:
        return "report " + std::to_string(i) + " \u301C final.doc";
    default:
        break;
    }
    if (i % 97 == 0) {
        return "bad:" + std::to_string(i) + ".txt";
    }
    return "file-" + std::to_string(i) + ".dat";
}

// Folders count towards items as files do, the root does not, and every loop checks the count
// before making anything, so a positive items is met exactly. A full group holds 1 + 10 * 201 =
// 2011 items; with 1000, group 0 gets four full subfolders (805 so far), then a fifth with 194
// files. Zero or less leaves an empty root.
void MakeTree(const std::filesystem::path& root, int items) {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    const int perFolder = 200;
    int made = 0;
    for (int top = 0; made < items; ++top) {
        const fs::path topFolder = root / ("group " + std::to_string(top));
        fs::create_directory(topFolder);
        ++made;
        for (int sub = 0; sub < 10 && made < items; ++sub) {
            const fs::path folder = topFolder / ("\u30D5\u30A9\u30EB\u30C0" + std::to_string(sub));
            fs::create_directory(folder);
            ++made;
            // made is both the running count and the number in the file name, so names differ
            // across the whole tree; the first file gets number 2, after two folders.
            for (int f = 0; f < perFolder && made < items; ++f, ++made) {
                std::ofstream(folder / NameFor(made)) << "some content " << made << '\n';
            }
        }
    }
}

// The floor: what any walk of this tree costs, one lstat per item by path.
size_t BareWalk(const std::string& root, std::vector<std::string>* files = nullptr) {
    size_t items = 0;
    // A stack of folders still to read replaces recursion. Each folder is listed in full and
    // closed before its items are examined, so one directory is open at a time however deep the
    // tree is.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            // A folder that cannot be opened was already counted through its parent; just its
            // contents are left out. The root is never counted, so an unreadable root gives 0.
            continue;
        }
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                // The view points into readdir's buffer, which the next call may overwrite, so the
                // name is copied here.
                names.emplace_back(name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat status {};
            // lstat reports a symbolic link as itself, so a link to a folder counts as one item
            // and is not entered, which also keeps link cycles from looping.
            if (::lstat(path.c_str(), &status) == 0) {
                ++items;
                if (S_ISDIR(status.st_mode)) {
                    pending.push_back(path);
                } else if (files && S_ISREG(status.st_mode)) {
                    // Subfolders wait on the stack while this loop runs, so the files of one
                    // folder stay next to each other in the list. The folder-relative timing in
                    // main depends on that grouping.
                    files->push_back(path);
                }
            }
        }
    }
    return items;
}

double TimeFind(const std::string& root) {
    // The empty format makes find visit every item and print nothing. The time includes starting
    // the process.
    const char* argv[] = {"find", root.c_str(), "-printf", "", nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Seconds(start);
}

// Keeps the smallest result, the round least disturbed by other work. A negative result from
// TimeFind wins too, so one failed start makes the whole measurement negative and main drops the
// find lines.
template <typename Run> double Best(int rounds, Run run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, run());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::string root;
    if (argc == 4 && std::string(argv[1]) == "--make") {
        root = argv[3];
        if (std::filesystem::exists(root)) {
            std::fprintf(stderr, "%s exists already\n", root.c_str());
            return 2;
        }
        MakeTree(root, std::atoi(argv[2]));
    } else if (argc == 2) {
        root = argv[1];
    } else {
        std::fprintf(stderr, "usage: name_walk [--make N] TREE\n");
        return 2;
    }
    root = std::filesystem::absolute(root).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so "/a/tree/" would give paths like "/a/tree//x" in
    // BareWalk. A root of "/" alone stays as it is.
    if (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }

    std::vector<std::string> files;
    // This count is the numerator of every items-per-second figure below, and files feeds the two
    // header timings.
    const size_t items = BareWalk(root, &files); // also warms the caches
    const int rounds = 5;
    const double bare = Best(rounds, [&] {
        const auto start = Clock::now();
        BareWalk(root);
        return Seconds(start);
    });
    const double find = Best(rounds, [&] { return TimeFind(root); });
    size_t badNames = 0;
    size_t badFonts = 0;
    const double all = Best(rounds, [&] {
        // The result lists are shared static state. They are emptied before the clock starts, so
        // each round begins alike and the counts printed are those of the last round.
        NameCheck::BadNameItems.clear();
        NameCheck::BadFiles.clear();
        const auto start = Clock::now();
        NameCheck::All(FolderItem::Make(root));
        const double seconds = Seconds(start);
        badNames = NameCheck::BadNameItems.size();
        badFonts = NameCheck::BadFiles.size();
        return seconds;
    });

    // The font test reads the first bytes of every file; this is that part alone.
    const double heads = Best(rounds, [&] {
        const auto start = Clock::now();
        for (const std::string& path : files) {
            FileKind::ReadHeader(FolderItem(path));
        }
        return Seconds(start);
    });

    // The walk opens files relative to their folder; this is the same part that way.
    const double headsAt = Best(rounds, [&] {
        const auto start = Clock::now();
        std::string open;
        int folder = -1;
        for (const std::string& path : files) {
            const size_t slash = path.rfind('/');
            // The folder is reopened only when the parent path changes: "/t/a/x" and "/t/a/y"
            // share one descriptor for "/t/a", and "/t/b/z" closes it and opens "/t/b". A negative
            // descriptor, at the start or after a failed open, forces an attempt.
            if (folder < 0 || path.compare(0, slash, open) != 0 || open.size() != slash) {
                if (folder >= 0) {
                    ::close(folder);
                }
                open = path.substr(0, slash);
                folder = ::open(open.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            FileKind::ReadHeaderAt(folder, path.substr(slash + 1));
        }
        // The loop closes a folder only on moving to the next, so the last one is still open here.
        // This close falls inside the timed span like the others.
        if (folder >= 0) {
            ::close(folder);
        }
        return Seconds(start);
    });

    std::printf("tree: %s, %zu items (best of %d rounds, warm cache)\n", root.c_str(), items, rounds);
    std::printf("bare lstat walk : %8.3f s %12.0f items/s\n", bare, static_cast<double>(items) / bare);
    if (find >= 0) {
        std::printf("find -printf '' : %8.3f s %12.0f items/s\n", find, static_cast<double>(items) / find);
    }
    std::printf("NameCheck.All   : %8.3f s %12.0f items/s  (%zu bad names, %zu bad fonts)\n", all,
                static_cast<double>(items) / all, badNames, badFonts);
    std::printf("  of which file heads (open, read, close per file): about %.3f s\n", heads);
    std::printf("  the same heads opened by name under the open folder: %.3f s\n", headsAt);
    std::printf("All / bare walk : %8.2f x\n", all / bare);
    // Above zero, not just non-negative as before the find line, because find is the divisor here.
    if (find > 0) {
        std::printf("All / find      : %8.2f x\n", all / find);
    }
    return 0;
}
