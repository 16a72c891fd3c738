// Replays the seed corpus and the regression cases of the archive fuzz target (fuzz/),
// so that every build, the sanitizer build included, runs them.

#include "fuzz/ZipArchiveFuzzBody.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(ArchiveFuzzReplay, EveryCorpusInputIsHandled) {
    const fs::path corpus = fs::path(__FILE__).parent_path() / "../../../fuzz/corpus/archive";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    const uint64_t limit = ZipEntry::MemoryExtractionLimit();
    size_t inputs = 0;
    for (const auto& file : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().filename().string());
        const std::string bytes = ReadFile(file.path().string());
        RunArchiveFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    ZipEntry::SetMemoryExtractionLimit(limit);
    EXPECT_GT(inputs, 10u);
}
