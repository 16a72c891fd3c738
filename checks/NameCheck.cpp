#include "checks/NameCheck.h"

#include "checks/FileKind.h"
#include "checks/RegExOstrel.h"
#include "checks/forRegExMBSGeneral.h"
#include "checks/forUnicodeNormalization.h"
#include "platform/AppleDouble.h"
#include "platform/TextCompare.h"
#include "platform/TextEncoding.h"
#include "platform/Utf8.h"

#include <array>
#include <sys/stat.h>
#include <unordered_set>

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

// What the walk knows of an item's AppleDouble companion from its folder's listing.
enum class Companion { Unknown, Present, Absent };

// IsBadFont for an item whose lstat mode is known. The same chain as FileKind::KindText,
// stopping early: the MIME description, the dearest step, is only looked up when some
// description of the current language could name a bad font at all.
bool IsBadFontOfMode(const FolderItem& item, uint32_t mode, Companion companion, bool descriptionsMayMatch) {
    if (!S_ISREG(mode)) {
        return NamesBadFont(FileKind::KindText(item));
    }
    const FileKind::Language language = FileKind::CurrentLanguage();
    if (companion != Companion::Absent) {
        if (const std::string kind = FileKind::MacTypeKindText(item.MacType(), language); !kind.empty()) {
            return NamesBadFont(kind);
        }
    }
    const std::string header = FileKind::ReadHeader(item);
    if (const std::string kind = FileKind::ContentKindText(header, language); !kind.empty()) {
        return NamesBadFont(kind);
    }
    if (!descriptionsMayMatch) {
        return false;
    }
    return NamesBadFont(FileKind::DescriptionText(item, mode, header));
}

// A folder being walked: its children, listed once, and the dot names among them, where
// the companions are. An item whose companion is not in the listing is no alias and has
// no Finder type, which spares two file-system calls for nearly every item.
class Folder {
public:
    explicit Folder(const FolderItemPtr& folder) {
        const int64_t count = folder->Count();
        mChildren.reserve(static_cast<size_t>(count));
        for (int64_t i = 1; i <= count; ++i) {
            FolderItemPtr child = folder->Child(i);
            if (!child) {
                continue;
            }
            if (std::string name = child->Name(); !name.empty() && name.front() == '.') {
                mDotNames.insert(std::move(name));
            }
            mChildren.push_back(std::move(child));
        }
        mPrefix = folder->NativePath();
        if (mPrefix != "/") {
            mPrefix += '/';
        }
    }

    bool Done() const { return mNext >= mChildren.size(); }
    const FolderItemPtr& Next() { return mChildren[mNext++]; }

    Companion CompanionOf(const FolderItem& child) const {
        const std::string path = AppleDouble::CompanionPath(child.NativePath());
        if (path.size() <= mPrefix.size() || path.compare(0, mPrefix.size(), mPrefix) != 0 ||
            path.find('/', mPrefix.size()) != std::string::npos || path[mPrefix.size()] != '.') {
            return Companion::Unknown; // kept somewhere a listing does not show
        }
        return mDotNames.count(path.substr(mPrefix.size())) ? Companion::Present : Companion::Absent;
    }

private:
    std::vector<FolderItemPtr> mChildren;
    size_t mNext = 0;
    std::unordered_set<std::string> mDotNames;
    std::string mPrefix;
};

// Judges one item of the walk; true when the walk should enter it.
bool VisitItem(const FolderItemPtr& item, Companion companion, bool descriptionsMayMatch) {
    if (!item) {
        return false;
    }
    const uint32_t mode = item->Mode();
    if (mode == 0) {
        return false; // vanished meanwhile, or out of the file system's reach
    }
    if (companion != Companion::Absent && item->Alias()) {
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
    if (!folder && IsBadFontOfMode(*item, mode, companion, descriptionsMayMatch)) {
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
    const bool descriptionsMayMatch = DescriptionsCanNameBadFont();
    std::vector<Folder> stack;
    if (VisitItem(item, Companion::Unknown, descriptionsMayMatch)) {
        stack.emplace_back(item);
    }
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.Done()) {
            stack.pop_back();
            continue;
        }
        const FolderItemPtr child = top.Next();
        if (VisitItem(child, top.CompanionOf(*child), descriptionsMayMatch)) {
            stack.emplace_back(child); // top is not used after this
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
    return IsBadFontOfMode(*item, mode, Companion::Unknown, DescriptionsCanNameBadFont());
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
