// The zip_extract program as a user meets it: what it says about names it cannot use, and
// how it ends on SIGINT and SIGTERM while an entry is being written.

#include "ArchiveReadSupport.h"
#include "support/CollidingNames.h"
#include "support/ZipBuilder.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

ZipBuilderEntry Text(const std::string& name, const std::string& data) {
    ZipBuilderEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// Every item below folder, "/" after folders, sorted.
std::vector<std::string> ItemsBelow(const fs::path& folder) {
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        items.push_back(fs::relative(item.path(), folder).string() + (item.is_directory() ? "/" : ""));
    }
    std::sort(items.begin(), items.end());
    return items;
}

// A name the tree cannot use costs that entry alone: the others are written, the refusal
// is on stderr with its reason, and the status says that not everything came out.
TEST(ZipExtractProgram, TheTreeRefusesAnUnusableNameAndWritesTheRest) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    WriteFile(path, BuildZip({Text("a//b.txt", "b"), Text("c.txt", "c"), Text("../up.txt", "up"),
                              Text("d/e.txt", "e")}));
    const CommandResult result = RunCommand({ZIP_EXTRACT_EXECUTABLE, "--tree", path, tmp / "out"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(ItemsBelow(tmp / "out"), (std::vector<std::string>{"a/", "c.txt", "d/", "d/e.txt"}));
    EXPECT_EQ(ReadFile(tmp / "out/c.txt"), "c");
    EXPECT_EQ(ReadFile(tmp / "out/d/e.txt"), "e");
    const std::string unsafe = "The name cannot be used safely in the destination folder: " + (tmp / "out");
    // Each entry left out, by its name, as entry by entry.
    EXPECT_NE(result.output.find("a//b.txt: " + unsafe + "/a/ (\"a//b.txt\")\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("../up.txt: " + unsafe + "/.. (\"../up.txt\")\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("failed 2\n"), std::string::npos) << result.output;
}

// Entries that land on one name: one of them is written, each of the others counts as
// failed with its reason on stderr, and the status says that not everything came out;
// entry by entry and as a tree.
TEST(ZipExtractProgram, EntriesLandingOnOneNameAreCountedAsFailed) {
    TempDir tmp;
    for (const CollidingShape& shape : CollidingShapes()) {
        SCOPED_TRACE(shape.label);
        const std::string path = tmp / "c.zip";
        WriteFile(path, BuildZip(shape.entries));
        const std::string encoding = shape.encoding == TextEncoding::UTF8()       ? "utf8"
                                     : shape.encoding == TextEncoding::ShiftJIS() ? "cp932"
                                                                                  : "cp437";
        const size_t lost = shape.entries.size() - shape.files;
        for (const bool tree : {false, true}) {
            SCOPED_TRACE(tree ? "tree" : "entry by entry");
            fs::remove_all(tmp / "out");
            std::vector<std::string> argv = {ZIP_EXTRACT_EXECUTABLE, "--encoding", encoding};
            if (tree) {
                argv.emplace_back("--tree");
            }
            argv.push_back(path);
            argv.push_back(tmp / "out");
            const CommandResult result = RunCommand(argv);
            EXPECT_EQ(result.exitCode, lost == 0 ? 0 : 1) << result.output;
            EXPECT_EQ(FilesBelow(tmp / "out").size(), shape.files);
            // Every entry that did not come out, as a tree as entry by entry.
            EXPECT_NE(result.output.find("failed " + std::to_string(lost) + "\n"), std::string::npos)
                << result.output;
        }
    }
}

// SIGINT and SIGTERM while an entry's temporary file exists, entry by entry and as a
// tree: the program ends as the application does (128 + the signal) and leaves no
// temporary file and no part of the entry.
TEST(ZipExtractProgram, ASignalWhileAnEntryIsWrittenLeavesNothingOfIt) {
    struct Case {
        const char* label;
        int signal;
        bool tree;
    };
    for (const Case& c : {Case{"SIGTERM, entries", SIGTERM, false}, Case{"SIGINT, tree", SIGINT, true}}) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const std::string path = tmp / "a.zip";
        WriteFile(path, BuildZip({Text("big.bin", PseudoRandomBytes(400000, 1)), Text("next.txt", "next")}));
        const std::string out = tmp / "out";
        const std::string gate = tmp / "gate";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // zip_extract holds the write end of this pipe until it ends: its end is an event here.
        int alive[2];
        ASSERT_EQ(::pipe2(alive, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::fcntl(alive[1], F_SETFD, 0);
            ::setenv("ZIP_EXTRACT_TEST_GATE", gate.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (c.tree) {
                ::execl(ZIP_EXTRACT_EXECUTABLE, ZIP_EXTRACT_EXECUTABLE, "--tree", path.c_str(), out.c_str(),
                        static_cast<char*>(nullptr));
            } else {
                ::execl(ZIP_EXTRACT_EXECUTABLE, ZIP_EXTRACT_EXECUTABLE, path.c_str(), out.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(alive[1]);
        const int writer = OpenGateWhileAlive(gate, alive[0]);
        ::close(alive[0]);
        int status = 0;
        ASSERT_GE(writer, 0) << "zip_extract ended before its first entry or never reached it, status "
                             << (::waitpid(child, &status, WNOHANG) == child ? status : -1);
        const std::vector<std::string> during = ItemsBelow(out);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during[0].starts_with(".brisvane-")) << during[0];
        ASSERT_EQ(::kill(child, c.signal), 0);
        ::close(writer);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << "status " << status;
        EXPECT_EQ(ItemsBelow(out), std::vector<std::string>{});
    }
}

} // namespace
