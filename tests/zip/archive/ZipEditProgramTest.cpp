// The zip_edit program as a user meets it: what it says about an archive it cannot change,
// and how it ends on SIGINT and SIGTERM in the middle of a compaction.

#include "ArchiveReadSupport.h"
#include "support/ZipBuilder.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

CommandResult ZipEdit(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ZIP_EDIT_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

std::string Archive(const std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<ZipBuilderEntry> entries;
    for (const auto& [name, data] : texts) {
        entries.emplace_back();
        entries.back().name = name;
        entries.back().data = data;
    }
    return BuildZip(entries);
}

void WriteThree(const std::string& path) {
    WriteFile(path, Archive({{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}}));
}

TEST(ZipEditProgram, AMissingArchiveIsNamedAndNeverCreated) {
    TempDir tmp;
    const std::string path = tmp / "missing.zip";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--remove", "one.txt"}, {"--comment", "c"}, {"--compact"}}) {
        std::vector<std::string> arguments = options;
        arguments.push_back(path);
        const CommandResult result = ZipEdit(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_EQ(result.output, "The archive does not exist: " + path + "\n");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(ZipEditProgram, AnArchiveItCannotWriteIsRefusedWithTheReason) {
    TempDir tmp;
    const std::string path = tmp / "locked.zip";
    WriteThree(path);
    const std::string bytes = ReadFile(path);
    CommandResult result;
    std::string reason;
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        result = ZipEdit({"--remove", "one.txt", path});
        reason = "Permission denied";
    } else {
        // Root writes whatever the mode says; a read-only mount stops it too. Without the
        // right to make one (a container without mount privileges), there is nothing this
        // user cannot write, and the case cannot arise.
        if (!HaveTool("unshare") || RunCommand({"unshare", "-m", "true"}).exitCode != 0) {
            GTEST_SKIP() << "root can write every file here and cannot mount a read-only folder";
        }
        const std::string folder = tmp.Path().string();
        result = RunCommand({"unshare", "-m", "sh", "-c",
                             "mount --bind -o ro \"$1\" \"$1\" && exec \"$2\" --remove one.txt \"$3\"", "sh",
                             folder, ZIP_EDIT_EXECUTABLE, path});
        reason = "Read-only file system";
    }
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(result.output, "Opening the archive file failed: " + path + ": " + reason + "\n");
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST(ZipEditProgram, AnArchiveOpenedReadOnlySaysWhy) {
    TempDir tmp;
    // More entries than the end record can count: readable, never written again.
    const std::string many = tmp / "many.zip";
    {
        std::vector<ZipBuilderEntry> entries(65536);
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].name = std::string("f").append(std::to_string(i));
            entries[i].method = 0;
        }
        WriteFile(many, BuildZip(entries));
    }
    const std::string three = tmp / "three.zip";
    WriteThree(three);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--remove", "f1", many},
         "Archive was opened read-only: it lists 65536 entries, more than the 65,535 a ZIP archive can "
         "hold, so it cannot be written again\n"},
        {{"--comment", "c", many},
         "Archive was opened read-only: it lists 65536 entries, more than the 65,535 a ZIP archive can "
         "hold, so it cannot be written again\n"},
        {{"--recover", "--remove", "one.txt", three},
         "Archive was opened read-only: a recovery read (--recover) never changes the archive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const std::string bytes = ReadFile(c.arguments.back());
        const CommandResult result = ZipEdit(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(ReadFile(c.arguments.back()), bytes);
    }
}

// A file-size limit met while the new directory is written is an error like a full disk:
// the program says so and ends with status 1, the archive as it was.
TEST(ZipEditProgram, AFileSizeLimitIsAnErrorThatLeavesTheArchiveAsItWas) {
    if (!HaveTool("prlimit")) {
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    }
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 0; i < 1000; ++i) {
        texts.emplace_back("member-" + std::to_string(i) + ".txt", "text " + std::to_string(i));
    }
    WriteFile(path, Archive(texts));
    const std::string bytes = ReadFile(path);
    // Room for a few records, not for the directory's copy.
    const CommandResult result = RunCommand({"prlimit", "--fsize=" + std::to_string(bytes.size() + 4096),
                                             ZIP_EDIT_EXECUTABLE, "--remove", "member-1.txt", path});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("File too large"), std::string::npos) << result.output;
    EXPECT_TRUE(ReadFile(path) == bytes);
}

// SIGINT and SIGTERM while the compaction's new file exists: the program ends as the
// application does (128 + the signal), the archive is the old one and nothing is left
// beside it.
TEST(ZipEditProgram, ASignalDuringACompactionLeavesNoTemporaryFile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TempDir tmp;
        const std::string path = tmp / "a.zip";
        WriteFile(path, Archive({{"one.bin", PseudoRandomBytes(100000, 1)},
                                 {"two.bin", PseudoRandomBytes(100000, 2)},
                                 {"three.bin", PseudoRandomBytes(100000, 3)}}));
        const std::string bytes = ReadFile(path);
        const std::string gate = tmp / "gate";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // zip_edit holds the write end of this pipe until it ends: its end is an event here.
        int alive[2];
        ASSERT_EQ(::pipe2(alive, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::fcntl(alive[1], F_SETFD, 0);
            ::setenv("ZIP_EDIT_TEST_GATE", gate.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(ZIP_EDIT_EXECUTABLE, ZIP_EDIT_EXECUTABLE, "--remove", "two.bin", "--compact",
                    path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(alive[1]);
        const int writer = OpenGateWhileAlive(gate, alive[0]);
        ::close(alive[0]);
        int status = 0;
        ASSERT_GE(writer, 0) << "zip_edit ended before its compaction or never reached it, status "
                             << (::waitpid(child, &status, WNOHANG) == child ? status : -1);
        size_t beside = 0;
        for (const auto& item : std::filesystem::directory_iterator(tmp.Path())) {
            beside += item.path().filename().string().starts_with(".a.zip.compact-") ? 1 : 0;
        }
        EXPECT_EQ(beside, 1u) << "the compaction's new file exists";
        ASSERT_EQ(::kill(child, signal), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << "status " << status;
        std::vector<std::string> left;
        for (const auto& item : std::filesystem::directory_iterator(tmp.Path())) {
            left.push_back(item.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.zip", "gate"}));
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

TEST(ZipEditProgram, RemovesAndCompactsAsBefore) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    WriteThree(path);
    const CommandResult result = ZipEdit({"--remove", "two.txt", "--comment", "edited", "--compact", path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("before: 3 entries"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("after: 2 entries"), std::string::npos) << result.output;
    ZipArchive zar;
    ASSERT_TRUE(zar.Open(FolderItem::Make(path), false));
    EXPECT_EQ(zar.AllEntriesAsRawPaths(), (std::vector<std::string>{"one.txt", "three.txt"}));
    EXPECT_EQ(zar.Comment(), "edited");
}

} // namespace
