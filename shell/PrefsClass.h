#pragma once

// A key/value store over one JSON object bound to the file
// <config home>/<app name>/<app name>.pref (config home: $XDG_CONFIG_HOME, else
// ~/.config). Load reads the file; Save replaces it atomically, so a write that fails
// halfway leaves the previous file as it was. Members the program does not know are kept
// and written back.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QByteArray;
class QSaveFile;

class PrefsClass {
public:
    explicit PrefsClass(std::string appName);
    virtual ~PrefsClass() = default;
    PrefsClass(const PrefsClass&) = delete;
    PrefsClass& operator=(const PrefsClass&) = delete;

    // The key's value; PreferenceNotFoundException when the document lacks it.
    QJsonValue Get(std::string_view key) const;

    // Reads the file into the document, creating the folder when missing. False, with the
    // document unchanged, when there is no file or it cannot be read or does not hold a
    // JSON object.
    bool Load();

    // Writes the document (indented JSON) over the file. False when no Load or Remove has
    // named the file yet, or when the write failed; the previous file is then untouched.
    bool Save();

    void Set(std::string_view key, const QJsonValue& value);

    // Deletes the file if it exists; the folder stays.
    void Remove();

    bool Has(std::string_view key) const;

    // Member-style access: reading is Get, assigning is Set.
    class Member {
    public:
        Member(PrefsClass& owner, std::string key) : mOwner(owner), mKey(std::move(key)) {}
        operator QJsonValue() const { return mOwner.Get(mKey); }
        Member& operator=(const QJsonValue& value) {
            mOwner.Set(mKey, value);
            return *this;
        }

    private:
        PrefsClass& mOwner;
        std::string mKey;
    };
    Member operator[](std::string_view key) { return Member(*this, std::string(key)); }
    QJsonValue operator[](std::string_view key) const { return Get(key); }

    // Textual readers of a nested array or object. They split its compact JSON text at
    // commas (and colons), so a text holding a comma becomes two elements and nested
    // values are not decoded. PreferenceNotFoundException when the key is absent,
    // NilObjectException for a JSON null, TypeMismatchException for a plain value.
    std::vector<int64_t> GetArrayInteger(std::string_view key) const;
    std::vector<std::string> GetArrayString(std::string_view key) const;
    std::vector<QVariant> GetArrayVariant(std::string_view key) const; // text variants
    std::map<std::string, std::string> GetDictionary(std::string_view key) const;

    // The file's path; empty until Load or Remove has computed it.
    const QString& PrefsFile() const { return mPrefsFile; }

    // $XDG_CONFIG_HOME, or ~/.config.
    static QString ApplicationDataFolder();

protected:
    // Writes the whole text into the open save file; true when all of it was written.
    virtual bool WriteText(QSaveFile& file, const QByteArray& text);

private:
    QString FolderPath() const;
    std::string NestedCompactText(std::string_view key) const;
    std::vector<std::string> ArrayPieces(std::string_view key) const;

    QJsonObject mPrefs;
    QString mPrefsFile;
    std::string mAppName;
};
