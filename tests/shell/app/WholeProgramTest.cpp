// The real program, started as a user's launcher starts it: the documents on the command
// line, no window manager, no display.

#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

CommandResult RunProgram(const TempDir& configHome, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"env", "QT_QPA_PLATFORM=offscreen",
                                     "XDG_CONFIG_HOME=" + configHome.Path().string()};
    argv.insert(argv.end(), environment.begin(), environment.end());
    // A hang is a failure, not a stuck test run.
    argv.insert(argv.end(), {"timeout", "120", BRISVANE_EXECUTABLE});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

TEST(WholeProgram, ArchivesTheCommandLineBesideTheFirstItemAndQuits) {
    SKIP_WITHOUT_ZIP_PEERS();
    TempDir tmp;
    TempDir config;
    fs::create_directories(tmp / "書類/サブ");
    WriteFile(tmp / "書類/報告書.txt", "report");
    WriteFile(tmp / "書類/サブ/2024年4月〜6月.csv", "q2");
    WriteFile(tmp / "メモ.txt", "memo");
    const CommandResult run = RunProgram(config, {tmp / "書類", tmp / "メモ.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // 〜 is written as code page 932's 0x8160, which reads back as ～.
    EXPECT_ZIP_PEERS_ACCEPT(tmp / "Archive.zip", {{"書類/"},
                                                  {"書類/報告書.txt", "report"},
                                                  {"書類/サブ/"},
                                                  {"書類/サブ/2024年4月～6月.csv", "q2"},
                                                  {"メモ.txt", "memo"}});
    EXPECT_TRUE(fs::exists(config / "Brisvane/Brisvane.pref")) << "the settings are written at quit";
}

TEST(WholeProgram, BadNameBatchShowsItsReportAndWritesNoArchive) {
    TempDir tmp;
    TempDir config;
    WriteFile(tmp / "a:b.txt", "colon");
    WriteFile(tmp / "ok.txt", "ok");
    const CommandResult run =
        RunProgram(config, {tmp / "ok.txt", tmp / "a:b.txt"}, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=300"});
    ASSERT_EQ(run.exitCode, 2) << "no archive: " << run.output;
    EXPECT_NE(run.output.find("closing window: Brisvane - Notification"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(tmp / "Archive.zip"));
    EXPECT_FALSE(fs::exists(tmp / "ok.txt.zip"));
}

TEST(WholeProgram, FileWithA5CNameOnTheCommandLineIsReportedNotArchived) {
    TempDir tmp;
    TempDir config;
    WriteFile(tmp / "ソフト表.txt", "soft");
    const CommandResult run =
        RunProgram(config, {tmp / "ソフト表.txt"}, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=300"});
    ASSERT_EQ(run.exitCode, 2) << "no archive: a report" << run.output;
    EXPECT_NE(run.output.find("closing window: Brisvane - Notification"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(tmp / "ソフト表.txt.zip"));
}

TEST(WholeProgram, NothingToCompressEndsWithTheAlert) {
    TempDir config;
    TempDir tmp;
    const CommandResult run =
        RunProgram(config, {tmp / "missing.txt"}, {"BRISVANE_TEST_CLOSE_WINDOWS_MS=300"});
    ASSERT_EQ(run.exitCode, 2) << "no archive: " << run.output;
    EXPECT_NE(run.output.find("no such file or folder"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("closing window"), std::string::npos) << run.output;
}

} // namespace
