#pragma once

// Remembers across runs whether any MIME description of a language contains a phrase.
// Finding out means parsing the description of every MIME type the desktop knows (some
// 850 XML files), which costs more than everything else a small batch does; the answer
// only changes with the language or the MIME database, so it is kept on disk under
// $XDG_CACHE_HOME/brisvane, keyed by the language and by the database's stamp. A cache
// that cannot be read or written only costs the time it was meant to save.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace DescriptionPhraseCache {

// The language key of the descriptions Qt hands out now: the locale's name and its user
// interface languages, in Qt's order of preference.
QString LanguageKey();

// What the MIME database looks like from here: every folder Qt reads it from, with the
// modification times of its binary cache and of its package folder (update-mime-database
// rewrites the first, a user who adds a type without it touches the second), and Qt's
// version, whose parser reads them.
std::string DatabaseStamp();

// The stored answer for the language and phrase under the current stamp, if any.
std::optional<bool> Find(const QString& language, std::string_view phrase);

// Stores an answer under the current stamp; answers stored under another stamp go.
void Store(const QString& language, std::string_view phrase, bool answer);

// Where the answers are kept.
QString FilePath();

} // namespace DescriptionPhraseCache
