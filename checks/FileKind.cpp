/*
 * Names a file's kind by asking sources in turn until one answers: the Finder type, the first
 * bytes, then the MIME database. KindText runs the whole chain, with an empty string from one step
 * meaning that the next must be asked; the steps are also callable alone, so that a walk can
 * supply a mode and header it already has. AnyDescriptionContains stands apart: it searches the
 * descriptions of the MIME types for a phrase and remembers the result in memory and, through
 * DescriptionPhraseCache, on disk.
 */
#include "checks/FileKind.h"

#include "checks/DescriptionPhraseCache.h"
#include "platform/FileDescriptor.h"
#include "platform/TextCompare.h"

#include <QByteArray>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <array>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace FileKind {

namespace {

struct MacKind {
    std::string_view type;
    std::string_view english;
    std::string_view japanese;
};

// Finder kinds of the Mac font file types; suitcases and Type 1 outline fonts keep their
// data in the resource fork, which is what breaks when they are zipped.
constexpr std::array<MacKind, 6> kMacKinds{{
    {"FFIL", "Font Suitcase", "フォントスーツケース"},
    {"tfil", "Font Suitcase", "フォントスーツケース"},
    {"LWFN", "PostScript Type 1 outline font", "PostScript Type 1 アウトラインフォント"},
    {"sfnt", "TrueType font", "TrueType フォント"},
    {"FONT", "Font", "フォント"},
    {"NFNT", "Font", "フォント"},
}};

// The size test comes first because substr throws for an offset past the end: a 2-byte header
// asked at offset 6 just gives false.
bool StartsWithAt(std::string_view text, size_t offset, std::string_view prefix) {
    return text.size() >= offset + prefix.size() && text.substr(offset, prefix.size()) == prefix;
}

bool IsType1Text(std::string_view text, size_t offset) {
    return StartsWithAt(text, offset, "%!PS-AdobeFont-1.") || StartsWithAt(text, offset, "%!FontType1");
}

// The mask drops the permission bits, so 0120777 is a symlink. A regular file, such as 0100644,
// gives null, which sends DescriptionText to the name and content.
const char* InodeMimeName(uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "inode/directory";
    case S_IFLNK:
        return "inode/symlink";
    case S_IFCHR:
        return "inode/chardevice";
    case S_IFBLK:
        return "inode/blockdevice";
    case S_IFIFO:
        return "inode/fifo";
    case S_IFSOCK:
        return "inode/socket";
    default:
        return nullptr;
    }
}

} // namespace

Language CurrentLanguage() {
    return QLocale().language() == QLocale::Japanese ? Language::Japanese : Language::English;
}

std::string MacTypeKindText(std::string_view macType, Language language) {
    for (const MacKind& kind : kMacKinds) {
        if (kind.type == macType) {
            return std::string(language == Language::Japanese ? kind.japanese : kind.english);
        }
    }
    return {};
}

std::string ContentKindText(std::string_view header, Language language) {
    // PFA starts with the PostScript comment itself; PFB puts a 6-byte segment header
    // (0x80, type 1, 32-bit length) in front of it.
    const bool pfb = header.size() >= 2 && header[0] == '\x80' && header[1] == '\x01';
    if (IsType1Text(header, 0) || (pfb && IsType1Text(header, 6))) {
        return language == Language::Japanese ? "PostScript Type 1 フォント" : "PostScript Type 1 font";
    }
    return {};
}

std::string ReadHeader(const FolderItem& item) { return ReadHeaderAt(AT_FDCWD, item.NativePath()); }

std::string ReadHeaderAt(int folderFd, const std::string& name) {
    // O_NOFOLLOW makes the open fail when the last component is a link, so the link's target is
    // not read.
    const FileDescriptor fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return {};
    }
    // O_NONBLOCK: something other than a file put there meanwhile (a FIFO) cannot hang the
    // read, and a folder fails it; either way the header is empty.
    std::string header(512, '\0');
    // A shorter file gives a shorter header, 100 bytes for 100; an error (-1) gives an empty one.
    const ssize_t got = ::read(fd.Get(), header.data(), header.size());
    header.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return header;
}

std::string DescriptionText(const FolderItem& item, uint32_t mode, std::string_view header) {
    const QMimeDatabase database;
    QMimeType type;
    if (const char* inode = InodeMimeName(mode)) {
        type = database.mimeTypeForName(QString::fromLatin1(inode));
    } else {
        const std::string name = item.Name();
        type = database.mimeTypeForFileNameAndData(
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            QByteArray(header.data(), static_cast<qsizetype>(header.size())));
    }
    // comment() is translated for the default locale; an inode name the database does not know
    // gives an invalid type and so "".
    return type.isValid() ? type.comment().toStdString() : std::string();
}

std::string KindText(const FolderItem& item) {
    const uint32_t mode = item.Mode();
    if (mode == 0) {
        return {};
    }
    const Language language = CurrentLanguage();
    const bool regular = S_ISREG(mode);
    if (regular) {
        if (std::string kind = MacTypeKindText(item.MacType(), language); !kind.empty()) {
            return kind;
        }
    }
    // Only a regular file is opened. For the rest the empty header matches nothing in
    // ContentKindText, and DescriptionText goes by the mode.
    const std::string header = regular ? ReadHeader(item) : std::string();
    if (std::string kind = ContentKindText(header, language); !kind.empty()) {
        return kind;
    }
    return DescriptionText(item, mode, header);
}

bool AnyDescriptionContains(std::string_view phrase) {
    static std::mutex mutex;
    static std::map<std::pair<QString, std::string>, bool> answers;
    const std::pair<QString, std::string> key{DescriptionPhraseCache::LanguageKey(), std::string(phrase)};
    // Held through the search, so a second thread asking the same waits and finds the answer in
    // the map instead of parsing again. The cache takes its own mutex inside this one and does not
    // call back here.
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = answers.find(key); it != answers.end()) {
        return it->second;
    }
    // Every description it takes parsing every MIME type's file: an earlier run's answer
    // for the same language and database saves that.
    std::optional<bool> found = DescriptionPhraseCache::Find(key.first, phrase);
    if (!found) {
        found = false;
        for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
            if (TextCompare::ContainsCaseless(type.comment().toStdString(), phrase)) {
                found = true;
                break;
            }
        }
        // A no is stored like a yes: it is the answer that took the full search.
        DescriptionPhraseCache::Store(key.first, phrase, *found);
    }
    answers.emplace(key, *found);
    return *found;
}

} // namespace FileKind
