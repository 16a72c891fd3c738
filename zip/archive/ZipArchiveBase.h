#pragma once

// The state of one archive object and the workers behind ZipArchive's public operations:
// writing one member (z_zip), adding file-system items and walking folders, building
// MacBinary headers and ZipIt extra fields, and writing the central directory.
//
// Format limits. Archives are ZIP without ZIP64: every size and offset a record stores is
// 32 bits wide and 0xFFFFFFFF would tell a reader to look for a ZIP64 record, so a member
// of 4 GiB or more, a member that would end past that offset, and a 65,536th entry are
// refused before anything of them is written. Nothing is ever stored cut to 32 bits.
//
// Members are written at startOfDirInArchive, where the central directory will start; a
// member that fails leaves its bytes beyond that position, where the next member or the
// directory overwrites them and closing cuts the file. A sequential sink cannot take bytes
// back, so there each member and the directory start where the sink's output ends: a
// failed member becomes dead space that no record points into.
//
// Results of the add workers: an Added (the public operations give it as one number: the
// new entry's 1-based index, the bytes counted, or an AddResult). The reason of a failure
// stays in errmsg; a success leaves the previous text. Threads: one archive object is used
// by one thread at a time; the engine takes no locks.

#include "platform/Date.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"
#include "platform/MemoryBlock.h"
#include "streams/KasFolderItem.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class DeflateFileTask;
class DeflateTask;
class DeflatePool;
class SeqDataInputStream;
class ZLibDeflator;
class ZipBinaryStreamWriter;
class ZipEntry;
class ZipExtraField;

using KasFolderItemList = std::deque<KasFolderItemPtr>;

class ZipArchiveBase {
public:
    // What a folder walk does with a Finder alias found inside a folder; any other value
    // keeps the alias file. Items given directly are never filtered.
    enum class MacAliasHandling : int64_t {
        KeepAliases = 0,
        SkipAliases = 1,
        FollowFileAliases = 2,                  // files replaced by their target, folder aliases left out
        FollowFileAliasesKeepFolderAliases = 3, // files replaced by their target, folder aliases kept
    };

    // What an add returns instead of an entry index (an index is 1 or more). Unscoped, so
    // that it compares with and returns as the index it stands in for.
    enum AddResult : int64_t {
        // Aborted through a progress report ("Aborted"), or refused: a read-only archive,
        // no item given.
        Aborted = 0,
        // A folder walk stopped, or a run-time error caught around one whole item.
        ItemFailed = -1,
        // Writing one member failed: a read, write or internal error, a format limit, or a
        // run-time error caught while storing.
        StoreFailed = -2,
        // A source (an item's data or resource fork, a folder's listing) does not open.
        SourceUnopenable = -38,
        // A member needs a name.
        EmptyName = -50,
    };

    // What an add worker came to: a new entry or, when only counting, the bytes an item
    // would store; or a failure, whose reason is in errmsg.
    struct Added {
        int64_t entry = 0;  // the new entry's 1-based index
        uint64_t bytes = 0; // counting only: what the item would store
        std::optional<AddResult> failure;
        // The failure is the archive's entry limit: every later item would fail alike.
        bool archiveFull = false;
        // The archive's own file failed (a full disk): no item is to blame, and nothing
        // more can be stored.
        bool archiveBroken = false;

        static Added Entry(int64_t index) { return Added{index, 0, std::nullopt, false, false}; }
        static Added Bytes(uint64_t count) { return Added{0, count, std::nullopt, false, false}; }
        static Added Failed(AddResult result) { return Added{0, 0, result, false, false}; }
        static Added Full() { return Added{0, 0, StoreFailed, true, false}; }
        static Added Broken() { return Added{0, 0, StoreFailed, false, true}; }
        // Whether a walk must end here rather than ask about the next item.
        bool EndsWalk() const { return archiveFull || archiveBroken; }
        // As the public operations return it: the index, the bytes or the AddResult.
        int64_t Value() const {
            return failure ? int64_t{*failure} : entry != 0 ? entry : static_cast<int64_t>(bytes);
        }
    };

    // Which items an add packs as MacBinary (header, data fork, resource fork, each padded
    // to 128 bytes). Other values stay possible: above EveryItem the fork is read but never
    // packed (and a writer without a header stores no fork), below None nothing is read.
    enum class MacBinaryMode : int64_t {
        None = 0,          // no resource forks, never packed
        ItemsWithFork = 1, // packed when the item's resource fork is not empty
        EveryItem = 2,     // every item packed, folders included
    };

    // A stretch of the file that a recovery read could not take as a whole member: bytes
    // that are no member, a local header or a member's data cut off by the end of the file,
    // or the data of a member whose end the walk had to guess (no data descriptor fits it).
    // Members may be missing there. offset and length place it in the file; message says
    // which it is, in the engine's words.
    struct RecoveryGap {
        uint64_t offset = 0;
        uint64_t length = 0;
        std::string message;
    };

    // One entry an add would make, told while counting: the item and its raw path.
    using PlannedEntry = std::function<void(const FolderItemPtr& item, const std::string& rawPath)>;

    virtual ~ZipArchiveBase();
    ZipArchiveBase(const ZipArchiveBase&) = delete;
    ZipArchiveBase& operator=(const ZipArchiveBase&) = delete;

    // Test seam: called at every step of a compaction or of a directory rewritten over an
    // old one that a crash could interrupt (each chunk copied or written, the directory
    // written, the flush to disk, the rename, the cut) with its name.
    static void (*z_compactionStep)(const char* step);

protected:
    // The largest size or offset a 32-bit field can carry without meaning "see ZIP64".
    static constexpr uint64_t kMaxZipValue = 0xFFFFFFFE;
    // The end record counts entries in 16 bits.
    static constexpr int64_t kMaxEntries = 0xFFFF;
    static constexpr int64_t kMacBinaryHeaderSize = 128;
    // With the deflate pool, entries up to this size are deflated whole, so their bytes are
    // those of a deflate on one thread.
    static constexpr uint64_t kWholeEntryLimit = uint64_t{4} * 1024 * 1024;

    static constexpr std::string_view kMsgReadOnly = "Archive was opened read-only";
    static constexpr std::string_view kMsgItemTooLarge =
        "The item is too large for a ZIP archive: each entry must be smaller than 4 GB";
    static constexpr std::string_view kMsgArchiveTooLarge =
        "The archive would grow beyond the 4 GB a ZIP archive can address";
    static constexpr std::string_view kMsgTooManyEntries =
        "A ZIP archive cannot hold more than 65,535 entries";
    // Followed by the archive's folder, ": " and the system's reason.
    static constexpr std::string_view kMsgArchiveUnwritable = "Writing the archive file failed in ";
    // Followed by the reason: "it is a symbolic link now", ...
    static constexpr std::string_view kMsgItemChanged = "The item changed while it was being archived: ";

    ZipArchiveBase(); // z_setup

    // Raised after an entry has been made from a file-system item, for a subclass to
    // adjust the entry's attributes. The attribute rule is applied right after it
    // (z_applyAttributeRule), whatever a handler did, so the archive itself needs none.
    virtual void SetExternalAttributes(const KasFolderItem& item, const std::string& path, ZipEntry& entry);

    // n rounded up to a multiple of 128, as MacBinary pads each fork.
    static uint64_t z_roundUp128(uint64_t n) { return (n + 127) & ~uint64_t{127}; }

    // Adding items and walking folders.
    bool z_abort(const FolderItemPtr& item, int64_t code, const std::string& message, bool canContinue);
    // A folder's walk: the bytes counted (sizeOnly; 0 when adding), or nullopt when it
    // stopped, with the reason in errmsg.
    std::optional<uint64_t> z_addFolderContents(const FolderItemPtr& folder, const std::string& path,
                                                MacAliasHandling aliasHandling, MacBinaryMode macBinaryMode,
                                                bool includeInvisibles, bool sizeOnly, bool compress);
    std::optional<uint64_t> z_addFolderContents(const FolderItemPtr& folder, const std::string& path,
                                                MacAliasHandling aliasHandling, MacBinaryMode macBinaryMode,
                                                bool includeInvisibles, bool sizeOnly, bool compress,
                                                KasFolderItemList& files, KasFolderItemList& folders);
    Added z_addItem(const KasFolderItemPtr& item, std::string path, MacBinaryMode macBinaryMode,
                    bool sizeOnly, bool compress);
    void z_getAffectedFolderContents(const FolderItemPtr& folder, MacAliasHandling aliasHandling,
                                     bool includeInvisibles, KasFolderItemList& files,
                                     KasFolderItemList& folders);
    // Host system and external attributes of an entry made from item: the Unix mode in the
    // high 16 bits (host Unix) when it is known, MS-DOS read-only and hidden bits.
    static void z_applyAttributeRule(const KasFolderItem& item, ZipEntry& entry);

    // MacBinary III headers and ZipIt Macintosh extra fields.
    MemoryBlock MakeMacBinaryHeader(const FolderItem& item) const;
    MemoryBlock MakeMacBinaryHeader(const FolderItem& item, uint64_t dataLength, int64_t rsrcLength,
                                    const std::string& name) const;
    MemoryBlock MakeMacBinaryHeader(uint64_t dataLength, int64_t rsrcLength, const std::string& name,
                                    const std::string& type, const std::string& creator,
                                    const std::optional<Date>& created,
                                    const std::optional<Date>& modified) const;
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const FolderItem& item) const;
    // Null when name is empty and the item is a folder or has neither type nor creator.
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const FolderItem& item, const std::string& name) const;
    std::shared_ptr<ZipExtraField> MakeZipExtraField(std::string_view rawBytes) const;
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const std::string& type, const std::string& creator,
                                                     const std::string& name) const;
    static int64_t z_dblToLong(double value);
    MemoryBlock z_makeMBHdr(uint64_t dataLength, int64_t rsrcLength, const std::string& name,
                            const std::string& type, const std::string& creator,
                            const std::optional<Date>& created, const std::optional<Date>& modified,
                            const FolderItem* item) const;
    static std::string z_ostype(uint32_t code);

    // Writing members and the directory.
    void z_noWriteMsg();
    // The reason an item could not be stored, as the user is shown it.
    std::string z_itemFailure(const RuntimeException& error) const;
    // When error is a failure of the archive's own file: the report that names the folder
    // it is written in and gives the system's reason. Nothing for any other error.
    std::optional<std::string> z_archiveFileFailure(const RuntimeException& error) const;
    // Takes the entries after the first `entries` out of the list; the next member (or the
    // directory) is written at dirStart again, over their bytes. On a sequential sink the
    // bytes stay as dead space: the writer takes its position from the sink.
    void z_dropEntriesAfter(int64_t entries, uint64_t dirStart);
    ZipEncodedString z_pathToEncName(const std::string& path) const;
    // Fills the entry list from the archive's central directory (recover false) or from
    // its local headers (recover true, which also marks the archive damaged) and sets
    // entriesRead, or leaves it clear with the reason in errmsg. pairAppleDouble pairs
    // "__MACOSX/" companions with their files, unless the archive is about to open for
    // writing (z_keepCompanionsListed): an adopted companion leaves the entry list, and a
    // rewritten directory would lose it.
    //
    // What a recovery walk leaves in each member's record for the entry's reader: crc,
    // compressedSize and uncompressedSize from the local header or the data descriptor
    // that fits it; compressedSize is always where the member's data ends at the most (up
    // to a descriptor that fits nothing, or to the next header the walk found by searching
    // or the end of the archive), and no read goes past it. uncompressedSize 0xFFFFFFFF
    // marks a size not learnt from a descriptor; only a complete read that the member's
    // own descriptor confirms may replace it. What the walk could not read as whole
    // members goes to mRecoveryGaps.
    void z_readDirectory(bool recover, bool pairAppleDouble, bool& abort);
    static ZipConfig::LongFileHeader z_convertShortToLongHeader(const ZipConfig::ShortFileHeader& header);
    // Recovery scanning. z_findEndOfData: with the stream at the first data byte of a
    // member whose sizes follow in a data descriptor, finds the descriptor and completes
    // record (or an earlier member's) from it; false when none was found before the end
    // or abort was set. z_findPreviousEntry: the newest earlier member of unknown size whose
    // data ends exactly at descriptorPos claims the descriptor, and the members after it
    // (which lay inside its data) are dropped. z_locateLocalHeaders: places every local
    // header of an archive whose directory lies above 4 GiB; false when one is not found,
    // when abort is set (the monitor sees the search) or when the search has tried more
    // places than any sound archive needs.
    bool z_findEndOfData(BinaryStream& stream, MemoryBlock& record, bool& abort);
    bool z_findPreviousEntry(int64_t compressedSize, int64_t descriptorPos, MemoryBlock*& record);
    bool z_locateLocalHeaders(bool& abort);
    // Forgets what an earlier use of this object left: directory start, comment, damage
    // mark, mark and compaction state.
    void z_resetForOpen();
    void z_setup();
    bool z_writeDirectory();
    // The steps of z_writeDirectory: every entry's central record, name, extra field and
    // comment appended to records (false, with errmsg, when an entry's extra field no longer
    // has the length its record gives or the records outgrow a 32-bit size); the end record
    // and archive comment for count records of recordsSize bytes that start at directoryAt.
    bool z_directoryRecords(std::string& records);
    std::string z_endRecord(int64_t count, uint64_t recordsSize, uint64_t directoryAt) const;
    // Writes the directory records and end record of an existing archive over its old
    // directory so that a crash at any point leaves the old archive or the new one: a copy
    // past the end first, synced, then the records in place, synced, then the cut. False,
    // having written nothing, when nothing is overwritten and the plain write is safe.
    bool z_rewriteDirectory(const std::string& records, const std::string& end,
                            const std::function<std::string(uint64_t)>& endRecordAt);
    // Flushes the item's bytes to the disk (flags: O_NOFOLLOW for a file, O_DIRECTORY).
    static void z_syncItem(const std::string& path, int flags);
    Added z_zip(const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLen,
                const std::shared_ptr<SeqDataInputStream>& rsrc, int64_t rsrcLen, const MemoryBlock* mbHdr,
                const std::string& name, const std::optional<Date>& date,
                const std::shared_ptr<ZipExtraField>& extra, bool compress);
    uint64_t z_zipStreamPos() const;

    // Entry maintenance and compaction (ZipArchiveMaintain.cpp, ZipArchiveCompact.cpp).
    // A copy of block with its byte order; nullopt for an empty block.
    static std::optional<MemoryBlock> z_cloneMB(const MemoryBlock& block);
    // Copies count bytes of the archive stream from from to to, front to back, one chunk of
    // copyChunkSize at a time (correct when to <= from or the ranges do not overlap).
    void z_copy(int64_t from, int64_t to, int64_t count);
    // One local header and the records that point at it, as compaction will place it.
    struct CompactGroup {
        uint64_t from = 0;         // where the local header is now
        uint64_t to = 0;           // where it goes
        uint64_t length = 0;       // header, name, extra field and data; no descriptor
        MemoryBlock header;        // the 30 bytes to write, sizes filled in from the record
        bool rewrite = false;      // the header had bit 3: its descriptor is dropped
        size_t first = 0, end = 0; // the group's records in compactEntries (sorted)
    };
    // Reads and checks every distinct local header before anything moves; false with
    // errmsg when the archive cannot be compacted safely.
    bool z_planCompaction(std::vector<CompactGroup>& groups);
    // Fills compactEntries and compactOffset with every entry, sorted by offset.
    void z_sortForCompaction();
    // Reads group's local header at group.from and checks it against the group's records
    // and its neighbours; fills in the header, its length and whether it is rewritten.
    bool z_planGroup(CompactGroup& group, uint64_t fileLength);
    // Gives the group's entries their new offset; a rewritten header's records lose bit 3.
    void z_applyCompaction(const CompactGroup& group);
    bool z_compactInPlace(const std::vector<CompactGroup>& groups);
    bool z_compactIntoNewFile(const std::vector<CompactGroup>& groups);
    // The steps of z_compactIntoNewFile: what to put back if it fails before the rename,
    // putting it back (and removing the new file), and writing the new file: the groups
    // copied from old, then the directory, with out as the archive's stream from then on.
    struct CompactUndo;
    CompactUndo z_compactUndo() const;
    void z_undoCompaction(const CompactUndo& undo, BinaryStream& out, const std::string& tempPath);
    bool z_fillCompactFile(const std::vector<CompactGroup>& groups, BinaryStream& old,
                           const std::shared_ptr<BinaryStream>& out);

    bool centralDirCorrupted = false;
    // What the last recovery read could not take as whole members, in file order.
    std::vector<RecoveryGap> mRecoveryGaps;
    std::string comment_; // bytes as stored, no encoding applied
    // Compact's working lists, empty outside it: every entry and its local-header offset.
    std::vector<std::shared_ptr<ZipEntry>> compactEntries;
    std::vector<int64_t> compactOffset;
    std::shared_ptr<ZipArchiveData> d;
    bool entriesRead = false;
    std::string errmsg;
    bool justCreated = false;
    bool mAddMacSpecifica = false;
    int64_t markDirStart = 0;
    bool marked = false;
    int64_t markEntries = 0;
    uint64_t startOfDirInArchive = 0;
    bool writeMode = false;
    bool writeSequentially = false;
    // Set by Open while it reads an archive it will open for writing: no pairing then.
    bool z_keepCompanionsListed = false;
    // While set, size-only walks build each entry's raw path and tell it here, and keep
    // what they listed for the add that follows.
    const PlannedEntry* mPlanned = nullptr;
    // Forgets the folders a planned walk kept and no add has taken, and its order.
    void z_forgetWalked();

private:
    // The steps of a folder's walk: one of its files, then one of its folders (added, then
    // walked); false when the walk stops.
    struct Walk;
    class AheadScope;
    bool z_walkFile(Walk& walk, const KasFolderItemList& files, size_t index);
    bool z_walkSubfolder(Walk& walk, const KasFolderItemPtr& sub);

    // The steps of z_addItem: the refusals before anything is made; the item's readers
    // and lengths (false when a resource fork that must be stored cannot be measured);
    // the header, extra field and member for an item that is stored, then its attributes.
    struct ItemSources;
    std::optional<AddResult> z_refuseItem(const KasFolderItemPtr& item, bool sizeOnly);
    static bool z_itemSources(const KasFolderItemPtr& item, std::string& path, MacBinaryMode macBinaryMode,
                              bool sizeOnly, ItemSources& sources);
    Added z_storeItem(const KasFolderItemPtr& item, const std::string& path, const ItemSources& sources,
                      bool packing, bool compress);

    // The steps of z_zip, each ending in nullopt or the failure that ends the member:
    // the checks and limits; the entry with its central record and the local header;
    // copying (deflating or storing) the data; the sizes and CRC patched into the local
    // header or written after the data in a descriptor.
    struct Member;
    std::optional<Added> z_checkMember(Member& member, int64_t dataLen, int64_t rsrcLen,
                                       const MemoryBlock* mbHdr);
    void z_startMember(Member& member, const std::string& name, const std::optional<Date>& date,
                       const std::shared_ptr<ZipExtraField>& extra);
    std::optional<AddResult> z_copyMember(Member& member, const std::shared_ptr<SeqDataInputStream>& data,
                                          int64_t dataLen, const std::shared_ptr<SeqDataInputStream>& rsrc,
                                          int64_t rsrcLen, const MemoryBlock* mbHdr);
    std::optional<AddResult> z_endMember(Member& member);
    // The one deflater, reset and writing to writer, computing the CRC of what it takes.
    ZLibDeflator* z_memberDeflater(ZipBinaryStreamWriter& writer);
    // The copy step's two parallel forms, with the deflate pool: an entry deflated ahead as
    // a whole, and a large entry deflated in blocks; and the end they share with the copy
    // on this thread.
    std::optional<AddResult> z_copyAhead(Member& member, ZipBinaryStreamWriter& writer,
                                         DeflateFileTask& ahead);
    std::optional<AddResult> z_copyInBlocks(Member& member, ZipBinaryStreamWriter& writer,
                                            SeqDataInputStream& data, int64_t dataLen);
    std::optional<AddResult> z_copyEnded(Member& member, ZipBinaryStreamWriter& writer, int64_t done,
                                         uint32_t crc, bool& abort);

    // The deflate pool, made on first use when mDeflateThreads is above 0.
    DeflatePool* z_pool();
    // Hands the files of a walk from files[next] on, up to the look-ahead's bounds, to the
    // pool to be read and deflated before their turn; next moves past those looked at.
    // files is one folder's listing, or the planned walks' order (mWalkOrder with
    // mWalkNext), which runs on past this folder's files into the next folders'.
    template <typename Files>
    void z_deflateAhead(const Files& files, size_t current, size_t& next, MacBinaryMode macBinaryMode);
    // One file for the pool, added to batch, unless it is not a plain file the pool can
    // read whole.
    void z_submitAhead(const KasFolderItem& file, std::vector<std::shared_ptr<DeflateTask>>& batch);
    // The item's task deflated ahead, taken out of the look-ahead; null when none.
    std::shared_ptr<DeflateFileTask> z_takeAhead(const KasFolderItem* item);
    // Cancels and forgets the look-ahead that was not used.
    void z_dropAhead();

    // The recovery walk's members by where their data starts (the low 32 bits of the
    // local offset plus the header's lengths), each key's indices in entry order, so that
    // a descriptor finds the member it ends in constant time, not by walking the list.
    std::unordered_map<uint64_t, std::vector<int64_t>> mRecoveredByDataStart;
    static uint64_t z_recoveredDataStart(const MemoryBlock& record);
    // Drops the entries after the first count, and their places in mRecoveredByDataStart,
    // and the gaps the walk met after the data start of the entry it keeps last.
    void z_forgetEntriesAfter(int64_t count);
    // The recovery walk's steps: from the bytes at offset that are no local header, the
    // next local header, central record or end record (the end of the file when none
    // follows), found by searching, with the stretch recorded as a gap; then, once the walk
    // is through, a gap for each member whose end it had to guess.
    uint64_t z_skipToNextHeader(BinaryStream& stream, uint64_t offset, bool& abort);
    uint64_t z_findNextHeader(BinaryStream& stream, uint64_t from, bool& abort);
    void z_noteGuessedEnds();
    void z_readCentralDirectory(bool& abort);
    // The steps of z_readCentralDirectory: the end record read, which sets the comment and
    // startOfDirInArchive and gives where the directory lies (nullopt, with errmsg and the
    // damage mark as they apply, when it is missing, refused or cannot hold its records);
    // then its records read into the entry list (false with errmsg).
    struct DirectoryExtent;
    std::optional<DirectoryExtent> z_readEndRecord();
    bool z_readCentralRecords(const DirectoryExtent& extent);
    void z_recoverLocalHeaders(bool& abort);

    // Entries without an extra field share this one (empty and locked, so it never
    // changes) rather than each making its own: an archive holds every entry in memory.
    std::shared_ptr<ZipExtraField> mNoExtraField;
    // One deflater serves every member, reset in between: setting one up costs more than
    // compressing a small file. mDeflaterSink is the current member's output.
    std::unique_ptr<ZLibDeflator> mDeflater;
    ZipBinaryStreamWriter* mDeflaterSink = nullptr;

protected:
    // Worker threads that deflate for this thread; 0: every member is deflated here, as
    // it is copied.
    unsigned mDeflateThreads = 0;

private:
    std::unique_ptr<DeflatePool> mPool;
    // The walk's files being deflated ahead, by item, and the bytes they hold.
    std::unordered_map<const KasFolderItem*, std::shared_ptr<DeflateFileTask>> mAhead;
    uint64_t mAheadBytes = 0;
    // The item being stored's task deflated ahead, for z_zip's copy step.
    std::shared_ptr<DeflateFileTask> mReady;

    // A folder as a planned walk listed it, by its path: an add of the same folder with the
    // same choices stores exactly what was planned (and counted), and asks no item for its
    // status again. Taken out by the add that uses it.
    struct WalkedFolder {
        MacAliasHandling aliasHandling;
        bool includeInvisibles;
        KasFolderItemList files;
        KasFolderItemList folders;
    };
    std::unordered_map<std::string, WalkedFolder> mWalked;
    bool z_takeWalked(const FolderItem& folder, MacAliasHandling aliasHandling, bool includeInvisibles,
                      KasFolderItemList& files, KasFolderItemList& folders);
    // The planned walks' files in the order the adds store them, and each one's place in it:
    // folders of a few files each keep the pool as busy as one large folder.
    std::vector<KasFolderItemPtr> mWalkOrder;
    std::unordered_map<const KasFolderItem*, size_t> mWalkPlace;
    // The first place in mWalkOrder not yet looked at.
    size_t mWalkNext = 0;
    // How deep the running add is in its folders: a look-ahead along the planned order
    // lasts until the outermost one ends.
    int mAddDepth = 0;
};
