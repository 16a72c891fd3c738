#pragma once

// Run-time lookup of the program's texts. Each text is a constant with a key
// ("Module.kName") and its English wording; the Japanese table compiled into the program
// translates keys, and anything it lacks stays English. The language is the user's, from
// the locale environment, unless a caller (or a test) names one. Main thread only.

#include <QString>
#include <map>
#include <string>
#include <string_view>

// One localised constant, called to get its text: kArchive() in the user's language,
// kArchive("ja") in Japanese.
struct LocalizedConstant {
    std::string_view key;
    std::string_view english;

    std::string operator()(std::string_view language = {}) const;
    QString Q(std::string_view language = {}) const;
};

namespace LocalizedLookup {

// The text for key in the language ("" = the current one), or english when the language
// has no table or its table has no such key.
std::string Text(std::string_view key, std::string_view english, std::string_view language = {});

// The current language code: "ja" or "en". Decided by the environment as gettext does
// (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; the first that is set wins) unless
// SetLanguage chose one.
std::string CurrentLanguage();

// Fixes the current language ("ja", "en", ...); "" returns to the environment's choice.
void SetLanguage(std::string language);

// The language code that a locale value such as "ja_JP.UTF-8" or "ja:en" names.
std::string LanguageOfLocaleValue(std::string_view value);

// Replaces the table of a language (tests); without this the Japanese table comes from
// the compiled-in resource. ResetTables forgets replacements.
void SetTable(const std::string& language, std::map<std::string, std::string, std::less<>> table);
void ResetTables();

} // namespace LocalizedLookup
