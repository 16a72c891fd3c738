// The real program, started as a user's launcher starts it: the documents on the command
// line, no window manager, no display.

#include "WholeProgramSupport.h"
#include "platform/FileDescriptor.h"
#include "shell/ExitStatus.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <QString>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace fs = std::filesystem;

namespace {

TEST(WholeProgram, ArchivesTheCommandLineBesideTheFirstItemAndQuits) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "書類/サブ");
    WriteFile(tmp / "書類/報告書.txt", "report");
    WriteFile(tmp / "書類/サブ/2024年4月〜6月.csv", "q2");
    WriteFile(tmp / "メモ.txt", "memo");
    const CommandResult run = RunCommand(ProgramArgv(config, {tmp / "書類", tmp / "メモ.txt"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // 〜 is written as code page 932's 0x8160, which reads back as ～.
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Archive.zip", {{"書類/"},
                                                  {"書類/報告書.txt", "report"},
                                                  {"書類/サブ/"},
                                                  {"書類/サブ/2024年4月～6月.csv", "q2"},
                                                  {"メモ.txt", "memo"}});
    EXPECT_TRUE(fs::exists(config / "Brisvane/Brisvane.pref")) << "the settings are written at quit";
}

// Batches that end with a report or an alert: the window is closed as a user would, and
// nothing is written, not even a temporary file.
TEST(WholeProgram, ReportInsteadOfAnArchive) {
    struct Row {
        const char* name;
        std::vector<std::string> files;     // made in the folder, with their names as content
        std::vector<std::string> arguments; // below the folder
        std::vector<std::string> texts;     // on standard error
    };
    const Row rows[] = {
        {"a bad name beside a good one",
         {"ok.txt", "a:b.txt"},
         {"ok.txt", "a:b.txt"},
         {"closing window: Brisvane - Notification"}},
        {"a name with a 0x5C trail byte",
         {"ソフト表.txt"},
         {"ソフト表.txt"},
         {"closing window: Brisvane - Notification"}},
        {"nothing to compress", {}, {"missing.txt"}, {"no such file or folder", "closing window"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        TempDir config;
        std::vector<std::string> arguments;
        for (const std::string& name : row.files) {
            WriteFile(tmp / name, name);
        }
        for (const std::string& name : row.arguments) {
            arguments.push_back(tmp / name);
        }
        const CommandResult run =
            RunCommand(ProgramArgv(config, arguments, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=300"}));
        EXPECT_EQ(run.exitCode, ExitStatus::kNotArchived) << run.output;
        for (const std::string& text : row.texts) {
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
        std::vector<std::string> files = row.files;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FolderNames(tmp.Path()), files) << "no archive, no temporary file";
    }
}

// A name that is not UTF-8 (Latin-1 bytes from an old disk or a share), given as a path or
// as the file:// URL a launcher passes, is the file it names: the checks report it, as they
// do inside a folder, and nothing is archived without it.
TEST(WholeProgram, NameThatIsNotUtf8IsReportedNotMissing) {
    const std::string latin1 = "caf\xe9.txt";
    struct Row {
        const char* name;
        std::vector<std::string> arguments; // "DIR" stands for the folder
    };
    const Row rows[] = {
        {"beside a valid name", {"DIR/ok.txt", "DIR/" + latin1}},
        {"alone", {"DIR/" + latin1}},
        {"as a file:// URL", {"file://DIR/caf%E9.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        TempDir config;
        WriteFile(tmp / "ok.txt", "ok");
        WriteFile(tmp / latin1, "latin-1");
        std::vector<std::string> arguments;
        for (std::string argument : row.arguments) {
            arguments.push_back(argument.replace(argument.find("DIR"), 3, tmp.Path().string()));
        }
        const CommandResult run =
            RunCommand(ProgramArgv(config, arguments, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=300"}));
        EXPECT_EQ(run.exitCode, ExitStatus::kNotArchived) << run.output;
        EXPECT_NE(run.output.find("closing window: Brisvane - Notification"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("no such file or folder"), std::string::npos) << run.output;
        EXPECT_EQ(FolderNames(tmp.Path()), (std::vector<std::string>{latin1, "ok.txt"})) << "no archive";
    }
}

// What needs no window is answered on the terminal, with no window and a status of its own.
TEST(WholeProgram, AnswersWithoutAWindow) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool display;
        int status;
        std::string text;
    };
    const Row rows[] = {
        {"--help", {"--help"}, true, 0, "Usage: brisvane [ITEM...]"},
        {"-h", {"-h"}, true, 0, "\n  5  nothing was done: no graphical session\n"},
        {"--version", {"--version"}, true, 0, "brisvane 1.4.1\n"},
        {"no display",
         {},
         false,
         ExitStatus::kNoDisplay,
         "brisvane: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config;
        std::vector<std::string> argv =
            ProgramArgv(config, row.arguments, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=20"});
        if (!row.display) {
            // Qt would abort here; the program says why in one line.
            argv = {"env",
                    "-u",
                    "QT_QPA_PLATFORM",
                    "-u",
                    "DISPLAY",
                    "-u",
                    "WAYLAND_DISPLAY",
                    "XDG_CONFIG_HOME=" + config.Path().string(),
                    BRISVANE_EXECUTABLE};
        }
        const CommandResult run = RunCommand(argv);
        EXPECT_EQ(run.exitCode, row.status) << run.output;
        EXPECT_NE(run.output.find(row.text), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("closing window"), std::string::npos) << "no window: " << run.output;
        if (!row.display) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }
}

// An X display number that nothing serves: no socket of that number, in the file system or
// in the abstract namespace.
std::string UnservedXDisplay() {
    const std::string sockets = ReadFile("/proc/net/unix");
    for (int number = 99;; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!fs::exists(path) && sockets.find(path + "\n") == std::string::npos) {
            return ":" + std::to_string(number);
        }
    }
}

// A display that is named but does not answer (a closed X server, the DISPLAY of an ended
// ssh session) ends the program as a missing session does, with a sentence naming it.
TEST(WholeProgram, DisplayThatDoesNotAnswerIsNamed) {
    TempDir config;
    TempDir runtime;
    const std::string x = UnservedXDisplay();
    struct Row {
        const char* name;
        std::vector<std::string> environment; // besides QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY unset
        std::vector<std::string> arguments;
        std::string text;
    };
    const Row rows[] = {
        {"DISPLAY", {"DISPLAY=" + x}, {}, "brisvane: could not reach the X display " + x},
        {"DISPLAY and the xcb platform", {"DISPLAY=" + x, "QT_QPA_PLATFORM=xcb"}, {}, "the X display " + x},
        {"the -display option", {"DISPLAY=:0"}, {"-display", x}, "the X display " + x + ";"},
        {"WAYLAND_DISPLAY in a Wayland session",
         {"WAYLAND_DISPLAY=brisvane-none", "XDG_SESSION_TYPE=wayland",
          "XDG_RUNTIME_DIR=" + runtime.Path().string()},
         {},
         "brisvane: could not reach the Wayland display brisvane-none; nothing was done\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {
            "env",     "-u", "QT_QPA_PLATFORM", "-u",
            "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + config.Path().string()};
        argv.insert(argv.end(), row.environment.begin(), row.environment.end());
        argv.push_back(BRISVANE_EXECUTABLE);
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const CommandResult run = RunCommand(argv);
        EXPECT_EQ(run.exitCode, ExitStatus::kNoDisplay) << run.output;
        EXPECT_NE(run.output.find(row.text), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Reinstalling"), std::string::npos) << run.output;
    }
}

// A missing item leaves the archive without it, which the status says; the same item named
// twice, however spelt, is one item.
TEST(WholeProgram, MissingAndRepeatedItemsOfTheCommandLine) {
    SKIP_WITHOUT_ZIP_PEERS();
    {
        TempDir tmp;
        TempDir config;
        WriteFile(tmp / "a.txt", "a");
        const CommandResult run = RunCommand(ProgramArgv(config, {tmp / "a.txt", tmp / "gone.txt"}));
        EXPECT_EQ(run.exitCode, ExitStatus::kIncomplete) << run.output;
        EXPECT_NE(run.output.find("gone.txt: no such file or folder"), std::string::npos) << run.output;
        EXPECT_ZIP_PEERS_ACCEPT(tmp / "a.txt.zip", {{"a.txt", "a"}});
    }
    {
        TempDir tmp;
        TempDir config;
        fs::create_directories(tmp / "d");
        WriteFile(tmp / "d/a.txt", "a");
        fs::create_directory_symlink(tmp / "d", tmp / "link");
        const CommandResult run =
            RunCommand(ProgramArgv(config, {"a.txt", "a.txt", "./a.txt", tmp / "d/a.txt", tmp / "link/a.txt"},
                                   {"BRISVANE_TEST_ERROR_ANSWER=Stop"}, false, tmp / "d"));
        EXPECT_EQ(run.exitCode, ExitStatus::kWritten) << run.output;
        EXPECT_ZIP_PEERS_ACCEPT(tmp / "d/a.txt.zip", {{"a.txt", "a"}});
    }
}

// A killed job's hidden part goes when the next job starts in its folder; only that: a
// part bears the program's mark in its name and holds nothing or the start of a ZIP
// archive. A user's file of a like name stays, whatever it holds.
TEST(WholeProgram, PartsOfKilledJobsGoAndNothingElse) {
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "src");
    WriteFile(tmp / "src/a.txt", "a");
    // No process ever has this number.
    const std::string dead = std::to_string(std::stol(ReadFile("/proc/sys/kernel/pid_max")));
    // A running instance of the program, as far as its process name tells.
    fs::create_directories(tmp / "bin");
    fs::copy_file("/bin/sleep", tmp / "bin/brisvane");
    Background instance({tmp / "bin/brisvane", "600"}, tmp / "bin/output.txt");
    const std::string running = std::to_string(instance.Pid());
    const std::string mine = std::to_string(::getpid()); // running, but not the program
    const std::string zipStart("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    const std::string emptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::vector<std::pair<std::string, std::string>> gone = {
        {".src.zip.brisvane-" + dead + ".part", zipStart},
        {".src.zip.brisvane-" + dead + "-2.part", ""},
        {".old.zip.brisvane-" + mine + ".part", emptyArchive},
        {".cut.zip.brisvane-" + dead + ".part", "PK"},
    };
    std::vector<std::pair<std::string, std::string>> kept = {
        {".src.zip.brisvane-" + running + ".part", zipStart},
        {".locked.zip.brisvane-" + dead + ".part", zipStart},
        {"src.zip.brisvane-" + dead + ".part", zipStart},
        {".src.zip.brisvane-" + dead + ".partial", zipStart},
        {".brisvane-" + dead + ".part", zipStart},
        {".src.zip.brisvane-12a.part", zipStart},
        {".src.zip.brisvane-.part", zipStart},
        {".src.zip.brisvane-" + dead + "-.part", zipStart},
        {".notes.zip.brisvane-" + dead + ".part", "precious\n"},
        {".notes.zip.1.part", "precious\n"},
        {".download.zip." + dead + ".part", zipStart},
    };
    for (const auto& [name, content] : gone) {
        WriteFile(tmp / name, content);
    }
    for (const auto& [name, content] : kept) {
        WriteFile(tmp / name, content);
    }
    fs::create_directories(tmp / (".folder.zip.brisvane-" + dead + ".part"));
    fs::create_symlink(tmp / "src/a.txt", tmp / (".link.zip.brisvane-" + dead + ".part"));
    std::vector<std::string> keptNames = {"src", "bin", ".folder.zip.brisvane-" + dead + ".part",
                                          ".link.zip.brisvane-" + dead + ".part"};
    if (::geteuid() == 0) {
        const std::string others = ".others.zip.brisvane-" + dead + ".part";
        WriteFile(tmp / others, zipStart);
        ASSERT_EQ(::chown((tmp / others).c_str(), 65534, 65534), 0);
        keptNames.push_back(others);
    }
    // A job elsewhere (a shared folder) holds its part locked.
    const FileDescriptor lock(::open((tmp / kept[1].first).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);

    const CommandResult run = RunCommand(ProgramArgv(config, {tmp / "src"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const auto& [name, content] : kept) {
        keptNames.push_back(name);
        EXPECT_EQ(ReadFile(tmp / name), content) << name;
    }
    keptNames.push_back("src.zip");
    std::sort(keptNames.begin(), keptNames.end());
    EXPECT_EQ(FolderNames(tmp.Path()), keptNames);
    ::kill(instance.Pid(), SIGTERM);
    instance.Wait();
}

// Windows drops the dots and spaces that end a name: these three are one file there.
// The report is in the user's language, as its title is, the words around the names too.
TEST(WholeProgram, NamesWindowsTakesForOneAreRefused) {
    struct Row {
        const char* language;
        const char* heading;
        const char* pair; // %1 and %2: the two paths
    };
    const Row rows[] = {
        {"LANG=C.UTF-8",
         "Windows would take these names for the same item, and unpacking the archive would overwrite one "
         "with the other. Rename one of each pair:",
         "\"%1\" and \"%2\""},
        {"LANG=ja_JP.UTF-8",
         "Windows ではこれらの名前が同じ項目とみなされ、アーカイブを展開すると一方が他方で上書きされます。"
         "各組のどちらかの名前を変更してください:",
         "「%1」と「%2」"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        TempDir tmp;
        TempDir config;
        fs::create_directories(tmp / "src");
        for (const char* name : {"report", "report.", "report "}) {
            WriteFile(tmp / ("src/" + std::string(name)), name);
        }
        const CommandResult run = RunCommand(ProgramArgv(
            config, {tmp / "src"},
            {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", row.language, "BRISVANE_TEST_ERROR_ANSWER=Stop"}));
        EXPECT_EQ(run.exitCode, ExitStatus::kFailed) << run.output;
        const QString first = QString::fromStdString(tmp / "src/report");
        // The walk goes by name bytes: "report " before "report.".
        const QString pair = QString::fromUtf8(row.pair);
        const std::string text = "error dialog: " + std::string(row.heading) + "\n" +
                                 pair.arg(first, first + " ").toStdString() + "\n" +
                                 pair.arg(first, first + ".").toStdString() + "\n";
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        EXPECT_EQ(FolderNames(tmp.Path()), std::vector<std::string>{"src"}) << "no archive";
    }
}

} // namespace
