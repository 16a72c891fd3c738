// The zip_extract program as a user meets it: what it says about names it cannot use.

#include "ArchiveReadSupport.h"
#include "support/ZipBuilder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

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
    EXPECT_NE(result.output.find("a/: " + unsafe + "/a/ (\"a//b.txt\")\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("..: " + unsafe + "/.. (\"../up.txt\")\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("failed 2\n"), std::string::npos) << result.output;
}

} // namespace
