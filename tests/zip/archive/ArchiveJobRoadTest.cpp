// The archive job's own road, end to end: a new archive with Shift_JIS names, items added
// at the root, a dropped folder's contents below its entry (aliases and invisible items
// left out), a top-level "mimetype" stored, then Close; every peer must accept the result.

#include "ArchiveTestSupport.h"
#include "platform/TextCompare.h"
#include "support/TestSupport.h"
#include "support/ZipPeers.h"

#include <gtest/gtest.h>

namespace {

// What the job does with one batch.
void ArchiveLikeTheJob(ZipArchive& zar, const std::vector<FolderItemPtr>& items) {
    // ASSERT_* may only stand in a void function, and a failure returns from this helper, not from
    // the test that called it.
    for (const FolderItemPtr& item : items) {
        bool compress = true;
        // Only the items of the batch are compared here. A "mimetype" deeper down is added by
        // AddFolderContents and stays compressed, as Docs/Sub/mimetype in the expected list shows.
        if (TextCompare::EqualsCaseless(item->Name(), "mimetype")) {
            compress = false;
            // Nothing switches this back on, so it holds for the items that follow as well as for
            // "mimetype" itself.
            zar.SetAddMacSpecifica(false);
        }
        const int64_t index = zar.AddItemToRoot(item, kNoMacBinary, compress);
        ASSERT_GE(index, 1) << zar.ErrorMessage();
        if (item->IsFolder()) {
            // The contents go below the path the entry really got in the archive, so the folder
            // has to be added first and its index must be valid.
            ASSERT_TRUE(zar.AddFolderContents(item, zar.Entry(index)->RawPath(), kNoMacBinary,
                                              ZipArchive::MacAliasHandling::SkipAliases, false))
                << zar.ErrorMessage();
        }
    }
}

TEST(ArchiveJobRoad, DroppedFolderAndFilesPassEveryPeer) {
    SKIP_WITHOUT_ZIP_PEERS();
    // ZIP's basic timestamps are local time without a zone, so the zone is fixed before any file
    // date is set or compared.
    ScopedTZ zone("Europe/Berlin");
    TempDir tmp;
    const std::string docs = tmp / "Docs";
    MakeFolder(docs);
    MakeFile(docs + "/b.txt", "hello\n");
    MakeFile(docs + "/.hidden", "invisible");
    MakeFile(docs + "/link alias", "alias record");
    MakeCompanion(docs + "/link alias", "alis", AppleDouble::kIsAlias);
    MakeFile(docs + "/invisible by flag.txt", "flagged");
    MakeCompanion(docs + "/invisible by flag.txt", "TEXT", AppleDouble::kIsInvisible);
    // Decomposed, as names copied from a Mac often are; stored composed.
    MakeFile(docs + "/\xE3\x81\x8B\xE3\x82\x99\xE3\x81\x8E.txt", "kana");
    // The wave dash here (U+301C) comes back as the fullwidth tilde (U+FF5E) in the expected list,
    // because code page 932 decodes that character's bytes so.
    MakeFile(docs + "/2024年4月〜6月.txt", "quarter");
    // Not in code page 932 at all: written as "_", never dropped or replaced by bytes of
    // another character.
    MakeFile(docs + "/café.txt", "coffee");
    MakeFile(docs + "/empty.txt", "");
    const std::string text = [] {
        std::string s;
        for (int i = 0; s.size() < 200000; ++i) {
            s += "line " + std::to_string(i) + " of a text that deflates well\n";
        }
        return s;
    }();
    MakeFile(docs + "/big.txt", text);
    MakeFile(docs + "/random.bin", PseudoRandomBytes(70000));
    MakeLink(docs + "/link", "b.txt");
    // This link points at its own folder: following it would never end. Both links are expected as
    // entries whose content is the target text, with mode 0120777.
    MakeLink(docs + "/loop", ".");
    const std::string sub = docs + "/Sub";
    MakeFolder(sub, 0700);
    MakeFile(sub + "/c.txt", "c", 0600);
    MakeFile(sub + "/mimetype", "inside a folder it is compressed");
    MakeFolder(sub + "/Deeper");
    // Creating something in a folder changes that folder's modification time, so the dates are set
    // only after the last item has been made in each.
    SetTimes(sub, TestDate());
    SetTimes(docs, TestDate());
    MakeFile(tmp / "mimetype", "application/epub+zip");
    // Mode 0444 has no write bit, which must show twice in the entry: as 0100444 and as the DOS
    // read-only attribute 0x01.
    MakeFile(tmp / "top.txt", "read only", 0444);

    const std::string zipPath = tmp / "out.zip";
    {
        // The block ends the archive object's life before the peers open the file.
        ZipArchive zar;
        ASSERT_TRUE(zar.Open(FolderItem::Make(zipPath), true, ZipArchive::EncodedAsShiftJIS(), false, true))
            << zar.ErrorMessage();
        ArchiveLikeTheJob(zar, {FolderItem::Make(tmp / "mimetype"), FolderItem::Make(docs),
                                FolderItem::Make(tmp / "top.txt")});
        ASSERT_TRUE(zar.Close()) << zar.ErrorMessage();
    }

    const auto when = TestDateFields();
    // Modes include the file type bits, as in st_mode. Method 8 is deflate and 0 is stored, which
    // is expected for the top-level "mimetype", the empty file and folders.
    auto file = [&](const std::string& name, const std::string& content, uint32_t mode = 0100644,
                    std::optional<int> method = 8) {
        return ZipPeerEntry{name, content, mode, 0, when, method};
    };
    auto folder = [&](const std::string& name, uint32_t mode = 040755) {
        return ZipPeerEntry{name, std::nullopt, mode, 0x10, when, 0};
    };
    // The top level follows the batch order. Inside a folder, files and links are listed before
    // subfolders, so Docs/Sub/ comes after every other item of Docs.
    const std::vector<ZipPeerEntry> expected = {
        file("mimetype", "application/epub+zip", 0100644, 0),
        folder("Docs/"),
        file("Docs/2024年4月～6月.txt", "quarter"),
        file("Docs/b.txt", "hello\n"),
        file("Docs/big.txt", text),
        file("Docs/caf_.txt", "coffee"),
        file("Docs/empty.txt", "", 0100644, 0),
        file("Docs/link", "b.txt", 0120777),
        file("Docs/loop", ".", 0120777),
        file("Docs/random.bin", PseudoRandomBytes(70000)),
        file("Docs/がぎ.txt", "kana"),
        folder("Docs/Sub/", 040700),
        file("Docs/Sub/c.txt", "c", 0100600),
        file("Docs/Sub/mimetype", "inside a folder it is compressed"),
        folder("Docs/Sub/Deeper/"),
        {"top.txt", "read only", 0100444, 0x01, when, 8},
    };
    EXPECT_ZIP_PEERS_ACCEPT(zipPath, expected);
}

} // namespace
