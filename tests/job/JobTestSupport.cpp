/*
 * Lists the entry names of a folder or of a ZIP archive as plain strings, so that a test can
 * compare them with an expected list. The folder is walked directly and sorted. The archive is
 * read by a Python child process, apart from the engine under test, and its names keep the
 * archive's order.
 */
#include "JobTestSupport.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so without the sort a comparison with a fixed
    // list could fail by chance.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ArchiveNames(const std::string& zipPath) {
    const CommandResult listed =
        RunCommand({"python3", "-c",
                    "import sys, zipfile\n"
                    "sys.stdout.reconfigure(encoding='utf-8')\n"
                    "print('\\n'.join(zipfile.ZipFile(sys.argv[1], metadata_encoding='cp932').namelist()))\n",
                    zipPath});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // For an archive without entries, print still ends an empty line; skipping it gives an
        // empty list instead of one empty name.
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}
