/*
 * Checks how settings travel between the static values of Preferences and a JSON file, and how the
 * underlying PrefsClass store behaves by itself. Raed creates the folder, loads the file and fills
 * the three values; Save writes them back through the same store, so it needs an earlier Raed. The
 * fixture points the configuration folder at a temporary directory and resets the static values,
 * the store and the keyboard query around each test. Broken files, failed writes and the reset
 * keys are covered as well as the normal round trip.
 */
#include "shell/Preferences.h"

#include "QtTestApp.h"
#include "shell/PreferenceNotFoundException.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends all reads and writes to the temporary directory, so that the settings of the user
        // running the tests stay untouched.
        mConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", mTemp.Path().string().c_str());
        ResetValues();
    }
    static void ResetValues() {
        // Positions as at process start; auto-close the other way round, so that a
        // default applied by Raed shows.
        Preferences::pAutoClose = false;
        Preferences::pWinLeft = -1;
        Preferences::pWinTop = -1;
        Preferences::Prefs.reset();
        // Reports no keys held, so that a key pressed on the real keyboard during the run cannot
        // trigger the reset.
        Preferences::SetModifierQuery([] { return Qt::KeyboardModifiers(); });
    }
    void TearDown() override {
        Preferences::SetModifierQuery({});
        Preferences::Prefs.reset();
        // The values are static, so they are returned to their defaults for whatever runs next in
        // this process.
        Preferences::SetDefault();
    }

    std::string Folder() const { return mTemp / "Brisvane"; }
    std::string File() const { return mTemp / "Brisvane/Brisvane.pref"; }
    void WritePrefs(const std::string& text) {
        std::filesystem::create_directories(Folder());
        WriteFile(File(), text);
    }
    // Text that does not parse gives an empty object, so a damaged file shows up as missing
    // members.
    QJsonObject SavedObject() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(File()))).object();
    }

    // Declared before mConfigHome and therefore destroyed after it: the environment stops pointing
    // at the directory before the directory goes.
    TempDir mTemp;
    std::unique_ptr<ScopedEnv> mConfigHome;
};

void ExpectValues(bool autoClose, int64_t left, int64_t top) {
    EXPECT_EQ(Preferences::pAutoClose, autoClose);
    EXPECT_EQ(Preferences::pWinLeft, left);
    EXPECT_EQ(Preferences::pWinTop, top);
}

TEST_F(PreferencesTest, FirstLaunchCreatesFolderAndWritesTheThreeKeys) {
    ASSERT_FALSE(std::filesystem::exists(Folder()));
    Preferences::Raed();
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    // Loading creates only the folder. The file appears with the first Save.
    EXPECT_FALSE(std::filesystem::exists(File()));
    ExpectValues(true, -1, -1);

    Preferences::pWinLeft = 120;
    Preferences::pWinTop = 80;
    Preferences::Save();
    const QJsonObject saved = SavedObject();
    EXPECT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.value("AutoClose"), QJsonValue(true));
    EXPECT_EQ(saved.value("WinLeft").toInteger(), 120);
    EXPECT_EQ(saved.value("WinTop").toInteger(), 80);
    // The expanded form: one member per line.
    EXPECT_NE(ReadFile(File()).find("\n    \"WinTop\": 80"), std::string::npos);
}

TEST_F(PreferencesTest, FileContentsGiveTheirSettings) {
    struct Case {
        const char* name;
        const char* content;
        bool autoClose;
        int64_t left;
        int64_t top;
    };
    // A missing or mistyped key takes its own default and leaves the others alone, while text that
    // does not parse as an object gives all three defaults. WinTop 2.5 is no whole number and
    // becomes -1. The large WinLeft is 2^53 + 1, which a double cannot hold, so it survives only
    // if it is kept as an integer all the way.
    const std::vector<Case> cases = {
        {"complete", R"({"AutoClose": false, "WinLeft": 300, "WinTop": 200})", false, 300, 200},
        {"only WinLeft", R"({"WinLeft": 300})", true, 300, -1},
        {"only AutoClose", R"({"AutoClose": false})", false, -1, -1},
        {"truncated", R"({"AutoClose": false, "WinLe)", true, -1, -1},
        {"empty file", "", true, -1, -1},
        {"JSON that is not an object", "[1, 2, 3]", true, -1, -1},
        {"BOM and odd whitespace", "\xEF\xBB\xBF{\r\n\t\"AutoClose\":false,\"WinTop\":\r\n-20}", false, -1,
         -20},
        {"wrong types", R"({"AutoClose": "no", "WinLeft": "abc", "WinTop": 2.5})", true, -1, -1},
        {"large position", R"({"AutoClose": true, "WinLeft": 9007199254740993})", true, 9007199254740993, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetValues();
        WritePrefs(c.content);
        Preferences::Raed();
        ExpectValues(c.autoClose, c.left, c.top);
    }
}

TEST_F(PreferencesTest, BrokenFileIsReplacedByAValidDocument) {
    WritePrefs(R"({"AutoClose": fal)");
    Preferences::Raed();
    // The unreadable text must not block saving: the new document takes its place, with the
    // defaults that Raed fell back to.
    Preferences::Save();
    const QJsonObject saved = SavedObject();
    EXPECT_EQ(saved.value("AutoClose"), QJsonValue(true));
    EXPECT_EQ(saved.value("WinLeft").toInteger(), -1);
    EXPECT_EQ(saved.value("WinTop").toInteger(), -1);
}

TEST_F(PreferencesTest, UnknownMembersAreKept) {
    WritePrefs(R"({"AutoClose": true, "Theme": {"accent": [1, 2]}, "Note": "x,y", "WinLeft": 5})");
    Preferences::Raed();
    Preferences::pAutoClose = false;
    // Save updates the three known keys in the loaded document instead of building a new one, so
    // members it knows nothing about survive, nested values included.
    Preferences::Save();
    const QJsonObject saved = SavedObject();
    EXPECT_EQ(saved.value("Note").toString(), "x,y");
    EXPECT_EQ(saved.value("Theme").toObject().value("accent").toArray(), (QJsonArray{1, 2}));
    EXPECT_EQ(saved.value("AutoClose"), QJsonValue(false));
    EXPECT_EQ(saved.value("WinLeft").toInteger(), 5);
    EXPECT_EQ(saved.value("WinTop").toInteger(), -1);
}

TEST_F(PreferencesTest, ResetGestureNeedsCtrlAndAltTogether) {
    struct Case {
        Qt::KeyboardModifiers held;
        bool resets;
    };
    // Both keys must be held, and a further one such as Shift does not prevent the reset.
    const std::vector<Case> cases = {
        {Qt::AltModifier | Qt::ControlModifier, true},
        {Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::AltModifier, false},
        {Qt::ControlModifier, false},
        {Qt::ShiftModifier | Qt::MetaModifier, false},
    };
    const std::string content = R"({"AutoClose": false, "WinLeft": 10, "WinTop": 20, "Extra": 1})";
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.held));
        ResetValues();
        WritePrefs(content);
        Preferences::SetModifierQuery([&] { return c.held; });
        Preferences::Raed();
        if (c.resets) {
            // The reset removes the file itself, not just the values read from it.
            EXPECT_FALSE(std::filesystem::exists(File()));
            ExpectValues(true, -1, -1);
            Preferences::Save();
            // Extra was in the file before the reset, so its absence shows that the old contents
            // do not come back with the next Save.
            EXPECT_FALSE(SavedObject().contains("Extra"));
        } else {
            // Without the gesture, loading leaves the file unchanged to the byte.
            EXPECT_EQ(ReadFile(File()), content);
            ExpectValues(false, 10, 20);
        }
    }
}

TEST_F(PreferencesTest, SaveBeforeRaedDoesNothing) {
    // The fixture has cleared the store, so there is nothing to save and not even the folder may
    // appear.
    Preferences::Save();
    EXPECT_FALSE(std::filesystem::exists(Folder()));
    PrefsClass prefs("Brisvane");
    prefs.Set("AutoClose", true);
    EXPECT_FALSE(prefs.Save()); // no Load or Remove has named the file
}

// A disk that fills up halfway through the write.
class HalfWritingPrefs : public PrefsClass {
public:
    using PrefsClass::PrefsClass;

protected:
    bool WriteText(QSaveFile& file, const QByteArray& text) override {
        // Leaves real data in the temporary file before reporting failure. QSaveFile replaces the
        // target only on commit, so Save must not commit after a false result.
        file.write(text.left(text.size() / 2));
        return false;
    }
};

TEST_F(PreferencesTest, FailedWriteKeepsThePreviousFile) {
    const std::string previous = R"({"AutoClose": false, "WinLeft": 10, "WinTop": 20, "Extra": [1, 2]})";
    WritePrefs(previous);
    HalfWritingPrefs prefs("Brisvane");
    ASSERT_TRUE(prefs.Load());
    prefs.Set("AutoClose", true);
    // Pushes the document past 4000 bytes, so the half that gets written is longer than the whole
    // previous file.
    prefs.Set("Padding", QString(4000, QLatin1Char('x')));
    EXPECT_FALSE(prefs.Save());
    EXPECT_EQ(ReadFile(File()), previous);
    // No half-written temporary file is left beside it.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()),
        1);

    // The same store writes fine once the disk has room.
    PrefsClass healthy("Brisvane");
    ASSERT_TRUE(healthy.Load());
    healthy.Set("AutoClose", true);
    EXPECT_TRUE(healthy.Save());
    EXPECT_EQ(SavedObject().value("AutoClose"), QJsonValue(true));
    EXPECT_EQ(SavedObject().value("Extra").toArray(), (QJsonArray{1, 2}));
}

TEST_F(PreferencesTest, AbsentKeyRaisesWithItsName) {
    PrefsClass prefs("Brisvane");
    try {
        prefs.Get("nope");
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "Preference value 'nope' does not exist.");
        EXPECT_STREQ(e.ClassName(), "PreferenceNotFoundException");
        // The exception is caught by its base type, so this confirms that the object thrown is the
        // derived one.
        EXPECT_NE(dynamic_cast<const PreferenceNotFoundException*>(&e), nullptr);
    }
    EXPECT_THROW(prefs.GetArrayString("nope"), PreferenceNotFoundException);
    EXPECT_THROW(prefs.GetDictionary("nope"), PreferenceNotFoundException);
    EXPECT_FALSE(prefs.Has("nope"));
}

TEST_F(PreferencesTest, MemberAccessReadsAndAssigns) {
    PrefsClass prefs("Brisvane");
    prefs["Size"] = 12;
    EXPECT_TRUE(prefs.Has("Size"));
    EXPECT_EQ(QJsonValue(prefs["Size"]).toInt(), 12);
    const PrefsClass& constPrefs = prefs;
    EXPECT_EQ(constPrefs["Size"].toInt(), 12);
    // Converting to QJsonValue forces the read, which is where an absent key raises. Assigning to
    // one, as with Size above, creates it.
    EXPECT_THROW((void)QJsonValue(prefs["Other"]), PreferenceNotFoundException);
}

TEST_F(PreferencesTest, TypedReadersSplitTheCompactText) {
    WritePrefs(R"({"texts": ["a", "b"], "mixed": [1, 2.9, "x", -3.7, 1e3], "dict": {"a": "x", "b": 2},)"
               R"( "empty": [], "comma": ["p,q"], "null": null, "plain": 5})");
    PrefsClass prefs("Brisvane");
    ASSERT_TRUE(prefs.Load());

    EXPECT_EQ(prefs.GetArrayString("texts"), (std::vector<std::string>{"a", "b"}));
    // Fractions are cut toward zero, so 2.9 gives 2 and -3.7 gives -3. The text "x" counts as 0,
    // and 1e3 is read as 1000.
    EXPECT_EQ(prefs.GetArrayInteger("mixed"), (std::vector<int64_t>{1, 2, 0, -3, 1000}));
    const std::vector<QVariant> variants = prefs.GetArrayVariant("texts");
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].typeId(), QMetaType::QString);
    EXPECT_EQ(variants[1].toString(), "b");
    // Dictionary values come back as text, so the number 2 becomes "2".
    EXPECT_EQ(prefs.GetDictionary("dict"), (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}}));
    // Textual parsing: a comma inside a text splits it.
    EXPECT_EQ(prefs.GetArrayString("comma"), (std::vector<std::string>{"p", "q"}));
    // An empty array gives no elements, not a single empty text.
    EXPECT_TRUE(prefs.GetArrayString("empty").empty());
    // A null and a value that is no array raise different exceptions, and both differ from the one
    // for an absent key.
    EXPECT_THROW(prefs.GetArrayInteger("null"), NilObjectException);
    EXPECT_THROW(prefs.GetArrayInteger("plain"), TypeMismatchException);
}

} // namespace
