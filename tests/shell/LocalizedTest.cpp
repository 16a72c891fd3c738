/*
 * Checks the texts behind Localized and LocalizedMenu, first against a hand-written English table
 * and then against the Japanese one. AllConstants joins both lists, so most loops treat window and
 * menu texts alike. The chosen language and the loaded tables belong to LocalizedLookup and are
 * shared by all tests, so the fixture puts both back after each one. The last tests cover how a
 * language is picked from locale strings and environment variables when the program has set none.
 */
#include "shell/Localized.h"

#include "QtTestApp.h"
#include "checks/RegExOstrel.h"
#include "resources/Resources.h"
#include "shell/LocalizedMenu.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Rows are matched to constants by index, so kEnglish has to keep the order in which AllConstants
// returns them.
struct Expected {
    const char* key;
    const char* english;
};

// Written out independently of the code, byte for byte.
const std::vector<Expected> kEnglish = {
    {"Localized.kArchive", "Archive"},
    {"Localized.kMsg_ChooseFolder",
     "A zip file can not be saved in the same folder. Please select another folder."},
    {"Localized.kLang", "en"},
    {"Localized.kWindowTitle", "Brisvane - Notification"},
    {"Localized.Contains_inappropriate_characters", "Contains inappropriate characters."},
    {"Localized.kBadName", "There are inappropriate characters in the red underscores.\x0A"
                           "There is a risk of garbled characters when unzipped on Windows."},
    {"Localized.Contains_fonts_that_break_when_compressed", "Contains fonts that break when compressed."},
    {"Localized.kBadFont", "This font will certainly break if zipped for Windows.\x0A"
                           "Please use the standard macOS zip compression."},
    {"Localized.Alert_1", "There were no items to compress."},
    {"Localized.Alert_1_B", "Alias files are not eligible."},
    {"Localized.kShowInFinder", "Show in File Manager"},
    {"Localized.Drop_here", "Drop here"},
    {"Localized.kZIP_Compressing", "ZIP compressing..."},
    {"Localized.Auto_quit_when_finished", "Auto quit when finished"},
    {"Localized.Zip_Progress", "Zip Progress"},
    {"Localized.Contains_5C_characters", "Shift-JIS 5C character detected."},
    {"Localized.k5CName", "This file name may not be extracted properly.\x0ASolution:\x0A"
                          "Place this file in a folder and drop the folder."},
    {"Localized.kCancel", "Cancel"},
    {"Localized.kCountingFiles", "Counting files\xE2\x80\xA6"},
    {"Localized.kErrorOccurred", "An error occurred"},
    {"Localized.kErrorFile", "File: "},
    {"Localized.kIgnore", "Ignore"},
    {"Localized.kStop", "Stop"},
    {"Localized.kAboutNotice",
     "Checks names and fonts for Windows, then writes a ZIP archive with Shift-JIS names."},
    {"Localized.kCollisions",
     "Windows would take these names for the same item, and unpacking the archive would "
     "overwrite one with the other. Rename one of each pair:"},
    {"Localized.kCollisionsMore", "\xE2\x80\xA6 and %1 more"},
    {"Localized.kCollisionPair", "\"%1\" and \"%2\""},
    {"Localized.kTooManyEntries",
     "These items would make %1 entries; a ZIP archive cannot hold more than 65,535 entries"},
    {"Localized.kNamingFailed", "The archive could not be given its name: "},
    {"LocalizedMenu.kDelete", "Delete"},
    {"LocalizedMenu.kCut", "Cut"},
    {"LocalizedMenu.kFile", "File"},
    {"LocalizedMenu.kEdit", "Edit"},
    {"LocalizedMenu.kCopy", "Copy"},
    {"LocalizedMenu.kPaste", "Paste"},
    {"LocalizedMenu.kHelp", "Help"},
    {"LocalizedMenu.kSelectAll", "Select All"},
    {"LocalizedMenu.kQuit", "Quit"},
    {"LocalizedMenu.kFileClose", "Close"},
    {"LocalizedMenu.kWindow", "Window"},
    {"LocalizedMenu.kMinimize", "Minimize"},
    {"LocalizedMenu.kZoom", "Zoom"},
    {"LocalizedMenu.kBringAllToFront", "Bring All to Front"},
    {"LocalizedMenu.kLocal", "en"},
    {"LocalizedMenu.kUndo", "&Undo"},
    {"LocalizedMenu.kRedo", "Redo"},
};

// Localized comes first and LocalizedMenu after it. A constant added to either list needs its row
// at the matching place in kEnglish, or the rows after it are compared with the wrong constants.
std::vector<LocalizedConstant> AllConstants() {
    std::vector<LocalizedConstant> all(Localized::kAll.begin(), Localized::kAll.end());
    all.insert(all.end(), LocalizedMenu::kAll.begin(), LocalizedMenu::kAll.end());
    return all;
}

class LocalizedTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The language outlives a test. EnvironmentDecidesInGettextOrder reads the environment
        // without choosing a language first, so a leftover "ja" or "en" would decide its result.
        LocalizedLookup::SetLanguage("");
        // Drops tables put in by SetTable, such as the two-entry Japanese table of
        // MissingKeyFallsBackToEnglishAlone, which would leave most texts untranslated for later
        // tests.
        LocalizedLookup::ResetTables();
    }
};

TEST_F(LocalizedTest, EveryConstantHasItsKeyAndEnglishText) {
    const std::vector<LocalizedConstant> all = AllConstants();
    // This has to stop the test, because the loop indexes kEnglish with positions taken from the
    // other list.
    ASSERT_EQ(all.size(), kEnglish.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(kEnglish[i].key);
        EXPECT_EQ(all[i].key, kEnglish[i].key);
        // A language without a table, and English itself, give the English text.
        EXPECT_EQ(all[i]("en"), kEnglish[i].english);
        EXPECT_EQ(all[i]("fr"), kEnglish[i].english);
        // The call without an argument uses the language set here, while the two calls above name
        // theirs.
        LocalizedLookup::SetLanguage("de");
        EXPECT_EQ(all[i](), kEnglish[i].english);
        LocalizedLookup::SetLanguage("");
    }
    // Line breaks are a bare \x0A. The language was cleared in the loop, so this reads the text in
    // whichever language the environment selects.
    EXPECT_EQ(Localized::kBadName().find('\r'), std::string::npos);
}

TEST_F(LocalizedTest, JapaneseTableTranslatesEveryKey) {
    LocalizedLookup::SetLanguage("ja");
    EXPECT_EQ(Localized::kLang(), "ja");
    EXPECT_EQ(LocalizedMenu::kLocal(), "ja");
    for (const LocalizedConstant& constant : AllConstants()) {
        SCOPED_TRACE(std::string(constant.key));
        // A key absent from the table falls back to English, so a text equal to the English one
        // reveals a missing entry. It also means that a translation may not be spelled like its
        // English text.
        EXPECT_NE(constant(), constant.english);
        EXPECT_EQ(constant(), constant("ja"));
    }
    // Line structure survives translation: the window code lays the lines out.
    const std::string badName = Localized::kBadName();
    // The English text has one line feed, between its two sentences, and the translation must have
    // as many.
    EXPECT_EQ(std::count(badName.begin(), badName.end(), '\n'), 1);
    const std::string fiveC = Localized::k5CName();
    // Two line feeds make three lines, as in English: the warning, the heading "Solution:" and the
    // advice.
    EXPECT_EQ(std::count(fiveC.begin(), fiveC.end(), '\n'), 2);
    // An explicit language wins over the current one.
    EXPECT_EQ(LocalizedMenu::kQuit("en"), "Quit");
}

TEST_F(LocalizedTest, JapaneseTableHoldsNoKeyThatNothingUses) {
    // The compiled-in table, read as the program reads it: a key that no constant names is
    // a misspelt one, and the constant it was meant for falls back to English.
    QFile file(QString::fromLatin1(BrisvaneResources::kJapaneseTable));
    // The resources must be registered before open() can find the table. Constructing the QFile
    // above only stores the path.
    BrisvaneResources::InitResources();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<std::string_view> all;
    for (const LocalizedConstant& constant : AllConstants()) {
        all.push_back(constant.key);
    }
    // This key is in neither kAll list but has its entry in the same table. Without this line the
    // loop would report it as unused and the final count would differ by one.
    all.push_back(RegExOstrel::kAlert_Metacharacters.key);
    for (const QString& key : table.keys()) {
        // The name is converted with its explicit length, because a string_view need not end in a
        // null character.
        const bool used = std::any_of(all.begin(), all.end(), [&](std::string_view name) {
            return QString::fromUtf8(name.data(), qsizetype(name.size())) == key;
        });
        EXPECT_TRUE(used) << key.toStdString();
    }
    // The loop shows that each table key has a constant. Since a JSON object holds a key once,
    // equal counts add the other direction: no constant lacks an entry.
    EXPECT_EQ(size_t(table.size()), all.size());
}

TEST_F(LocalizedTest, MissingKeyFallsBackToEnglishAlone) {
    // The replacement table has just two entries, so the lookup of kEdit finds nothing even though
    // the language is Japanese.
    LocalizedLookup::SetTable("ja", {{"LocalizedMenu.kFile", "ファイル"}, {"Localized.kLang", "ja"}});
    LocalizedLookup::SetLanguage("ja");
    EXPECT_EQ(LocalizedMenu::kFile(), "ファイル");
    EXPECT_EQ(LocalizedMenu::kEdit(), "Edit");
    // The two language codes are separate keys: menus and windows may disagree.
    EXPECT_EQ(Localized::kLang(), "ja");
    // Only Localized.kLang is in the table, so LocalizedMenu.kLocal gives its English text, which
    // is "en".
    EXPECT_EQ(LocalizedMenu::kLocal(), "en");
}

TEST_F(LocalizedTest, LanguageFromLocaleValues) {
    // Territory, encoding and modifier are cut off and case is ignored: "JA_jp" gives "ja" and
    // "de_DE@euro" gives "de". In a list such as "ja:en" the first entry counts. "C", "POSIX" and
    // an empty value mean English.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ja_JP.UTF-8", "ja"}, {"ja", "ja"}, {"ja:en", "ja"}, {"JA_jp", "ja"}, {"en_US.UTF-8", "en"},
        {"de_DE@euro", "de"},  {"C", "en"},  {"POSIX", "en"}, {"", "en"},      {"C.UTF-8", "en"},
    };
    for (const auto& [value, language] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(LocalizedLookup::LanguageOfLocaleValue(value), language);
    }
}

TEST_F(LocalizedTest, EnvironmentDecidesInGettextOrder) {
    // The three variables that outrank LANG are taken out first, so that the outcome does not
    // depend on the machine running the test.
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(LocalizedLookup::CurrentLanguage(), "ja");
    EXPECT_EQ(LocalizedMenu::kQuit(), "終了");
    {
        // LC_ALL outranks LANG, so "en_GB.UTF-8" beats the Japanese value set above.
        ScopedEnv overrideAll("LC_ALL", "en_GB.UTF-8");
        EXPECT_EQ(LocalizedLookup::CurrentLanguage(), "en");
        // LANGUAGE in turn outranks LC_ALL, which still says English at this point.
        ScopedEnv list("LANGUAGE", "ja:en");
        EXPECT_EQ(LocalizedLookup::CurrentLanguage(), "ja");
    }
    // A language set by the program wins over the environment.
    LocalizedLookup::SetLanguage("en");
    EXPECT_EQ(LocalizedMenu::kQuit(), "Quit");
}

} // namespace
