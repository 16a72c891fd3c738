/*
 * Turns a text key into wording for a language. A LocalizedConstant hands its key and English
 * wording to Text, which settles the language, asks TableFor for that language's map and falls
 * back to the English. The chosen language and the tables are function-local statics shared by
 * every call without a lock. The Japanese table is read on first request and then kept until
 * ResetTables.
 */
#include "shell/LocalizedLookup.h"

#include "resources/Resources.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::string& LanguageChoice() {
    static std::string language;
    return language;
}

std::map<std::string, Table>& Tables() {
    static std::map<std::string, Table> tables;
    return tables;
}

Table LoadTableResource(const char* path) {
    BrisvaneResources::InitResources();
    Table table;
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return table;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A member that is not a string is left out, so its key falls back to English.
        if (it.value().isString()) {
            table.emplace(it.key().toStdString(), it.value().toString().toStdString());
        }
    }
    return table;
}

const Table* TableFor(const std::string& language) {
    Table* found = nullptr;
    // A table put in by SetTable is found here first, so the resource is never read over it.
    if (auto it = Tables().find(language); it != Tables().end()) {
        found = &it->second;
    } else if (language == "ja") {
        // The result is stored even when the load gave an empty table, so a failed read is not
        // repeated on each lookup.
        found =
            &Tables().emplace(language, LoadTableResource(BrisvaneResources::kJapaneseTable)).first->second;
    }
    return found;
}

} // namespace

std::string LocalizedConstant::operator()(std::string_view language) const {
    return LocalizedLookup::Text(key, english, language);
}

QString LocalizedConstant::Q(std::string_view language) const {
    return QString::fromStdString((*this)(language));
}

namespace LocalizedLookup {

std::string LanguageOfLocaleValue(std::string_view value) {
    // LANGUAGE is a priority list ("ja:en"); the first entry decides.
    value = value.substr(0, value.find(':'));
    // "ja_JP.UTF-8" is cut at the underscore and gives "ja"; without a separator the whole value
    // is kept.
    const size_t end = value.find_first_of("_.@");
    std::string code(value.substr(0, end));
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // "C.UTF-8" arrives here as "c", and means English.
    if (code.empty() || code == "c" || code == "posix") {
        return "en";
    }
    return code;
}

std::string CurrentLanguage() {
    if (!LanguageChoice().empty()) {
        return LanguageChoice();
    }
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to nothing counts as unset, so the search goes on to the next one.
        if (value != nullptr && *value != '\0') {
            return LanguageOfLocaleValue(value);
        }
    }
    return "en";
}

void SetLanguage(std::string language) { LanguageChoice() = std::move(language); }

std::string Text(std::string_view key, std::string_view english, std::string_view language) {
    const std::string chosen = language.empty() ? CurrentLanguage() : std::string(language);
    // English needs no table, and "en" skips even one given to SetTable.
    if (chosen != "en") {
        if (const Table* table = TableFor(chosen)) {
            if (auto it = table->find(key); it != table->end()) {
                return it->second;
            }
        }
    }
    return std::string(english);
}

void SetTable(const std::string& language, Table table) { Tables()[language] = std::move(table); }

void ResetTables() { Tables().clear(); }

} // namespace LocalizedLookup
