#pragma once

// The state one open archive shares with its entries and their extra fields: the archive
// stream, the 1-based entry list, the name encodings and the flags of the engine.
//
// Ownership: the archive holds its ZipArchiveData for its whole life and the data holds the
// entries; entries and extra fields refer back to it weakly, so dropping an archive frees
// everything even without Close. cleanup(), which the archive calls when it closes, empties
// the entry list and drops the stream, tree, monitor and file.
//
// Names: text is UTF-8; stored names and comments are ZipEncodedString bytes in
// archiveEncoding. encodeForZip is the only way from text to stored bytes and
// decodeFromZip the only way back.

#include "platform/BinaryStream.h"
#include "platform/FolderItem.h"
#include "platform/MemoryBlock.h"
#include "platform/TextEncoding.h"
#include "zip/entry/ZipEncodedString.h"
#include "zip/entry/ZipExtractedItems.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZipEntry;
class ZipFolderItem;
class ZipProgressNotifier;

// The directory reader's index for pairing AppleDouble companions: stored name bytes, less
// one trailing "/" (NameIndexKey), to the entry. Keys compare byte for byte.
using ZipNameIndex = std::unordered_map<std::string, std::shared_ptr<ZipEntry>>;

class ZipArchiveData {
public:
    ZipArchiveData();
    ZipArchiveData(const ZipArchiveData&) = delete;
    ZipArchiveData& operator=(const ZipArchiveData&) = delete;

    TextEncoding archiveEncoding;
    int64_t copyChunkSize = 16384;
    int64_t defaultOSMadeBy = 0; // host system of new central records; 0 is MS-DOS
    bool dirty = false;          // the central directory must be written again
    bool dittoFormat = false;    // AppleDouble companions were paired with their files
    TextEncoding dosLatinUS;
    TextEncoding filenameEncoding;
    std::shared_ptr<ZipProgressNotifier> monitor; // null: no callbacks
    FolderItemPtr theFile;                        // null for an archive on a stream
    std::shared_ptr<BinaryStream> zipStream;      // little-endian; null while closed
    std::shared_ptr<ZipFolderItem> tree;
    bool recover = false;

    // The entry list, numbered from 1. Entry and SetEntry and RemoveEntry throw
    // OutOfBoundsException outside 1..EntryCount. A slot may hold null.
    int64_t EntryCount() const { return static_cast<int64_t>(mEntries.size() - mRemovedCount); }
    const std::shared_ptr<ZipEntry>& Entry(int64_t index) const;
    // Appends at the end; returns the new entry's index.
    int64_t AppendEntry(std::shared_ptr<ZipEntry> entry);
    // Puts entry at index and returns the entry that was there.
    std::shared_ptr<ZipEntry> SetEntry(int64_t index, std::shared_ptr<ZipEntry> entry);
    // Removes the entry at index; the later entries move down by one. Every list operation
    // costs O(log n), amortised, whatever the order of removals.
    void RemoveEntry(int64_t index);
    // Drops every entry after the first count.
    void TruncateEntries(int64_t count);
    // Changes whenever the entry list changes, for indexes built over it.
    uint64_t ListVersion() const { return mListVersion; }

    // The items that extracting entries of this open made on disk, for extraction alone:
    // a later entry must not write over them. Emptied by cleanup. An entry that made an
    // item and leaves the list is kept until then, so that the record can still name it.
    ZipExtractedItems& extractedItems() { return mExtracted; }

    // Pairs AppleDouble companions ("._name", or anything under "__MACOSX/") with the entries
    // they describe: the partner adopts the companion, which leaves the list; the folders of
    // the "__MACOSX/" tree leave it too. Keys used are removed from index, so one file adopts
    // at most one companion. A companion without partner stays an ordinary entry.
    void mergeDittoEntries(ZipNameIndex& index);
    static std::string NameIndexKey(std::string_view storedName);

    // The name with every "/" and "\" replaced by "-".
    static std::string cleanName(std::string_view name);
    // Stored bytes tagged with the archive encoding; nothing is converted.
    ZipEncodedString decodeFromZip(std::string_view stored) const;
    // Text to stored bytes in the archive encoding. A name in a byte encoding is first put
    // into the NFC-safe form, the form the name checks judge, so a name copied decomposed
    // from a Mac is written composed; a Unicode archive keeps the text's own form, so names
    // read from it encode back to the same bytes. DOS Latin US passes through Windows
    // Latin 1 first. A character the encoding cannot hold is written as "_", never as a
    // substitute byte sequence and never dropped.
    ZipEncodedString encodeForZip(std::string_view text) const;
    static TextEncoding findFileNameEncoding();
    // 1-based code-point position of the last occurrence of search in text; 0 for none.
    static int64_t lastInStr(std::string_view text, std::string_view search);
    // The first index from first up to EntryCount whose stored name equals stored (the same
    // bytes, or the same text with letter case ignored); 0 when none does. first must be at
    // least 1.
    int64_t lookup(const ZipEncodedString& stored, int64_t first) const;
    // nullopt selects filenameEncoding (UTF-8).
    void setArchiveEncoding(const std::optional<TextEncoding>& encoding);
    // Closes and drops the stream, empties the entry list, drops tree, monitor and file.
    // Everything is released before a failing Close reports its exception.
    void cleanup();
    // True for a duplicate central record: flag bit 3 set in the record, and the record's
    // flags without bit 3 equal to the flags of its local header. localFlags -1 reads them
    // from the stream at the record's local-header offset + 6 (position restored);
    // NilObjectException then when no stream is open. A local header cut short is no
    // duplicate.
    bool isFakeEntry(const MemoryBlock& record, int64_t localFlags) const;

    // How the member whose local header starts at start and whose data ends before end
    // shares its bytes with other entries' members (adopted companions included). Overlaps:
    // a record's header lies in [start, end), or a second record that is no duplicate sits
    // at start itself. A duplicate record (isFakeEntry with localFlags, the flags of the
    // header at start) shares its source's header on purpose; TooManyCopies: the member is
    // handed out for more duplicates than the rule below allows, and this one is beyond
    // them. Damaged or hostile archives have such entries: reading them would hand out the
    // same bytes again and again. The index of header offsets is built on first use and
    // dropped whenever the entry list changes.
    //
    // The rule for duplicates: every record of a member reads while all of them together
    // (each up to size bytes) stay within what deflate could expand the bytes they take in
    // the archive to (the member and a central record each, at kMaxDeflateRatio); beyond
    // that only the first kDuplicatesAlwaysRead duplicates in list order read.
    enum class Sharing { Alone, Overlaps, TooManyCopies };
    static constexpr uint64_t kMaxDeflateRatio = 1032;
    static constexpr size_t kDuplicatesAlwaysRead = 3;
    Sharing dataSharing(const ZipEntry& entry, uint64_t start, uint64_t end, uint32_t localFlags,
                        uint64_t size);
    // How often dataSharing has built its index: a test's count (removing entries must not
    // rebuild it for every one).
    static inline uint64_t z_sharingIndexBuilds = 0;

    // The low 16 bits of value in bits 16 to 31, as a signed 32-bit number.
    static int64_t ShiftLeft16(int64_t value);
    // Bits 16 to 31 of value's low 32 bits.
    static int64_t ShiftRight16(int64_t value);

    // The platform's equality of stored names: the same bytes, or, when both decode
    // cleanly in their encodings, the same text with letter case ignored. Raw bytes are
    // never case-folded: in Shift_JIS a trail byte can look like an ASCII letter.
    static bool sameStoredName(const ZipEncodedString& a, const ZipEncodedString& b);

private:
    size_t z_slot(int64_t index) const;
    void z_compact();
    // Keeps an entry leaving the list alive while extractedItems names it.
    void z_retire(const std::shared_ptr<ZipEntry>& entry);

    // A removed entry's slot stays in place, marked unlisted, and a Fenwick tree counts the
    // listed slots, so finding the index-th entry and removing one both cost O(log n) wherever
    // they fall. A gap buffer was cheaper for removals that walk through the list in order,
    // but removals that alternate between two distant places (a file and its "__MACOSX/"
    // companion) moved the whole stretch between them each time. Removed slots are dropped
    // once they outnumber the listed ones, which keeps memory within twice the list and
    // costs O(1) per removal, amortised. While nothing is removed a slot is its index.
    std::vector<std::shared_ptr<ZipEntry>> mEntries;
    std::vector<uint8_t> mListed;   // per slot: 1 while the slot holds a listed entry
    std::vector<size_t> mListedSum; // Fenwick tree, 1-based: node i sums (i - lowbit(i), i]
    size_t mRemovedCount = 0;
    uint64_t mListVersion = 0;
    // dataSharing's index: every record's local-header offset in list order, sorted, and
    // for the last header asked about that more than one record shares, how many of its
    // records are no duplicates and where each duplicate stands among the others.
    struct SharedHeader {
        uint64_t start = 0;
        size_t records = 0;
        size_t owners = 0;
        std::unordered_map<const ZipEntry*, size_t> duplicateRank; // owners: kOwner
    };
    static constexpr size_t kOwner = ~size_t{0};
    std::vector<std::pair<uint64_t, std::weak_ptr<ZipEntry>>> mHeaderStarts;
    uint64_t mHeaderStartsVersion = ~uint64_t{0};
    std::optional<SharedHeader> mSharedHeader;
    ZipExtractedItems mExtracted;
    std::vector<std::shared_ptr<ZipEntry>> mRetired;
};
