#include "checks/NameCheck.h"

#include "checks/FileKind.h"
#include "checks/HeaderReadPool.h"
#include "checks/RegExOstrel.h"
#include "checks/forRegExMBSGeneral.h"
#include "checks/forUnicodeNormalization.h"
#include "platform/FileDescriptor.h"
#include "platform/PathAt.h"
#include "platform/TextCompare.h"
#include "platform/TextEncoding.h"
#include "platform/Utf8.h"

#include <array>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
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

// IsBadFont for an item whose lstat mode is known: the same chain as FileKind::KindText,
// stopping early. This first part answers when the file's first bytes cannot matter.
std::optional<bool> IsBadFontWithoutHeader(const FolderItem& item, uint32_t mode,
                                           FileKind::Language language) {
    if (!S_ISREG(mode)) {
        return NamesBadFont(FileKind::KindText(item));
    }
    // An item whose folder listing shows no companion answers this without a look.
    if (const std::string kind = FileKind::MacTypeKindText(item.MacType(), language); !kind.empty()) {
        return NamesBadFont(kind);
    }
    return std::nullopt;
}

// The rest of the chain, from a regular file's first bytes. The MIME description, the
// dearest step, is only looked up when some description of the current language could
// name a bad font at all.
bool IsBadFontFromHeader(const FolderItem& item, uint32_t mode, const std::string& header,
                         FileKind::Language language, bool descriptionsMayMatch) {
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

// The font tests of a walk, answered in the walk's order. A file whose answer needs its
// first bytes waits here while the pool reads them and the walk goes on; answers are
// recorded from the oldest on, so BadFiles keeps the order of a walk that read each file
// as it came.
class FontTests {
public:
    explicit FontTests(const WalkSettings& settings) : mSettings(settings) {}

    void Add(const FolderItemPtr& item, uint32_t mode, const Place& place, int folderFd) {
        Test test{item, mode, IsBadFontWithoutHeader(*item, mode, mSettings.language), false, {}};
        if (!test.answer) {
            // Only a folder the walk holds open outlives this call; a file reached by path
            // is read here.
            test.pooled = folderFd != AT_FDCWD;
            if (test.pooled) {
                if (!mPool) {
                    mPool = std::make_unique<HeaderReadPool>();
                }
                mPool->Request(folderFd, item->Name());
            } else {
                test.header = place.Header();
            }
        }
        mTests.push_back(std::move(test));
        RecordReady(mTests.size() >= kMaxWaiting);
    }

    // Before the walk closes a folder it held open: nothing may read from it any more.
    void ForgetFolder() {
        if (mPool) {
            mPool->WaitForReads();
        }
    }

    // Records every answer that is there; with wait, at least the oldest.
    void RecordReady(bool wait) {
        while (!mTests.empty()) {
            Test& test = mTests.front();
            if (!test.answer) {
                if (test.pooled && !wait && !mPool->OldestReady()) {
                    return;
                }
                if (test.pooled) {
                    test.header = mPool->TakeOldest();
                }
                test.answer = IsBadFontFromHeader(*test.item, test.mode, test.header, mSettings.language,
                                                  mSettings.descriptionsMayMatch);
            }
            if (*test.answer) {
                BadFiles.push_back(test.item);
            }
            mTests.pop_front();
            wait = false;
        }
    }

    void RecordAll() {
        while (!mTests.empty()) {
            RecordReady(true);
        }
    }

private:
    // Enough to keep the pool busy while the walk judges names.
    static constexpr size_t kMaxWaiting = 256;

    struct Test {
        FolderItemPtr item;
        uint32_t mode;
        std::optional<bool> answer;
        bool pooled;
        std::string header;
    };

    const WalkSettings& mSettings;
    std::deque<Test> mTests;
    std::unique_ptr<HeaderReadPool> mPool;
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
bool VisitItem(const FolderItemPtr& item, int folderFd, FontTests& fonts) {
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
    if (!folder) {
        fonts.Add(item, mode, place, folderFd);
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
    // After the stack: its threads are gone before the folders they read from close.
    FontTests fonts(settings);
    if (VisitItem(item, AT_FDCWD, fonts)) {
        stack.emplace_back(item, true, AT_FDCWD);
    }
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.Done()) {
            if (top.Fd() != AT_FDCWD) {
                fonts.ForgetFolder();
            }
            stack.pop_back();
            continue;
        }
        const FolderItemPtr child = top.Next();
        if (VisitItem(child, top.Fd(), fonts)) {
            // top is not used after this
            stack.emplace_back(child, stack.size() < Folder::kHeldOpen, top.Fd());
        }
    }
    fonts.RecordAll();
}

bool IsBadFont(const FolderItemPtr& item) {
    if (!item) {
        return false;
    }
    const uint32_t mode = item->Mode();
    if (mode == 0) {
        return false;
    }
    const FileKind::Language language = FileKind::CurrentLanguage();
    if (const std::optional<bool> answer = IsBadFontWithoutHeader(*item, mode, language)) {
        return *answer;
    }
    return IsBadFontFromHeader(*item, mode, Place(*item, AT_FDCWD).Header(), language,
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
