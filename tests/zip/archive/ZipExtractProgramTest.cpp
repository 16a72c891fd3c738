// The zip_extract program as a user meets it: what it says about names it cannot use and
// about damaged archives it recovers, and how it ends on SIGINT and SIGTERM while an entry
// is being written, or at a file-size limit.

#include "ArchiveReadSupport.h"
#include "support/CollidingNames.h"
#include "support/ZipBuilder.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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
// Damaged archives read with --recover, as a download cut short or bytes flipped or put in
// make them: nothing cut, padded or skipped is counted as extracted, every member that is
// whole comes out, entry by entry, as a tree and with Mac metadata alike, and the status is
// never 0. zip_list --recover says the same of what the walk could not read.
TEST(ZipExtractProgram, ARecoveryReadNeverCountsWhatItCutOrSkipped) {
    TempDir tmp;
    const std::string random = PseudoRandomBytes(100000, 7);
    ZipBuilderEntry stored = Text("a.bin", random);
    stored.method = 0;
    ZipBuilderEntry small = Text("b.txt", "the second member\n");
    small.method = 0;
    const std::string fifty(50, 'f');
    const std::string text(1200, 't');
    const std::string deflated = RawDeflate(text);
    const std::string three = BuildZip({Text("a.txt", "aaa"), Text("b.txt", "bbb"), Text("c.txt", "ccc")});
    const size_t bAt = 30 + 5 + RawDeflate("aaa").size();
    std::string flipped = three;
    flipped[bAt + 1] ^= 0x20;
    struct Shape {
        std::string label;
        std::string bytes;
        std::vector<std::string> onDisk; // each holding its member's bytes (contents below)
        int failed;
        bool walkDamaged; // zip_list --recover says so
    };
    const std::vector<Shape> shapes = {
        {"a stored member cut short", BuildZip({stored, small}).substr(0, 50000), {}, 1, true},
        {"a stored member whose header says 200 bytes, 50 there",
         LocalHeader("a.bin", 0, 0, Crc(fifty), 50, 200) + fifty +
             LocalHeader("b.txt", 0, 0, Crc("bbb"), 3, 3) + "bbb",
         {"b.txt"},
         1,
         false},
        {"a member stored in its local header, deflated in the directory",
         LocalHeader("a.txt", 0, 0, Crc(text), static_cast<uint32_t>(deflated.size()),
                     static_cast<uint32_t>(text.size())) +
             deflated + LocalHeader("b.txt", 0, 0, Crc("bbb"), 3, 3) + "bbb",
         {"b.txt"},
         1,
         false},
        {"a local header's signature flipped", flipped, {"a.txt", "c.txt"}, 0, true},
        {"16 bytes between two members",
         three.substr(0, bAt) + std::string(16, 'x') + three.substr(bAt),
         {"a.txt", "b.txt", "c.txt"},
         0,
         true},
    };
    const std::map<std::string, std::string> contents = {
        {"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        const std::string path = tmp / "damaged.zip";
        WriteFile(path, shape.bytes);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--recover"}, {"--recover", "--tree"}, {"--recover", "--mac"}}) {
            SCOPED_TRACE(options.size() > 1 ? options[1] : "entry by entry");
            fs::remove_all(tmp / "out");
            std::vector<std::string> argv = {ZIP_EXTRACT_EXECUTABLE};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.push_back(path);
            argv.push_back(tmp / "out");
            const CommandResult result = RunCommand(argv);
            EXPECT_EQ(result.exitCode, 1) << result.output;
            EXPECT_NE(
                result.output.find(std::string("failed ").append(std::to_string(shape.failed)).append("\n")),
                std::string::npos)
                << result.output;
            EXPECT_EQ(result.output.find("damaged: ") != std::string::npos, shape.walkDamaged)
                << result.output;
            std::vector<std::string> onDisk = ItemsBelow(tmp / "out");
            onDisk.erase(std::remove_if(onDisk.begin(), onDisk.end(),
                                        [](const std::string& item) { return item.starts_with("._"); }),
                         onDisk.end());
            EXPECT_EQ(onDisk, shape.onDisk);
            for (const std::string& name : onDisk) {
                EXPECT_EQ(ReadFile(tmp / ("out/" + name)), contents.at(name)) << name;
            }
        }
        const CommandResult listed = RunCommand({ZIP_LIST_EXECUTABLE, "--recover", path});
        EXPECT_EQ(listed.exitCode, shape.walkDamaged ? 1 : 0) << listed.output;
        EXPECT_EQ(listed.output.find("damaged: ") != std::string::npos, shape.walkDamaged) << listed.output;
    }
}

// An entry with an empty name has nowhere to go in a folder tree: it is reported as left
// out, as entry by entry reports it, and the rest is written.
TEST(ZipExtractProgram, TheTreeReportsAnEntryWithoutAName) {
    TempDir tmp;
    const std::string path = tmp / "nameless.zip";
    WriteFile(path, BuildZip({Text("", "hello world"), Text("ok.txt", "ok")}));
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "recovery read" : "directory read");
        fs::remove_all(tmp / "out");
        std::vector<std::string> argv = {ZIP_EXTRACT_EXECUTABLE, "--tree", path, tmp / "out"};
        if (recover) {
            argv.insert(argv.begin() + 1, "--recover");
        }
        const CommandResult result = RunCommand(argv);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(": \"\" is not extracted: it has no name to extract it under\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("failed 1\n"), std::string::npos) << result.output;
        EXPECT_EQ(ItemsBelow(tmp / "out"), std::vector<std::string>{"ok.txt"});
    }
}

// Under a file-size limit the write that reaches it fails with the system's reason: the
// entry counts as failed and leaves nothing, no temporary file included, and the program
// goes on with the next entry instead of dying by SIGXFSZ.
TEST(ZipExtractProgram, AFileSizeLimitFailsTheEntryAndLeavesNothing) {
    TempDir tmp;
    const std::string path = tmp / "a.zip";
    WriteFile(path, BuildZip({Text("big.bin", PseudoRandomBytes(1000000, 2)), Text("small.txt", "small")}));
    const CommandResult result = RunCommand({"sh", "-c", "ulimit -f 512 && exec \"$0\" \"$1\" \"$2\"",
                                             ZIP_EXTRACT_EXECUTABLE, path, tmp / "out"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("big.bin: File write error (disk full?): File too large\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("failed 1\n"), std::string::npos) << result.output;
    EXPECT_EQ(ItemsBelow(tmp / "out"), std::vector<std::string>{"small.txt"});
}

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
