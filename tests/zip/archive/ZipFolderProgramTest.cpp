// The zip_folder program where the archive cannot be written: a disk that fills up while
// it is written, and a folder that takes no file. Either ends with status 1 and the
// system's reason, and leaves no archive behind.

#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

CommandResult ZipFolder(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ZIP_FOLDER_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of text that begin with start.
size_t LinesStartingWith(const std::string& text, const std::string& start) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        count += text.compare(at, start.size(), start) == 0 ? 1 : 0;
        if (text.find('\n', at) == std::string::npos) {
            break;
        }
    }
    return count;
}

} // namespace

// A file in the middle of the folder does not fit on the disk that is to hold the archive:
// the archive is broken, so the engine asks once, without an item to blame, and stops.
TEST(ZipFolderProgram, AFullDiskLeavesNoArchiveAndSaysWhy) {
    SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Why();
    }
    fs::create_directories(disk / "Docs");
    WriteFile(disk / "Docs/a.txt", "a");
    WriteFile(disk / "Docs/big.bin", PseudoRandomBytes(3 * 1024 * 1024));
    WriteFile(disk / "Docs/z.txt", "z");
    const std::string out = disk / "Docs.zip";

    const CommandResult result = ZipFolder({disk / "Docs", out});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::string reason =
        "Writing the archive file failed in " + disk.Path() + ": " + std::strerror(ENOSPC);
    EXPECT_EQ(LinesStartingWith(result.output, "error "), 1u) << result.output;
    EXPECT_NE(result.output.find("error -2: " + reason + " (-)\n"), std::string::npos) << result.output;
    EXPECT_EQ(Names(disk.Path()), std::vector<std::string>{"Docs"}) << "no broken archive is left";
}

TEST(ZipFolderProgram, AFolderThatTakesNoFileIsRefusedWithTheReason) {
    TempDir tmp;
    WriteFile(tmp / "a.txt", "a");
    std::string out;
    std::string reason;
    std::optional<SmallFileSystem> readOnly;
    if (::geteuid() == 0) {
        // Root writes into any folder whatever its mode; a read-only disk stops it too.
        readOnly.emplace(64 * 1024, true);
        if (!readOnly->Mounted()) {
            GTEST_SKIP() << readOnly->Why();
        }
        out = *readOnly / "a.zip";
        reason = std::strerror(EROFS);
    } else {
        fs::create_directories(tmp / "locked");
        ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0555), 0);
        out = tmp / "locked/a.zip";
        reason = std::strerror(EACCES);
    }
    const CommandResult result = ZipFolder({tmp / "a.txt", out});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output, "cannot open " + out + ": Creating the archive file failed: " + reason + "\n");
    EXPECT_FALSE(fs::exists(out));
}
