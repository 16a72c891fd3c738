/*
 * Checks the phrase cache through its file: answers are stored and looked up by language and
 * phrase, the file is altered by hand, and the description search is asked questions that show
 * whether it uses the cache. The fixture points the cache at a fresh directory for each test.
 */
#include "checks/DescriptionPhraseCache.h"

#include "checks/FileKind.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// The cache lives under $XDG_CACHE_HOME: each test gets its own.
class DescriptionPhraseCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so this
        // flag is what lets TearDown tell them apart.
        mHad = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        mOld = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(mDir.Path().string()));
    }
    void TearDown() override {
        if (mHad) {
            qputenv("XDG_CACHE_HOME", mOld);
        } else {
            qunsetenv("XDG_CACHE_HOME");
        }
    }

    TempDir mDir;
    bool mHad = false;
    QByteArray mOld;
};

TEST_F(DescriptionPhraseCacheTest, AnswersAreKeptPerLanguageAndPhrase) {
    // EXPECT_FALSE asks that there be no answer at all; the comparisons with false below ask for a
    // stored no.
    EXPECT_FALSE(DescriptionPhraseCache::Find("fr_FR fr-FR", "Type 1"));
    DescriptionPhraseCache::Store("fr_FR fr-FR", "Type 1", true);
    DescriptionPhraseCache::Store("en_US en-US", "Type 1", false);
    DescriptionPhraseCache::Store("en_US en-US", "Font Suitcase", false);
    DescriptionPhraseCache::Store("fr_FR fr-FR", "Type 1", true); // again: still one line
    EXPECT_EQ(DescriptionPhraseCache::Find("fr_FR fr-FR", "Type 1"), true);
    EXPECT_EQ(DescriptionPhraseCache::Find("en_US en-US", "Type 1"), false);
    EXPECT_EQ(DescriptionPhraseCache::Find("en_US en-US", "Font Suitcase"), false);
    EXPECT_FALSE(DescriptionPhraseCache::Find("ja_JP ja-JP", "Type 1"));
    EXPECT_FALSE(DescriptionPhraseCache::Find("fr_FR fr-FR", "Type"));
    const std::string text = ReadFile(DescriptionPhraseCache::FilePath().toStdString());
    // The first and the last occurrence share one position, so the line was not written twice.
    EXPECT_EQ(text.find("fr_FR fr-FR\tType 1\n"), text.rfind("fr_FR fr-FR\tType 1\n"));
}

// Answers stored under another state of the MIME database are not believed, and the next
// answer stored replaces them.
TEST_F(DescriptionPhraseCacheTest, AnswersOfAnotherDatabaseAreIgnored) {
    DescriptionPhraseCache::Store("en_US en-US", "Type 1", false);
    const std::string path = DescriptionPhraseCache::FilePath().toStdString();
    std::string text = ReadFile(path);
    const std::string stamp = DescriptionPhraseCache::DatabaseStamp();
    ASSERT_NE(text.find(stamp), std::string::npos);
    // The file now carries a stamp that differs from the current one, as if the MIME database had
    // changed since.
    text.replace(text.find(stamp), stamp.size(), stamp + " changed");
    WriteFile(path, text);
    EXPECT_FALSE(DescriptionPhraseCache::Find("en_US en-US", "Type 1"));

    DescriptionPhraseCache::Store("en_US en-US", "Font Suitcase", true);
    EXPECT_EQ(DescriptionPhraseCache::Find("en_US en-US", "Font Suitcase"), true);
    // The old answer must not come back under the new stamp.
    EXPECT_FALSE(DescriptionPhraseCache::Find("en_US en-US", "Type 1"));
}

// The walk's question goes to the cache first, and what it had to work out is stored.
TEST_F(DescriptionPhraseCacheTest, DescriptionSearchTakesAndStoresCachedAnswers) {
    const QString language = DescriptionPhraseCache::LanguageKey();
    DescriptionPhraseCache::Store(language, "stored as found, though nothing says it", true);
    // A yes can come from nowhere but the cache, since no description holds this phrase.
    EXPECT_TRUE(FileKind::AnyDescriptionContains("stored as found, though nothing says it"));

    EXPECT_FALSE(FileKind::AnyDescriptionContains("no description says this either"));
    // The search itself stored this no.
    EXPECT_EQ(DescriptionPhraseCache::Find(language, "no description says this either"), false);
}

} // namespace
