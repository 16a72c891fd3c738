/*
 * Keeps yes-or-no answers in one small text file: a fixed first line, the stamp of the MIME
 * database, then one line per language and phrase. Find and Store both compute the current stamp,
 * take the same mutex and read the file through StoredLines, which yields nothing when the stamp
 * differs. Store therefore rewrites the whole file from the lines that still hold plus its own,
 * and outdated answers vanish with the first write.
 */
#include "checks/DescriptionPhraseCache.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <mutex>
#include <sys/stat.h>

namespace DescriptionPhraseCache {

namespace {

constexpr const char* kFirstLine = "brisvane description phrases 1";

std::mutex& FileMutex() {
    static std::mutex mutex;
    return mutex;
}

// Compared only for equality, so the nanoseconds need no padding: 5 s and 7 ns give "5.7". A
// missing file gives "-", so its later appearance changes the stamp too.
std::string ModificationTime(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return "-";
    }
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// One answer line: "0" or "1", the language and the phrase, separated by tabs.
QByteArray AnswerLine(const QString& language, std::string_view phrase, bool answer) {
    // Neither part may hold a line break, since StoredLines splits the file on it.
    return QByteArray(answer ? "1" : "0") + '\t' + language.toUtf8() + '\t' +
           QByteArray(phrase.data(), static_cast<qsizetype>(phrase.size()));
}

// The answer lines stored under the stamp, or none when the file holds another stamp.
QList<QByteArray> StoredLines(const std::string& stamp) {
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2 || lines[0] != kFirstLine || lines[1].toStdString() != stamp) {
        return {};
    }
    lines.remove(0, 2);
    // The newline that ends the last line leaves an empty piece after the split.
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

QString LanguageKey() {
    const QLocale locale;
    return locale.name() + QLatin1Char(' ') + locale.uiLanguages().join(QLatin1Char(' '));
}

std::string DatabaseStamp() {
    std::string stamp = std::string("Qt ") + qVersion();
    const QStringList folders = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("mime"), QStandardPaths::LocateDirectory);
    for (const QString& folder : folders) {
        // Percent-encoded, so that no folder name can break the stamp's line.
        stamp += ' ' + QFile::encodeName(folder).toPercentEncoding("/").toStdString();
        stamp += ' ' + ModificationTime(folder + QStringLiteral("/mime.cache"));
        stamp += ' ' + ModificationTime(folder + QStringLiteral("/packages"));
    }
    return stamp;
}

QString FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/brisvane/description-phrases");
}

std::optional<bool> Find(const QString& language, std::string_view phrase) {
    const std::string stamp = DatabaseStamp();
    const std::lock_guard<std::mutex> lock(FileMutex());
    // mid(1) cuts off the answer digit, so the false passed here plays no part: only tab,
    // language, tab and phrase are compared.
    const QByteArray wanted = AnswerLine(language, phrase, false).mid(1);
    for (const QByteArray& line : StoredLines(stamp)) {
        if (line.size() > 1 && (line[0] == '0' || line[0] == '1') && line.mid(1) == wanted) {
            return line[0] == '1';
        }
    }
    return std::nullopt;
}

void Store(const QString& language, std::string_view phrase, bool answer) {
    const std::string stamp = DatabaseStamp();
    const std::lock_guard<std::mutex> lock(FileMutex());
    const QByteArray key = AnswerLine(language, phrase, false).mid(1);
    QByteArray text = QByteArray(kFirstLine) + '\n' + QByteArray::fromStdString(stamp) + '\n';
    for (const QByteArray& line : StoredLines(stamp)) {
        // Dropping the old line for this key keeps one answer per key.
        if (line.mid(1) != key) {
            text += line + '\n';
        }
    }
    text += AnswerLine(language, phrase, answer) + '\n';
    const QString path = FilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return;
    }
    // Written whole under another name and renamed: a run that reads it meanwhile sees the
    // old answers or the new ones, never half of them.
    QSaveFile file(path);
    // Without the commit, after a failed open or a short write, QSaveFile discards its temporary
    // file and the old answers stay.
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size()) {
        file.commit();
    }
}

} // namespace DescriptionPhraseCache
