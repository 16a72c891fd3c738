/*
 * Builds small file trees on disk, runs NameCheck::All on them and compares the two global result
 * lists, BadNameItems for names and BadFiles for fonts, with the expected paths in walk order.
 * Finder types and alias flags are supplied by hand-made companion files, so the trees need no Mac
 * volume. The lists keep growing from one call of All to the next, so the fixture empties them
 * around each test. Other tests cover the kind texts behind the font verdict, very deep trees and
 * items that vanish.
 */
#include "checks/FileKind.h"
#include "checks/NameCheck.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An AppleDouble companion "._name" holding only Finder info, as a Mac writes it on a
// volume without forks: header, one entry descriptor (id 9), 32 bytes of Finder info.
void WriteCompanion(const fs::path& item, const std::string& type, uint16_t finderFlags) {
    std::string data;
    // Appends v with its high byte first: 38 becomes 00 00 00 26.
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    be32(0x00051607);
    be32(0x00020000);
    // Filler that brings the header to 26 bytes: two 4-byte numbers, these 16 bytes and the 2-byte
    // entry count.
    data.append(16, '\0');
    data += '\0';
    data += '\1'; // one entry
    be32(9);
    // Where the Finder info starts: after the 26-byte header and this 12-byte descriptor, at byte
    // 38. The next number is its length.
    be32(26 + 12);
    be32(32);
    std::string info(32, '\0');
    // type has to be four bytes long. Another length would resize info and shift what follows,
    // while the descriptor still says 32.
    info.replace(0, 4, type);
    info.replace(4, 4, "MACS");
    // The flags go high byte first into bytes 8 and 9, so kIsAlias is written as 80 00.
    info[8] = static_cast<char>(finderFlags >> 8);
    info[9] = static_cast<char>(finderFlags & 0xFF);
    data += info;
    WriteFile((item.parent_path() / ("._" + item.filename().string())).string(), data);
}

constexpr uint16_t kIsAlias = 0x8000;

class NameWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lists are shared by the whole process, so leftovers of an earlier test would show up
        // in this one.
        NameCheck::BadNameItems.clear();
        NameCheck::BadFiles.clear();
    }
    void TearDown() override {
        NameCheck::BadNameItems.clear();
        NameCheck::BadFiles.clear();
    }

    std::vector<std::string> Relative(const std::vector<FolderItemPtr>& items) const {
        std::vector<std::string> out;
        for (const FolderItemPtr& item : items) {
            // Paths are taken relative to the temporary directory, not to Root(), so they begin
            // with "root". The step is purely textual and works for items that no longer exist.
            out.push_back(fs::path(item->NativePath()).lexically_relative(mDir.Path()).string());
        }
        return out;
    }

    fs::path Root() const { return mDir.Path() / "root"; }

    TempDir mDir;
};

// One tree with every kind of item the walk must treat specially.
TEST_F(NameWalkTest, WalkRecordsBadNamesAndFontsInPreOrder) {
    const fs::path root = Root();
    fs::create_directories(root / "a:b");
    WriteFile((root / "a:b" / "bad?.txt").string(), "x");
    WriteFile((root / "a:b" / "good.txt").string(), "x");
    fs::create_directories(root / ".hidden");
    // The name is bad, but it lies in a dot folder, so it is not expected below.
    WriteFile((root / ".hidden" / "bad:inside.txt").string(), "x");
    // A Finder alias is a file even when it points to a folder.
    WriteFile((root / "alias:folder").string(), "");
    // Both aliases have a colon in their names and are still left out of the expected names.
    WriteCompanion(root / "alias:folder", "fdrp", kIsAlias);
    WriteFile((root / "alias:file").string(), "");
    WriteCompanion(root / "alias:file", "alis", kIsAlias);
    // loop leads back to its own folder, and ping and pong lead to each other. A walk that
    // followed them would not end.
    fs::create_directory_symlink(".", root / "loop");
    fs::create_directory_symlink("ping", root / "pong");
    fs::create_directory_symlink("pong", root / "ping");
    // The target does not exist, yet the link's own name is judged and reported.
    fs::create_symlink("nowhere", root / "link:bad");
    WriteFile((root / "Suitcase").string(), "");
    WriteCompanion(root / "Suitcase", "FFIL", 0);
    // A folder is not a font, whatever Finder type its companion gives it.
    fs::create_directories(root / "FolderTypedFFIL");
    WriteCompanion(root / "FolderTypedFFIL", "FFIL", 0);
    WriteFile((root / "Outline").string(), "");
    WriteCompanion(root / "Outline", "LWFN", 0);
    WriteFile((root / "font.pfa").string(), "%!FontType1-1.0: Test 001.000\n");
    // The length 6 is given because the literal holds zero bytes, at the first of which a plain C
    // string would end.
    WriteFile((root / "font.pfb").string(),
              std::string("\x80\x01\x20\x00\x00\x00", 6) + "%!PS-AdobeFont-1.0: Test\n");
    // Neither this TrueType start nor the text that merely mentions Type 1 may be reported as a
    // font.
    WriteFile((root / "truetype.ttf").string(), std::string("\x00\x01\x00\x00\x00\x0A", 6));
    WriteFile((root / "notes.txt").string(), "Type 1 fonts are mentioned here");
    WriteFile((root / "\u30C6\u3099\u30FC\u30BF.txt").string(), "x"); // decomposed: fine once normalised
    WriteFile((root / "\u212B.txt").string(), "x");                   // Angstrom sign: NFC changes it

    NameCheck::All(FolderItem::Make(root.string()));

    // Order is by name bytes, a folder before its children: "a:b", its child, "link:bad", then
    // U+212B, whose first byte E2 sorts after ASCII.
    EXPECT_EQ(
        Relative(NameCheck::BadNameItems),
        (std::vector<std::string>{"root/a:b", "root/a:b/bad?.txt", "root/link:bad", "root/\u212B.txt"}));
    // Capitals sort before small letters, so Outline and Suitcase precede the font files.
    EXPECT_EQ(Relative(NameCheck::BadFiles),
              (std::vector<std::string>{"root/Outline", "root/Suitcase", "root/font.pfa", "root/font.pfb"}));
}

TEST_F(NameWalkTest, TopLevelAliasesAndDotNamesAreNotJudged) {
    fs::create_directories(Root());
    const fs::path dotFolder = Root() / ".bad:folder";
    // A bad name inside the dot folder, to show that its contents are passed over too.
    fs::create_directories(dotFolder / "bad:child");
    const fs::path alias = Root() / "bad:alias";
    WriteFile(alias.string(), "");
    WriteCompanion(alias, "fdrp", kIsAlias);
    const fs::path file = Root() / "bad|file";
    WriteFile(file.string(), "");

    NameCheck::All(FolderItem::Make(dotFolder.string()));
    NameCheck::All(FolderItem::Make(alias.string()));
    EXPECT_TRUE(NameCheck::BadNameItems.empty());
    // A plain file given as the starting item is judged, which shows that the empty list above is
    // due to the dot name and the alias.
    NameCheck::All(FolderItem::Make(file.string()));
    EXPECT_EQ(Relative(NameCheck::BadNameItems), (std::vector<std::string>{"root/bad|file"}));
    NameCheck::All(FolderItem::Make((Root() / "missing:item").string()));
    NameCheck::All(nullptr);
    // A missing item and a null one add nothing to the entry already there.
    EXPECT_EQ(NameCheck::BadNameItems.size(), 1u);
}

// The folder's children are listed once; one removed behind the walk's back is skipped
// and the walk goes on with the next.
TEST_F(NameWalkTest, VanishedChildIsSkipped) {
    const fs::path root = Root();
    fs::create_directories(root);
    for (const char* name : {"a:1", "b:2", "c:3"}) {
        WriteFile((root / name).string(), "");
    }
    const FolderItemPtr folder = FolderItem::Make(root.string());
    // Counted before the removal, so the listing the walk goes by still holds "b:2".
    ASSERT_EQ(folder->Count(), 3);
    fs::remove(root / "b:2");
    NameCheck::All(folder);
    EXPECT_EQ(Relative(NameCheck::BadNameItems), (std::vector<std::string>{"root/a:1", "root/c:3"}));
}

TEST_F(NameWalkTest, FontKindTexts) {
    const fs::path root = Root();
    fs::create_directories(root);
    WriteFile((root / "Suitcase").string(), "");
    WriteCompanion(root / "Suitcase", "FFIL", 0);
    WriteFile((root / "TrueType").string(), "");
    WriteCompanion(root / "TrueType", "sfnt", 0);
    WriteFile((root / "font.pfb").string(),
              std::string("\x80\x01\x20\x00\x00\x00", 6) + "%!FontType1-1.1: X\n");
    WriteFile((root / "plain.txt").string(), "hello\n");
    WriteFile((root / "gone").string(), "");

    const FolderItemPtr suitcase = FolderItem::Make((root / "Suitcase").string());
    // Made while the file exists; the file is deleted just afterwards, so the item outlives it.
    const FolderItemPtr gone = FolderItem::Make((root / "gone").string());
    fs::remove(root / "gone");

    // A default-constructed QLocale is a copy of the current default, which is put back at the
    // end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FileKind::KindText(*suitcase), "Font Suitcase");
    EXPECT_EQ(FileKind::KindText(*FolderItem::Make((root / "font.pfb").string())), "PostScript Type 1 font");
    EXPECT_EQ(FileKind::KindText(*FolderItem::Make((root / "TrueType").string())), "TrueType font");
    // For ordinary files and folders the wording is left open; it just has to be there.
    EXPECT_FALSE(FileKind::KindText(*FolderItem::Make((root / "plain.txt").string())).empty());
    EXPECT_FALSE(FileKind::KindText(*FolderItem::Make(root.string())).empty());
    // A vanished file has an empty kind text, and further down it is no bad font either.
    EXPECT_EQ(FileKind::KindText(*gone), "");
    EXPECT_TRUE(NameCheck::IsBadFont(suitcase));
    EXPECT_TRUE(NameCheck::IsBadFont(FolderItem::Make((root / "font.pfb").string())));
    EXPECT_FALSE(NameCheck::IsBadFont(FolderItem::Make((root / "TrueType").string())));
    EXPECT_FALSE(NameCheck::IsBadFont(FolderItem::Make((root / "plain.txt").string())));
    EXPECT_FALSE(NameCheck::IsBadFont(FolderItem::Make(root.string())));
    EXPECT_FALSE(NameCheck::IsBadFont(gone));
    EXPECT_FALSE(NameCheck::IsBadFont(nullptr));

    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The text follows the locale, but the font verdict must not: the same files are still bad
    // fonts in Japanese.
    EXPECT_EQ(FileKind::KindText(*suitcase), "フォントスーツケース");
    EXPECT_TRUE(NameCheck::IsBadFont(suitcase));
    EXPECT_TRUE(NameCheck::IsBadFont(FolderItem::Make((root / "font.pfb").string())));
    // The default locale is process-wide, so later tests would otherwise run in Japanese. A failed
    // EXPECT does not leave the test, so this line is still reached.
    QLocale::setDefault(saved);
}

// Near the top the walk reaches items through their open folder, deeper down by path; both
// find the same things.
TEST_F(NameWalkTest, FontsAndNamesAreFoundAtEveryDepth) {
    fs::path folder = Root();
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedFonts;
    fs::path relative = "root";
    for (int depth = 1; depth <= 40; ++depth) {
        folder /= "d";
        relative /= "d";
        fs::create_directories(folder);
        // One level near the top and one far down, so that both ways of reaching items are
        // exercised.
        if (depth == 2 || depth == 40) {
            WriteFile((folder / "font.pfa").string(), "%!PS-AdobeFont-1.0: Deep\n");
            WriteFile((folder / "bad|name").string(), "");
            WriteFile((folder / "plain.txt").string(), "text");
            // "bad|name" sorts before the folder "d", so the shallow one is met first and names
            // are appended. Fonts come after "d", which is why they are inserted at the front
            // instead.
            expectedNames.push_back((relative / "bad|name").string());
            // Pre-order by name bytes: the folder "d" comes before "font.pfa".
            expectedFonts.insert(expectedFonts.begin(), (relative / "font.pfa").string());
        }
    }
    NameCheck::All(FolderItem::Make(Root().string()));
    EXPECT_EQ(Relative(NameCheck::BadNameItems), expectedNames);
    EXPECT_EQ(Relative(NameCheck::BadFiles), expectedFonts);
}

// Fonts known by their Finder type are answered at once, Type 1 files only once their
// first bytes are read, many at a time: the report lists them all in the walk's order.
TEST_F(NameWalkTest, FontsAreReportedInWalkOrderHoweverTheyAreKnown) {
    std::vector<std::string> expected;
    // Runs on through all calls of fill, so fonts fall on different places in each folder.
    int number = 0;
    auto fill = [&](const fs::path& folder, const fs::path& relative, const char* prefix, int count) {
        for (int i = 0; i < count; ++i, ++number) {
            char name[16];
            // Padding to three digits makes byte order equal number order: a002 comes before a010.
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            if (number % 7 == 0) {
                WriteFile((folder / name).string(), "%!PS-AdobeFont-1.0: Font" + std::to_string(i) + "\n");
            } else {
                // Sizes vary from 0 to 599 bytes; file number 600, for example, is empty.
                WriteFile((folder / name).string(), std::string(static_cast<size_t>(number % 600), 'x'));
            }
            if (number % 11 == 0) {
                WriteCompanion(folder / name, "FFIL", 0);
            }
            // A multiple of 77 is a font on both counts but is expected once.
            if (number % 7 == 0 || number % 11 == 0) {
                expected.push_back((relative / name).string());
            }
        }
    };
    for (const char* top : {"f0", "f1", "f2"}) {
        const fs::path folder = Root() / top;
        const fs::path relative = fs::path("root") / top;
        fs::create_directories(folder / "m" / "n");
        // By name bytes: "a..." files, then the folder "m" with its own, then "z...".
        fill(folder, relative, "a", 300);
        // The calls follow the walk's order, since fill appends to expected as it goes. Within "m"
        // the files "b..." come before the folder "n" and the files "o..." after it.
        fill(folder / "m", relative / "m", "b", 20);
        fill(folder / "m" / "n", relative / "m" / "n", "c", 3);
        fill(folder / "m", relative / "m", "o", 20);
        fill(folder, relative, "z", 40);
    }
    NameCheck::All(FolderItem::Make(Root().string()));
    EXPECT_EQ(Relative(NameCheck::BadFiles), expected);
    EXPECT_TRUE(NameCheck::BadNameItems.empty());
}

// Removes a chain of single-letter folders of any depth without ever naming a long path.
void RemoveChain(const fs::path& top, const char* link) {
    // All names below are single components relative to an open folder, so path length never
    // matters.
    const int root = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    while (true) {
        const int dir = ::openat(root, link, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            break;
        }
        // Lifts the next folder of the chain out to the top, leaving the current one without
        // subfolders. With d/d/d, the inner d/d becomes next, the outer d is removed and next is
        // renamed to d, one level shorter.
        const bool deeper = ::renameat(dir, link, root, "next") == 0;
        // The files exist at just two levels of the tree, so failures to unlink are expected and
        // ignored.
        for (const char* file : {"x:y", "z:w"}) {
            ::unlinkat(dir, file, 0);
        }
        ::close(dir);
        // A folder must be empty to be removed, so this comes after the rename and the unlinks.
        ASSERT_EQ(::unlinkat(root, link, AT_REMOVEDIR), 0);
        if (!deeper || ::renameat(root, "next", root, link) != 0) {
            break;
        }
    }
    ::close(root);
}

// 10,000 nested folders, made relative to open folders because the full paths are far
// longer than PATH_MAX. The walk keeps its own stack and reaches the bottom.
TEST_F(NameWalkTest, DeepTreeIsWalkedWithoutRecursion) {
    const fs::path root = Root();
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr int kDepth = 10000;
    for (int level = 1; level <= kDepth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        // The child is opened before its parent is closed, so no more than two of the chain's
        // folders are open at once.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        if (level == 1000 || level == kDepth) {
            ::close(::openat(fd, level == 1000 ? "x:y" : "z:w", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
    }
    ::close(fd);

    NameCheck::All(FolderItem::Make(root.string()));
    // Depth first: the folder "d" comes before "x:y" at level 1000.
    ASSERT_EQ(NameCheck::BadNameItems.size(), 2u);
    const std::string& deepest = NameCheck::BadNameItems[0]->NativePath();
    // Each level adds the two bytes "/d" and the file name adds four: 10000 * 2 + 4 = 20004 bytes
    // beyond the root path.
    EXPECT_EQ(deepest.size(), root.string().size() + kDepth * 2 + 4);
    EXPECT_EQ(deepest.substr(deepest.size() - 4), "/z:w");
    const std::string& found = NameCheck::BadNameItems[1]->NativePath();
    EXPECT_EQ(found.size(), root.string().size() + 1000 * 2 + 4);
    EXPECT_EQ(found.substr(found.size() - 4), "/x:y");
    // deepest and found refer to strings inside the listed items and are not to be used after
    // this.
    NameCheck::BadNameItems.clear();
    // Taken down here, so that no over-long path is left under mDir when it goes.
    RemoveChain(root, "d");
}

} // namespace
