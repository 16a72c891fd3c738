/*
 * Keeps an application's settings as one JSON object in memory and moves it to and from a file.
 * Load reads the file into mPrefs, Get, Has and Set work on that copy, and Save writes it back.
 * Load or Remove has to settle the file path before Save can write. The array and dictionary
 * getters take the nested value as compact JSON text, trim its brackets and quotes and split what
 * is left.
 */
#include "shell/PrefsClass.h"

#include "checks/RegExOstrel.h"
#include "checks/forText.h"
#include "shell/PreferenceNotFoundException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

QString ToQ(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Returns at least one piece and keeps empty ones: "a,,b" gives "a", "" and "b", and an empty text
// gives a single empty piece.
std::vector<std::string> SplitB(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        pieces.emplace_back(
            text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    return pieces;
}

// The leading decimal number of a text, truncated toward zero; 0 when there is none.
int64_t Val(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    const size_t begin = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const size_t digitsBegin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
    }
    // Only a sign, only a point or nothing was read, so there is no digit to convert.
    if (i == digitsBegin || (i == digitsBegin + 1 && text[digitsBegin] == '.')) {
        return 0;
    }
    // An exponent counts only when a digit follows it: "2e3" is 2000, while "2e" is read as 2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
                ++j;
            }
            i = j;
        }
    }
    std::string number(text.substr(begin, i - begin));
    // std::from_chars accepts a leading minus but not a plus.
    if (!number.empty() && number.front() == '+') {
        number.erase(0, 1);
    }
    // The 0 stands if the conversion fails, because from_chars then leaves value untouched.
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    value = std::trunc(value);
    // Out-of-range values saturate rather than overflow.
    if (value >= 9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

std::string StripQuotes(const std::string& text) {
    // The lazy group leaves closing quotes to the last part of the pattern, so "name" in quotes
    // comes out bare.
    return RegExOstrel::Replace(text, R"re(^"*(.+?)"*$)re", "\\1", 0, true);
}

} // namespace

PrefsClass::PrefsClass(std::string appName) : mAppName(std::move(appName)) {}

QString PrefsClass::ApplicationDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString PrefsClass::FolderPath() const { return ApplicationDataFolder() + QLatin1Char('/') + ToQ(mAppName); }

// Throws for a key that is absent, so callers that can do without it ask Has first. A stored null
// is returned as a value.
QJsonValue PrefsClass::Get(std::string_view key) const {
    const auto it = mPrefs.constFind(ToQ(key));
    if (it == mPrefs.constEnd()) {
        throw PreferenceNotFoundException(key);
    }
    return it.value();
}

bool PrefsClass::Load() {
    const QString folder = FolderPath();
    // The folder is made even when there is no file yet, so that a later Save has somewhere to
    // write.
    QDir().mkpath(folder);
    // Set before any of the failure returns, so Save can write a new file after an unsuccessful
    // Load.
    mPrefsFile = folder + QLatin1Char('/') + ToQ(mAppName) + QStringLiteral(".pref");
    QFile file(mPrefsFile);
    if (!QFileInfo(mPrefsFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON that is not an object (an array, a bare text) cannot hold the settings:
    // treat it as unreadable so that Save later writes a proper document.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    // Replaces the whole object, dropping anything Set before; a failed Load leaves mPrefs as it
    // was.
    mPrefs = document.object();
    return true;
}

bool PrefsClass::WriteText(QSaveFile& file, const QByteArray& text) {
    // A failed write returns -1 and a short one a smaller count, and both compare unequal.
    return file.write(text) == text.size();
}

bool PrefsClass::Save() {
    // No path has been settled yet, so there is nowhere to write.
    if (mPrefsFile.isEmpty()) {
        return false;
    }
    const QByteArray text = QJsonDocument(mPrefs).toJson(QJsonDocument::Indented);
    // The text goes to a temporary file that replaces the old one only when complete.
    QSaveFile file(mPrefsFile);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!WriteText(file, text)) {
        // After cancelWriting, commit discards the temporary file and the old preferences stay in
        // place.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

void PrefsClass::Set(std::string_view key, const QJsonValue& value) { mPrefs.insert(ToQ(key), value); }

// Deletes only the file. The values in mPrefs remain, and a later Save would write them out again.
void PrefsClass::Remove() {
    const QString folder = FolderPath();
    if (!QFileInfo(folder).isDir()) {
        return;
    }
    mPrefsFile = folder + QLatin1Char('/') + ToQ(mAppName) + QStringLiteral(".pref");
    if (QFileInfo(mPrefsFile).isFile()) {
        QFile::remove(mPrefsFile);
    }
}

bool PrefsClass::Has(std::string_view key) const { return mPrefs.contains(ToQ(key)); }

// Get throws for a missing key; a null and a plain value each raise their own exception, so
// callers can tell the three cases apart.
std::string PrefsClass::NestedCompactText(std::string_view key) const {
    const QJsonValue value = Get(key);
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
    if (value.isNull()) {
        throw NilObjectException("Preference value '" + std::string(key) + "' is null.");
    }
    throw TypeMismatchException("Preference value '" + std::string(key) + "' is not an array or object.");
}

std::vector<std::string> PrefsClass::ArrayPieces(std::string_view key) const {
    std::string text = NestedCompactText(key);
    // For ["a","b"] the first step leaves a","b"], the second a","b and the third a,b, ready to
    // split. The quotes are optional in both patterns, so [1,2] becomes 1,2 the same way.
    text = RegExOstrel::Replace(text, R"(^\["*)", "", 0, true);
    text = RegExOstrel::Replace(text, R"("*\]$)", "", 0, true);
    text = forText::ReplaceFastAllB(text, R"(",")", ",");
    // An empty array ends up here; SplitB would turn it into one empty piece.
    if (text.empty()) {
        return {};
    }
    return SplitB(text, ',');
}

std::vector<int64_t> PrefsClass::GetArrayInteger(std::string_view key) const {
    std::vector<int64_t> values;
    for (const std::string& piece : ArrayPieces(key)) {
        // A piece that does not start with a number becomes 0 and a fraction is cut off:
        // [1,2.9,"x"] gives 1, 2 and 0.
        values.push_back(Val(piece));
    }
    return values;
}

std::vector<std::string> PrefsClass::GetArrayString(std::string_view key) const { return ArrayPieces(key); }

std::vector<QVariant> PrefsClass::GetArrayVariant(std::string_view key) const {
    std::vector<QVariant> values;
    for (const std::string& piece : ArrayPieces(key)) {
        // Every element becomes a text variant, numbers included: [1,2] gives "1" and "2".
        values.emplace_back(QString::fromStdString(piece));
    }
    return values;
}

std::map<std::string, std::string> PrefsClass::GetDictionary(std::string_view key) const {
    std::string text = NestedCompactText(key);
    text = RegExOstrel::Replace(text, "^{", "", 0, true);
    text = RegExOstrel::Replace(text, "}$", "", 0, true);
    std::map<std::string, std::string> dictionary;
    // Without this return, {} would go through the loop as one empty member.
    if (text.empty()) {
        return dictionary;
    }
    for (const std::string& member : SplitB(text, ',')) {
        std::vector<std::string> parts = SplitB(member, ':');
        // Makes sure parts[1] exists even when a member has no colon.
        parts.resize(2);
        // {"a":"x","b":2} gives a with x and b with 2, both as text. A repeated key keeps its last
        // value.
        dictionary[StripQuotes(parts[0])] = StripQuotes(parts[1]);
    }
    return dictionary;
}
