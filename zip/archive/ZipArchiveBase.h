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
// Results of the add workers: the new entry's 1-based index, 0 when aborted or refused,
// negative on failure (-2 read, write, internal or run-time error, -38 a source that does
// not open, -50 an empty name, -1 from walks). The reason stays in errmsg; a success leaves
// the previous text. Threads: one archive object is used by one thread at a time; the
// engine takes no locks.

#include "platform/Date.h"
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

class SeqDataInputStream;
class ZLibDeflator;
class ZipBinaryStreamWriter;
class ZipEntry;
class ZipExtraField;

using KasFolderItemList = std::deque<KasFolderItemPtr>;

class ZipArchiveBase {
public:
    // One entry an add would make, told while counting: the item and its raw path.
    using PlannedEntry = std::function<void(const FolderItemPtr& item, const std::string& rawPath)>;

    virtual ~ZipArchiveBase();
    ZipArchiveBase(const ZipArchiveBase&) = delete;
    ZipArchiveBase& operator=(const ZipArchiveBase&) = delete;

    // Test seam: called at every step of a compaction that a crash could interrupt (each
    // chunk copied, the directory written, the flush to disk, the rename) with its name.
    static void (*z_compactionStep)(const char* step);

protected:
    // The largest size or offset a 32-bit field can carry without meaning "see ZIP64".
    static constexpr uint64_t kMaxZipValue = 0xFFFFFFFE;
    // The end record counts entries in 16 bits.
    static constexpr int64_t kMaxEntries = 0xFFFF;
    static constexpr int64_t kMacBinaryHeaderSize = 128;

    static constexpr std::string_view kMsgReadOnly = "Archive was opened read-only";
    static constexpr std::string_view kMsgItemTooLarge =
        "The item is too large for a ZIP archive: each entry must be smaller than 4 GB";
    static constexpr std::string_view kMsgArchiveTooLarge =
        "The archive would grow beyond the 4 GB a ZIP archive can address";
    static constexpr std::string_view kMsgTooManyEntries =
        "A ZIP archive cannot hold more than 65,535 entries";

    ZipArchiveBase(); // z_setup

    // Raised after an entry has been made from a file-system item, for a subclass to
    // adjust the entry's attributes. The attribute rule is applied right after it
    // (z_applyAttributeRule), whatever a handler did, so the archive itself needs none.
    virtual void SetExternalAttributes(const KasFolderItem& item, const std::string& path, ZipEntry& entry);

    // n rounded up to a multiple of 128, as MacBinary pads each fork.
    static uint64_t z_roundUp128(uint64_t n) { return (n + 127) & ~uint64_t{127}; }

    // Adding items and walking folders.
    bool z_abort(const FolderItemPtr& item, int64_t code, const std::string& message, bool canContinue);
    int64_t z_addFolderContents(const FolderItemPtr& folder, const std::string& path, int64_t aliasHandling,
                                int64_t macBinaryMode, bool includeInvisibles, bool sizeOnly, bool compress);
    int64_t z_addFolderContents(const FolderItemPtr& folder, const std::string& path, int64_t aliasHandling,
                                int64_t macBinaryMode, bool includeInvisibles, bool sizeOnly, bool compress,
                                KasFolderItemList& files, KasFolderItemList& folders);
    int64_t z_addItem(const KasFolderItemPtr& item, std::string path, int64_t macBinaryMode, bool sizeOnly,
                      bool compress);
    void z_getAffectedFolderContents(const FolderItemPtr& folder, int64_t aliasHandling,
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
    // that fits it; compressedSize is always where the member's data ends (up to a
    // descriptor that fits nothing, or the end of the archive), so a stored member is read
    // only that far. uncompressedSize 0xFFFFFFFF marks a size not learnt from a
    // descriptor; only a complete read may replace it.
    void z_readDirectory(bool recover, bool pairAppleDouble, bool& abort);
    static ZipConfig::LongFileHeader z_convertShortToLongHeader(const ZipConfig::ShortFileHeader& header);
    // Recovery scanning. z_findEndOfData: with the stream at the first data byte of a
    // member whose sizes follow in a data descriptor, finds the descriptor and completes
    // record (or an earlier member's) from it; false when none was found before the end
    // or abort was set. z_findPreviousEntry: the newest earlier member of unknown size whose
    // data ends exactly at descriptorPos claims the descriptor, and the members after it
    // (which lay inside its data) are dropped. z_locateLocalHeaders: places every local
    // header of an archive whose directory lies above 4 GiB.
    bool z_findEndOfData(BinaryStream& stream, MemoryBlock& record, bool& abort);
    bool z_findPreviousEntry(int64_t compressedSize, int64_t descriptorPos, MemoryBlock*& record);
    bool z_locateLocalHeaders();
    // Forgets what an earlier use of this object left: directory start, comment, damage
    // mark, mark and compaction state.
    void z_resetForOpen();
    void z_setup();
    bool z_writeDirectory();
    int64_t z_zip(const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLen,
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
    // Gives the group's entries their new offset; a rewritten header's records lose bit 3.
    void z_applyCompaction(const CompactGroup& group);
    bool z_compactInPlace(const std::vector<CompactGroup>& groups);
    bool z_compactIntoNewFile(const std::vector<CompactGroup>& groups);

    bool centralDirCorrupted = false;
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
    // While set, size-only walks build each entry's raw path and tell it here.
    const PlannedEntry* mPlanned = nullptr;

private:
    // The recovery walk's members by where their data starts (the low 32 bits of the
    // local offset plus the header's lengths), each key's indices in entry order, so that
    // a descriptor finds the member it ends in constant time, not by walking the list.
    std::unordered_map<uint64_t, std::vector<int64_t>> mRecoveredByDataStart;
    static uint64_t z_recoveredDataStart(const MemoryBlock& record);
    // Drops the entries after the first count, and their places in mRecoveredByDataStart.
    void z_forgetEntriesAfter(int64_t count);
    void z_readCentralDirectory();
    void z_recoverLocalHeaders(bool& abort);

    // Entries without an extra field share this one (empty and locked, so it never
    // changes) rather than each making its own: an archive holds every entry in memory.
    std::shared_ptr<ZipExtraField> mNoExtraField;
    // One deflater serves every member, reset in between: setting one up costs more than
    // compressing a small file. mDeflaterSink is the current member's output.
    std::unique_ptr<ZLibDeflator> mDeflater;
    ZipBinaryStreamWriter* mDeflaterSink = nullptr;
};
