// The real program, started as a user's launcher starts it: the documents on the command
// line, no window manager, no display.

#include "WholeProgramSupport.h"
#include "shell/ExitStatus.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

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

} // namespace
