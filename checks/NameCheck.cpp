#include "checks/NameCheck.h"

#include "checks/FileKind.h"
#include "checks/RegExOstrel.h"
#include "checks/forRegExMBSGeneral.h"
#include "checks/forUnicodeNormalization.h"
#include "platform/FileDescriptor.h"
#include "platform/PathAt.h"
#include "platform/TextCompare.h"
#include "platform/TextEncoding.h"
#include "platform/Utf8.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>

namespace NameCheck {

std::vector<FolderItemPtr> BadNameItems;
std::vector<FolderItemPtr> BadFiles;
std::vector<FolderItemPtr> Bad5CNameItems;

namespace {

constexpr std::array<std::string_view, 3> kBadFontPhrases{"Font Suitcase", "フォントスーツケース", "Type 1"};

bool NamesBadFont(std::string_view kind) {
    for (std::string_view phrase : kBadFontPhrases) {
        if (TextCompare::ContainsCaseless(kind, phrase)) {
            return true;
        }
    }
    return false;
}

bool DescriptionsCanNameBadFont() {
    for (std::string_view phrase : kBadFontPhrases) {
        if (FileKind::AnyDescriptionContains(phrase)) {
            return true;
        }
    }
    return false;
}

// Where the walk finds an item: by its name under the open folder that holds it, which
// spares the file system the walk down the whole path, or by its path.
// A path too long for one call is reached folder by folder (PathAt).
class Place {
public:
    Place(const FolderItem& item, int folderFd)
        : mPath(folderFd == AT_FDCWD ? item.NativePath() : std::string()),
          mFolderFd(folderFd == AT_FDCWD ? mPath.Dir() : folderFd),
          mName(folderFd == AT_FDCWD ? mPath.Name() : item.Name()) {}

    // The lstat mode; 0 for an item that is gone.
    uint32_t Mode() const {
        struct stat st {};
        if (mName.empty() || ::fstatat(mFolderFd, mName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
        return static_cast<uint32_t>(st.st_mode);
    }
    std::string Header() const { return FileKind::ReadHeaderAt(mFolderFd, mName); }

private:
    PathAt mPath;
    int mFolderFd;
    std::string mName;
};

// IsBadFont for an item whose lstat mode is known. The same chain as FileKind::KindText,
// stopping early: the MIME description, the dearest step, is only looked up when some
// description of the current language could name a bad font at all.
bool IsBadFontOfMode(const FolderItem& item, uint32_t mode, const Place& place, FileKind::Language language,
                     bool descriptionsMayMatch) {
    if (!S_ISREG(mode)) {
        return NamesBadFont(FileKind::KindText(item));
    }
    // An item whose folder listing shows no companion answers this without a look.
    if (const std::string kind = FileKind::MacTypeKindText(item.MacType(), language); !kind.empty()) {
        return NamesBadFont(kind);
    }
    const std::string header = place.Header();
    if (const std::string kind = FileKind::ContentKindText(header, language); !kind.empty()) {
        return NamesBadFont(kind);
    }
    if (!descriptionsMayMatch) {
        return false;
    }
    return NamesBadFont(FileKind::DescriptionText(item, mode, header));
}

// What holds for one whole walk.
struct WalkSettings {
    FileKind::Language language;
    bool descriptionsMayMatch;
};

// A folder being walked: its children, listed once and fetched one by one, and, near the
// top of the walk, the folder held open so its children are reached by name. Deeper
// folders go by path: a walk of any depth must not run out of file descriptors.
class Folder {
public:
    static constexpr size_t kHeldOpen = 32;

    // parentFd: the open folder that holds this one, or AT_FDCWD.
    Folder(FolderItemPtr folder, bool holdOpen, int parentFd)
        : mFolder(std::move(folder)), mCount(mFolder->Count()) {
        if (holdOpen && mCount > 0) {
            // O_NOFOLLOW: the walk entered a folder, never a link put in its place since.
            constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            const PathAt at(parentFd == AT_FDCWD ? mFolder->NativePath() : std::string());
            mFd = FileDescriptor(parentFd == AT_FDCWD ? ::openat(at.Dir(), at.Name(), kFlags)
                                                      : ::openat(parentFd, mFolder->Name().c_str(), kFlags));
        }
    }

    bool Done() const { return mNext > mCount; }
    FolderItemPtr Next() { return mFolder->Child(mNext++); }
    // The folder held open, or AT_FDCWD: its children are then reached by path.
    int Fd() const { return mFd.Valid() ? mFd.Get() : AT_FDCWD; }

private:
    FolderItemPtr mFolder;
    int64_t mCount;
    int64_t mNext = 1;
    FileDescriptor mFd;
};

// Judges one item of the walk; true when the walk should enter it.
bool VisitItem(const FolderItemPtr& item, int folderFd, const WalkSettings& settings) {
    if (!item) {
        return false;
    }
    const Place place(*item, folderFd);
    const uint32_t mode = place.Mode();
    if (mode == 0) {
        return false; // vanished meanwhile, or out of the file system's reach
    }
    if (item->Alias()) {
        return false;
    }
    const std::string name = item->Name();
    if (!name.empty() && name.front() == '.') {
        return false;
    }
    if (Judge(forUnicodeNormalization::toNFC_Safety(name)) > kNameOK) {
        BadNameItems.push_back(item);
    }
    const bool folder = S_ISDIR(mode);
    if (!folder && IsBadFontOfMode(*item, mode, place, settings.language, settings.descriptionsMayMatch)) {
        BadFiles.push_back(item);
    }
    return folder;
}

bool IsPrintableASCII(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool HasTrailByte5C(std::string_view cp932) {
    for (size_t i = 0; i < cp932.size(); ++i) {
        const auto b = static_cast<unsigned char>(cp932[i]);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (lead && i + 1 < cp932.size()) {
            if (cp932[i + 1] == '\x5C') {
                return true;
            }
            ++i;
        }
    }
    return false;
}

} // namespace

int64_t Judge(std::string_view name) {
    // Printable ASCII is its own code page 932 form and its own NFC, and holds nothing
    // invisible: only the first test can fire. Most names are such names.
    if (IsPrintableASCII(name)) {
        return name.find_first_of(R"(/\<>?"|:*)") == std::string_view::npos ? kNameOK : kForbiddenCharacter;
    }
    if (!Utf8::IsValid(name)) {
        // Bytes that are not UTF-8 cannot reach Windows intact whatever they are.
        return forRegExMBSGeneral::RegExMBS_Match(Utf8::Repair(name), kForbiddenCharsPattern, false)
                   ? kForbiddenCharacter
                   : kNotShiftJIS;
    }
    if (forRegExMBSGeneral::RegExMBS_Match(name, kForbiddenCharsPattern, false)) {
        return kForbiddenCharacter;
    }
    // Encode compares the round trip itself, after the Mac twins are mapped.
    if (!TextEncoding::ShiftJIS().Encode(name)) {
        return kNotShiftJIS;
    }
    if (forRegExMBSGeneral::RegExMBS_Match(name, kInvisibleCharsPattern, false)) {
        return kInvisibleCharacter;
    }
    if (forUnicodeNormalization::toNFC(name) != name) {
        return kNotNFC;
    }
    return kNameOK;
}

void All(const FolderItemPtr& item) {
    const WalkSettings settings{FileKind::CurrentLanguage(), DescriptionsCanNameBadFont()};
    std::vector<Folder> stack;
    if (VisitItem(item, AT_FDCWD, settings)) {
        stack.emplace_back(item, true, AT_FDCWD);
    }
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.Done()) {
            stack.pop_back();
            continue;
        }
        const FolderItemPtr child = top.Next();
        if (VisitItem(child, top.Fd(), settings)) {
            // top is not used after this
            stack.emplace_back(child, stack.size() < Folder::kHeldOpen, top.Fd());
        }
    }
}

bool IsBadFont(const FolderItemPtr& item) {
    if (!item) {
        return false;
    }
    const uint32_t mode = item->Mode();
    if (mode == 0) {
        return false;
    }
    return IsBadFontOfMode(*item, mode, Place(*item, AT_FDCWD), FileKind::CurrentLanguage(),
                           DescriptionsCanNameBadFont());
}

bool Has5CCharacter(std::string_view text) {
    if (RegExOstrel::Mach(text, k5CCharsPattern, 0, true)) {
        return true;
    }
    const std::string written =
        TextEncoding::ShiftJIS().EncodeOrUnderscore(forUnicodeNormalization::toNFC_Safety(text));
    return HasTrailByte5C(written);
}

} // namespace NameCheck
