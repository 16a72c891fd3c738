// The real program under bad input and faults, started as a script would start it: what is
// on disk afterwards and the exit status. No archive is left unless the job wrote the
// archive it was asked for (or the user chose "Ignore"); nothing is ever left under the
// archive's name by a job that did not finish.

#include "WholeProgramSupport.h"
#include "shell/ExitStatus.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Everything below tmp may be entered and read by the user the program runs as.
void OpenToEveryone(const fs::path& root) {
    fs::permissions(root, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
        }
    }
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// Folders nested until their path passes PATH_MAX, made relative to open folders; the
// deepest holds "bottom.txt". Returns the entry names below "Deep/".
std::string MakeDeepTree(const fs::path& top) {
    fs::create_directories(top);
    const std::string name = Repeat("あ", 85); // 255 bytes
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string entry;
    for (int level = 0; level < 17 && fd >= 0; ++level) {
        ::mkdirat(fd, name.c_str(), 0777);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        entry += name + "/";
    }
    const int file = ::openat(fd, "bottom.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(fd);
    return entry;
}

struct Case {
    std::string name;
    // Makes the items in tmp; returns the arguments.
    std::function<std::vector<std::string>(const TempDir& tmp)> setup;
    std::vector<std::string> environment;
    int status;
    // What the folder of the first item holds afterwards (the items included).
    std::vector<std::string> left;
    std::string folder = ".";               // below tmp
    std::vector<ZipPeerEntry> archive = {}; // when not empty: the archive written, named left's first ".zip"
    std::string errorText = {};             // a text the error dialog shows
    bool asNobody = false;
    std::string workingFolder = {}; // below tmp; empty: the test's own
};

std::vector<std::string> Paths(const TempDir& tmp, std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        out.push_back(tmp / name);
    }
    return out;
}

const std::vector<std::string> kStop = {"BRISVANE_TEST_ERROR_ANSWER=Stop"};
const std::vector<std::string> kIgnore = {"BRISVANE_TEST_ERROR_ANSWER=Ignore"};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"a folder deeper than PATH_MAX is archived whole",
                     [](const TempDir& tmp) {
                         MakeDeepTree(tmp / "Deep");
                         return Paths(tmp, {"Deep"});
                     },
                     {},
                     ExitStatus::kWritten,
                     {"Deep", "Deep.zip"}});
    cases.push_back({"composed and decomposed names side by side",
                     [](const TempDir& tmp) {
                         fs::create_directories(tmp / "Docs");
                         WriteFile(tmp / "Docs/\xE3\x81\x8C.txt", "composed");
                         WriteFile(tmp / "Docs/\xE3\x81\x8B\xE3\x82\x99.txt", "decomposed");
                         return Paths(tmp, {"Docs"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"Docs"},
                     ".",
                     {},
                     "Windows would take these names for the same item"});
    cases.push_back({"names that differ in letter case",
                     [](const TempDir& tmp) {
                         fs::create_directories(tmp / "Docs/Sub");
                         WriteFile(tmp / "Docs/A.txt", "A");
                         WriteFile(tmp / "Docs/a.txt", "a");
                         return Paths(tmp, {"Docs"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"Docs"},
                     ".",
                     {},
                     "/Docs/A.txt\" and \""});
    cases.push_back({"a Mac character and its code page 932 twin",
                     [](const TempDir& tmp) {
                         fs::create_directories(tmp / "Docs");
                         WriteFile(tmp / "Docs/4\xE3\x80\x9C"
                                         "6.txt",
                                   "wave dash");
                         WriteFile(tmp / "Docs/4\xEF\xBD\x9E"
                                         "6.txt",
                                   "fullwidth tilde");
                         return Paths(tmp, {"Docs"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"Docs"}});
    cases.push_back({"two dropped items of one name from different folders",
                     [](const TempDir& tmp) {
                         fs::create_directories(tmp / "x");
                         fs::create_directories(tmp / "y");
                         WriteFile(tmp / "x/f.txt", "x");
                         WriteFile(tmp / "y/f.txt", "y");
                         return Paths(tmp, {"x/f.txt", "y/f.txt"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"f.txt"},
                     "x"});
    cases.push_back({"a single file that cannot be read",
                     [](const TempDir& tmp) {
                         WriteFile(tmp / "secret.txt", "secret");
                         fs::permissions(tmp / "secret.txt", fs::perms::none);
                         return Paths(tmp, {"secret.txt"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"secret.txt"},
                     ".",
                     {},
                     "storing an item: cannot open: Permission denied",
                     true});
    cases.push_back({"a file over the size limit",
                     [](const TempDir& tmp) {
                         const int fd =
                             ::open((tmp / "huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                         EXPECT_EQ(::ftruncate(fd, off_t{5} << 30), 0); // sparse: no disk space used
                         ::close(fd);
                         return Paths(tmp, {"huge.bin"});
                     },
                     kStop,
                     ExitStatus::kFailed,
                     {"huge.bin"},
                     ".",
                     {},
                     "too large for a ZIP archive"});
    for (const bool ignore : {true, false}) {
        Case c{ignore ? "a subfolder that cannot be listed, answered Ignore"
                      : "a subfolder that cannot be listed, answered Stop",
               [](const TempDir& tmp) {
                   fs::create_directories(tmp / "Docs/Locked");
                   fs::create_directories(tmp / "Docs/Open");
                   WriteFile(tmp / "Docs/a.txt", "a");
                   WriteFile(tmp / "Docs/Locked/hidden.txt", "h");
                   WriteFile(tmp / "Docs/Open/z.txt", "z");
                   WriteFile(tmp / "._Docs.zip", "the user's own file");
                   return Paths(tmp, {"Docs"});
               },
               ignore ? kIgnore : kStop,
               ignore ? ExitStatus::kIncomplete : ExitStatus::kFailed,
               ignore ? std::vector<std::string>{"._Docs.zip", "Docs", "Docs.zip"}
                      : std::vector<std::string>{"._Docs.zip", "Docs"},
               "."};
        if (ignore) {
            c.archive = {
                {"Docs/"}, {"Docs/a.txt", "a"}, {"Docs/Locked/"}, {"Docs/Open/"}, {"Docs/Open/z.txt", "z"}};
        }
        c.errorText = "The folder's contents cannot be read: Permission denied";
        c.asNobody = true;
        cases.push_back(c);
    }
    for (const bool ignore : {true, false}) {
        Case c{ignore ? "a FIFO, a socket and a device in a dropped folder, answered Ignore"
                      : "a FIFO, a socket and a device in a dropped folder, answered Stop",
               [](const TempDir& tmp) {
                   fs::create_directories(tmp / "Docs");
                   WriteFile(tmp / "Docs/a.txt", "a");
                   EXPECT_GE(MakeSpecialFiles(tmp / "Docs").size(), 2u);
                   return Paths(tmp, {"Docs"});
               },
               ignore ? kIgnore : kStop, ignore ? ExitStatus::kIncomplete : ExitStatus::kFailed,
               ignore ? std::vector<std::string>{"Docs", "Docs.zip"} : std::vector<std::string>{"Docs"}};
        if (ignore) {
            c.archive = {{"Docs/"}, {"Docs/a.txt", "a"}};
        }
        // Stop answers the first, which is the device where one could be made.
        c.errorText = ignore ? "error dialog: The item cannot be archived: it is a named pipe (FIFO), not a "
                               "regular file, a folder or a link (Code -38)"
                             : "error dialog: The item cannot be archived: it is a ";
        cases.push_back(c);
    }
    cases.push_back({"a FIFO dropped directly",
                     [](const TempDir& tmp) {
                         EXPECT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
                         return Paths(tmp, {"pipe"});
                     },
                     kIgnore,
                     ExitStatus::kFailed,
                     {"pipe"},
                     ".",
                     {},
                     "error dialog: The item cannot be archived: it is a named pipe (FIFO)"});
    cases.push_back(
        {"more entries than an archive holds",
         [](const TempDir& tmp) {
             fs::create_directories(tmp / "Many");
             const int fd = ::open((tmp / "Many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             for (int i = 0; i < 65535; ++i) {
                 ::close(::openat(fd, std::to_string(i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
             }
             ::close(fd);
             return Paths(tmp, {"Many"});
         },
         kStop,
         ExitStatus::kFailed,
         {"Many"},
         ".",
         {},
         "These items would make 65,536 entries"});
    {
        Case c{"dates before 1980 and after 2107 are clamped",
               [](const TempDir& tmp) {
                   fs::create_directories(tmp / "Dates");
                   WriteFile(tmp / "Dates/new.txt", "new");
                   WriteFile(tmp / "Dates/old.txt", "old");
                   EXPECT_EQ(
                       RunCommand({"touch", "-d", "1979-12-31 12:00:00", tmp / "Dates/old.txt"}).exitCode, 0);
                   EXPECT_EQ(
                       RunCommand({"touch", "-d", "2108-01-01 12:00:00", tmp / "Dates/new.txt"}).exitCode, 0);
                   return Paths(tmp, {"Dates"});
               },
               {"TZ=UTC"},
               ExitStatus::kWritten,
               {"Dates", "Dates.zip"}};
        ZipPeerEntry newer("Dates/new.txt", "new");
        newer.dateTime = std::array<int, 6>{2107, 12, 31, 23, 59, 58};
        ZipPeerEntry older("Dates/old.txt", "old");
        older.dateTime = std::array<int, 6>{1980, 1, 1, 0, 0, 0};
        c.archive = {{"Dates/"}, newer, older};
        cases.push_back(c);
    }
    for (const char* option : {"-reverse", "-style"}) {
        Case c{std::string("a file named ") + option + " is an item",
               [option](const TempDir& tmp) {
                   fs::create_directories(tmp / "cwd");
                   WriteFile(tmp / ("cwd/" + std::string(option)), "not an option");
                   return std::vector<std::string>{option};
               },
               {},
               ExitStatus::kWritten,
               {option, std::string(option) + ".zip"},
               "cwd"};
        c.archive = {{option, "not an option"}};
        c.workingFolder = "cwd";
        cases.push_back(c);
    }
    {
        Case c{"\"--\" ends the options",
               [](const TempDir& tmp) {
                   fs::create_directories(tmp / "cwd");
                   WriteFile(tmp / "cwd/-platform", "after --");
                   return std::vector<std::string>{"--", "-platform"};
               },
               {},
               ExitStatus::kWritten,
               {"-platform", "-platform.zip"},
               "cwd"};
        c.archive = {{"-platform", "after --"}};
        c.workingFolder = "cwd";
        cases.push_back(c);
    }
    return cases;
}

// gtest names each row by its description; the object itself is not printable.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string RowName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char ch : info.param.name) {
        const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        if (word) {
            name += ch;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

// One test per row: each runs the whole program, under the sanitizers and on a loaded
// machine that takes long enough that the rows are best spread over the cores.
class ArchiveJobFault : public testing::TestWithParam<Case> {};

TEST_P(ArchiveJobFault, WhatIsLeftAndTheExitStatus) {
    SKIP_WITHOUT_ZIP_PEERS();
    const Case& c = GetParam();
    TempDir tmp;
    TempDir config;
    const std::vector<std::string> arguments = c.setup(tmp);
    if (c.asNobody) {
        OpenToEveryone(tmp.Path());
        OpenToEveryone(config.Path());
        if (c.name.find("subfolder") != std::string::npos) {
            // May be entered but not listed.
            fs::permissions(tmp / "Docs/Locked", fs::perms(0311));
        } else {
            fs::permissions(tmp / "secret.txt", fs::perms::none);
        }
    }
    const std::string workingFolder = c.workingFolder.empty() ? std::string() : tmp / c.workingFolder;
    const CommandResult run =
        RunCommand(ProgramArgv(config, arguments, c.environment, c.asNobody, workingFolder));
    EXPECT_EQ(run.exitCode, c.status) << run.output;
    const fs::path folder = tmp.Path() / c.folder;
    EXPECT_EQ(FolderNames(folder), c.left) << "nothing else, no temporary file either";
    if (!c.errorText.empty()) {
        EXPECT_NE(run.output.find(c.errorText), std::string::npos) << run.output;
    }
    if (!c.archive.empty()) {
        const auto zip = std::find_if(c.left.begin(), c.left.end(), [](const std::string& name) {
            return name.size() > 4 && name.substr(name.size() - 4) == ".zip" && name[0] != '.';
        });
        ASSERT_NE(zip, c.left.end());
        EXPECT_ZIP_PEERS_ACCEPT((folder / *zip).string(), c.archive);
    }
    if (c.name.find("PATH_MAX") != std::string::npos) {
        // Every level and the file at the bottom, with its data.
        const CommandResult listed =
            RunCommand({"python3", "-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1], metadata_encoding='cp932')\n"
                        "names = z.namelist()\n"
                        "print(len(names), z.read(names[-1]).decode(), names[-1].endswith('/bottom.txt'))\n",
                        (folder / "Deep.zip").string()});
        EXPECT_EQ(listed.output, "19 deep True\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveJobFault, testing::ValuesIn(Cases()), RowName);

// A file-size limit (ulimit -f) met while the archive is written is a write error like a
// full disk: one report that gives the reason, status 1 and no part left; never an end by
// SIGXFSZ that leaves the part behind.
TEST(ArchiveJobFaults, AFileSizeLimitIsAFailureThatLeavesNothing) {
    if (!HaveTool("prlimit")) {
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "Docs");
    WriteFile(tmp / "Docs/noise.bin", PseudoRandomBytes(size_t{1} << 20));
    std::vector<std::string> argv = {"prlimit", "--fsize=262144", "--"};
    const std::vector<std::string> program = ProgramArgv(config, {tmp / "Docs"}, kStop);
    argv.insert(argv.end(), program.begin(), program.end());
    const CommandResult run = RunCommand(argv);
    EXPECT_EQ(run.exitCode, ExitStatus::kFailed) << run.output;
    EXPECT_EQ(FolderNames(tmp.Path()), std::vector<std::string>{"Docs"}) << "no temporary file either";
    EXPECT_NE(
        run.output.find("Writing the archive file failed in " + tmp.Path().string() + ": File too large"),
        std::string::npos)
        << run.output;
}

// Opens the gate's writing end once the job's worker waits at it (the reader is there);
// -1 when the program ended without reaching it, or after the hang guard.
int OpenGateWhenReached(const std::string& fifo, pid_t program) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (std::chrono::steady_clock::now() < guard) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        siginfo_t info{};
        // WNOWAIT: the program stays there for its Wait.
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == program) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool WaitForText(const std::string& path, const std::string& text) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (std::chrono::steady_clock::now() < guard) {
        if (ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The job is held half done (its temporary archive on disk) while the program is told to
// stop: by a signal, or by closing its progress window.
TEST(ArchiveJobFaults, StoppedHalfWayLeavesNothing) {
    struct Stop {
        const char* name;
        int signal; // 0: the progress window is closed
        int status;
    };
    for (const Stop s : {Stop{"SIGTERM", SIGTERM, 128 + SIGTERM}, Stop{"SIGINT", SIGINT, 128 + SIGINT},
                         Stop{"SIGHUP", SIGHUP, 128 + SIGHUP}, Stop{"closing the progress window", 0, 3},
                         Stop{"SIGKILL", SIGKILL, 128 + SIGKILL}}) {
        SCOPED_TRACE(s.name);
        TempDir tmp;
        TempDir config;
        fs::create_directories(tmp / "src");
        WriteFile(tmp / "src/a.bin", PseudoRandomBytes(100000));
        WriteFile(tmp / "src/b.bin", PseudoRandomBytes(100000, 2));
        WriteFile(tmp / "._src.zip", "the user's own file");
        const std::string fifo = tmp / "gate";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> environment = {"BRISVANE_TEST_PROGRESS_GATE=" + fifo};
        if (s.signal == 0) {
            environment.push_back("BRISVANE_TEST_CLOSE_WINDOWS_MS=50");
        }
        const std::string output = tmp / "output.txt";
        Background program(ProgramArgv(config, {tmp / "src"}, environment), output);
        // The window closer waits for the gate too, so the close always meets a job half done.
        const int gate = OpenGateWhenReached(fifo, program.Pid());
        ASSERT_GE(gate, 0) << ReadFile(output);
        std::vector<std::string> during = FolderNames(tmp.Path());
        EXPECT_EQ(during.size(), 5u) << "the temporary archive is there";
        EXPECT_EQ(std::count(during.begin(), during.end(), "src.zip"), 0) << "but nothing under the name";
        if (s.signal == 0) {
            EXPECT_TRUE(WaitForText(output, "closing window: Zip Progress")) << ReadFile(output);
        } else {
            // The program itself, not the timeout that started it.
            const CommandResult children = RunCommand({"pgrep", "-P", std::to_string(program.Pid())});
            ASSERT_FALSE(children.output.empty());
            ::kill(static_cast<pid_t>(std::stol(children.output)), s.signal);
            if (s.signal != SIGKILL) {
                EXPECT_TRUE(
                    WaitForText(output, "brisvane.app: stopping on signal " + std::to_string(s.signal)))
                    << ReadFile(output);
            }
        }
        ::close(gate);
        const int status = program.Wait();
        const std::string text = ReadFile(output);
        if (s.signal == SIGKILL) {
            // Nothing can clean up after SIGKILL: the temporary file stays, hidden, and the
            // next run takes the archive's own name.
            const std::vector<std::string> left = FolderNames(tmp.Path());
            EXPECT_EQ(std::count(left.begin(), left.end(), "src.zip"), 0);
            const CommandResult again = RunCommand(ProgramArgv(config, {tmp / "src"}));
            EXPECT_EQ(again.exitCode, 0) << again.output;
            EXPECT_TRUE(fs::exists(tmp / "src.zip"));
            continue;
        }
        EXPECT_EQ(status, s.status) << text;
        EXPECT_EQ(FolderNames(tmp.Path()),
                  (std::vector<std::string>{"._src.zip", "gate", "output.txt", "src"}))
            << text;
    }
}

// A held job (its check walk done, its worker at the gate) whose items change before it
// goes on: a file or a folder swapped for a link to something outside the items, a file
// swapped for a FIFO, a file that grows, an empty file that fills. Small files are read by
// the deflate workers ahead of their turn, a large one by the writer itself in blocks. The
// item fails as any item error does: nothing of what the link leads to reaches the
// archive, nothing waits for the FIFO, and no file is stored cut at the length it had.
TEST(ArchiveJobFaults, ItemsSwappedWhileTheJobIsHeld) {
    SKIP_WITHOUT_ZIP_PEERS();
    enum class Swap { FileForLink, FolderForLink, FileForFifo, Grow, Fill };
    struct Row {
        const char* name;
        Swap swap;
        size_t size;
    };
    const size_t kLarge = size_t{5} * 1024 * 1024; // above what the workers read ahead whole
    for (const Row row : {Row{"a small file for a link", Swap::FileForLink, 3000},
                          Row{"a large file for a link", Swap::FileForLink, kLarge},
                          Row{"a folder for a link", Swap::FolderForLink, 3000},
                          Row{"a small file for a FIFO", Swap::FileForFifo, 3000},
                          Row{"a large file for a FIFO", Swap::FileForFifo, kLarge},
                          Row{"a small file that grows", Swap::Grow, 100000},
                          Row{"a large file that grows", Swap::Grow, kLarge},
                          Row{"an empty file that fills", Swap::Fill, 3000}}) {
        for (const bool ignore : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (ignore ? ", Ignore" : ", Stop"));
            TempDir tmp;
            TempDir config;
            fs::create_directories(tmp / "src/Sub");
            fs::create_directories(tmp / "Out");
            // The first file holds the job at its first progress report.
            WriteFile(tmp / "src/a.bin", PseudoRandomBytes(100000));
            WriteFile(tmp / "src/b.txt", std::string(row.size, 'b'));
            WriteFile(tmp / "src/Sub/c.txt", std::string(row.size, 'c'));
            WriteFile(tmp / "Out/b.txt", std::string(row.size, 'S'));
            WriteFile(tmp / "Out/c.txt", std::string(row.size, 'S'));
            if (row.swap == Swap::Fill) {
                WriteFile(tmp / "src/b.txt", "");
            }
            const std::string fifo = tmp / "gate";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            std::vector<std::string> environment = ignore ? kIgnore : kStop;
            environment.push_back("BRISVANE_TEST_PROGRESS_GATE=" + fifo);
            const std::string output = tmp / "output.txt";
            Background program(ProgramArgv(config, {tmp / "src"}, environment), output);
            const int gate = OpenGateWhenReached(fifo, program.Pid());
            ASSERT_GE(gate, 0) << ReadFile(output);
            switch (row.swap) {
            case Swap::FileForLink:
                fs::remove(tmp / "src/b.txt");
                fs::create_symlink(tmp / "Out/b.txt", tmp / "src/b.txt");
                break;
            case Swap::FolderForLink:
                fs::rename(tmp / "src/Sub", tmp / "Moved");
                fs::create_directory_symlink(tmp / "Out", tmp / "src/Sub");
                break;
            case Swap::FileForFifo:
                fs::remove(tmp / "src/b.txt");
                ASSERT_EQ(::mkfifo((tmp / "src/b.txt").c_str(), 0600), 0);
                break;
            case Swap::Grow:
            case Swap::Fill: {
                // In place, as a log grows.
                std::ofstream grow(tmp / "src/b.txt", std::ios::binary | std::ios::app);
                grow << std::string(row.size, 'B');
                break;
            }
            }
            ::close(gate);
            const int status = program.Wait();
            const std::string text = ReadFile(output);
            const std::string reason =
                row.swap == Swap::Grow || row.swap == Swap::Fill ? "it is larger now (Code -38)" : "";
            EXPECT_NE(text.find("error dialog: The item changed while it was being archived: " + reason),
                      std::string::npos)
                << text;
            std::vector<std::string> left = {"Out", "gate", "output.txt", "src"};
            if (row.swap == Swap::FolderForLink) {
                left.insert(left.begin(), "Moved");
            }
            if (!ignore) {
                EXPECT_EQ(status, ExitStatus::kFailed) << text;
                EXPECT_EQ(FolderNames(tmp.Path()), left) << text;
                continue;
            }
            EXPECT_EQ(status, ExitStatus::kIncomplete) << text;
            left.push_back("src.zip");
            std::sort(left.begin(), left.end());
            EXPECT_EQ(FolderNames(tmp.Path()), left) << text;
            std::vector<ZipPeerEntry> entries = {{"src/"}, {"src/a.bin", PseudoRandomBytes(100000)}};
            if (row.swap == Swap::FolderForLink) {
                entries.emplace_back("src/b.txt", std::string(row.size, 'b'));
                entries.emplace_back("src/Sub/");
            } else {
                entries.emplace_back("src/Sub/");
                entries.emplace_back("src/Sub/c.txt", std::string(row.size, 'c'));
            }
            EXPECT_ZIP_PEERS_ACCEPT(tmp / "src.zip", entries);
        }
    }
}

// A file whose size says 0 while it holds bytes, as procfs and sysfs files do (here one
// bind-mounted into a dropped folder): an item error, never an empty entry.
TEST(ArchiveJobFaults, AFileThatHoldsMoreThanItsSizeSaysIsAnItemError) {
    SKIP_WITHOUT_ZIP_PEERS();
    if (!HaveTool("unshare") || RunCommand({"unshare", "-m", "true"}).exitCode != 0) {
        GTEST_SKIP() << "this user cannot make a mount namespace to bind a procfs file into a folder";
    }
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "src");
    WriteFile(tmp / "src/a.txt", "a");
    WriteFile(tmp / "src/version", "");
    std::vector<std::string> argv = {"unshare",
                                     "-m",
                                     "sh",
                                     "-c",
                                     "mount --bind /proc/version \"$1\" && shift && exec \"$@\"",
                                     "sh",
                                     tmp / "src/version"};
    const std::vector<std::string> program = ProgramArgv(config, {tmp / "src"}, kIgnore);
    argv.insert(argv.end(), program.begin(), program.end());
    const CommandResult run = RunCommand(argv);
    EXPECT_EQ(run.exitCode, ExitStatus::kIncomplete) << run.output;
    EXPECT_NE(
        run.output.find("error dialog: The item changed while it was being archived: it holds more bytes "
                        "than its size says (Code -38)"),
        std::string::npos)
        << run.output;
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "src.zip", {{"src/"}, {"src/a.txt", "a"}});
}

// A signal while the job's worker is stuck in a system call (here the gate's read, which
// nothing ends): the program does not wait for the worker for ever, removes its temporary
// archive and ends with the signal's status.
TEST(ArchiveJobFaults, ASignalEndsTheProgramWhileTheWorkerIsStuck) {
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "src");
    WriteFile(tmp / "src/a.bin", PseudoRandomBytes(100000));
    const std::string fifo = tmp / "gate";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string output = tmp / "output.txt";
    Background program(ProgramArgv(config, {tmp / "src"}, {"BRISVANE_TEST_PROGRESS_GATE=" + fifo}), output);
    const int gate = OpenGateWhenReached(fifo, program.Pid());
    ASSERT_GE(gate, 0) << ReadFile(output);
    EXPECT_EQ(FolderNames(tmp.Path()).size(), 4u) << "the temporary archive is there";
    const CommandResult children = RunCommand({"pgrep", "-P", std::to_string(program.Pid())});
    ASSERT_FALSE(children.output.empty());
    ::kill(static_cast<pid_t>(std::stol(children.output)), SIGTERM);
    // The gate stays open, and the worker in its read, until the program has ended.
    const int status = program.Wait();
    ::close(gate);
    const std::string text = ReadFile(output);
    EXPECT_EQ(status, 128 + SIGTERM) << text;
    EXPECT_EQ(FolderNames(tmp.Path()), (std::vector<std::string>{"gate", "output.txt", "src"})) << text;
    EXPECT_NE(text.find("ending without the archive job"), std::string::npos) << text;
}

} // namespace
