#pragma once

// One ZIP archive: created on a file, a stream or a sequential sink, filled with
// file-system items, folders or caller-supplied streams, and closed, which writes the
// central directory and the end record. One object holds at most one open archive and can
// be opened again after Close.
//
// Expected failures are results: false, or an index below 1, with the reason in
// ErrorMessage (each Open empties it first; a success elsewhere leaves the previous text).
// Asking for entries while nothing is open raises RuntimeException.
//
// Writing an archive:
//   ZipArchive zar;
//   zar.Open(file, true, ZipArchive::EncodedAsShiftJIS(), false, true);
//   zar.SetProgressMonitor(monitor);
//   total = zar.CalcItemSize(item, None) (+ zar.CalcFolderSize(item, None, SkipAliases, false));
//   index = zar.AddItemToRoot(item, None, true);
//   zar.AddFolderContents(item, zar.Entry(index)->RawPath(), None, SkipAliases, false);
//   if (!zar.Close()) report zar.ErrorMessage();

#include "platform/BinaryStream.h"
#include "platform/TextEncoding.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class SeqDataInputStream;
class ZipEntry;
class ZipExtraField;
class ZipFolderItem;
class ZipFolderItemBase;
class ZipSeqOutputStream;

class ZipArchive : public ZipArchiveBase {
public:
    ZipArchive() = default;
    // Closes an archive that is still open; deletes an archive file this object created
    // when that close fails. Never throws.
    ~ZipArchive() override;

    // Opening. encoding is that of stored names and comments (nullopt: UTF-8). A missing
    // file opened writable is created; an empty stream is a new archive. Opening an object
    // that has an archive open fails with "Unexpected error (exception)".
    bool Open(const FolderItemPtr& file, bool writable);
    bool Open(const FolderItemPtr& file, bool writable, const std::optional<TextEncoding>& encoding,
              bool recover, bool pairAppleDouble);
    bool Open(const std::shared_ptr<BinaryStream>& stream, bool writable,
              const std::optional<TextEncoding>& encoding, bool recover, bool pairAppleDouble);
    // Every member is followed by a data descriptor; the sink is never positioned.
    bool OpenForSequentialWriting(const std::shared_ptr<ZipSeqOutputStream>& stream,
                                  const std::optional<TextEncoding>& encoding);
    // Writes the directory when anything changed, then closes the stream and forgets the
    // entries. False (the archive is closed all the same) when writing or closing failed.
    bool Close();
    // Writes the directory when anything changed and keeps the archive open.
    bool Flush();

    // Changing the entries of an open archive (ZipArchiveMaintain.cpp). None of these writes
    // the directory: each change marks the archive changed, and Close or Flush writes it.
    // On an archive not open for writing (opened read-only, or found damaged) every one
    // refuses with "Archive was opened read-only" and changes nothing.
    //
    // Mark remembers the directory start and the entry count; Rollback returns to them:
    // the entries added since leave the list and their bytes are written over. The mark
    // stays for a further Rollback. RemoveEntry, ReplaceEntry and Compact drop it; Rollback
    // is false without a usable mark.
    void Mark();
    bool Rollback();
    // Takes the entry at index out of the list (the later entries move down), together
    // with the listed AppleDouble companions that describe it ("__MACOSX/dir/._name" and
    // "dir/._name", stored names compared byte for byte, whose data begins with the
    // AppleDouble header): a companion whose file is gone would be left describing nothing.
    // An entry of such a name that is no AppleDouble file stays. Its bytes stay in the file
    // until Compact. The cost does not grow with the archive: a run of removals moves each
    // later entry once, and companions are looked for only where one is listed.
    // OutOfBoundsException below 1 (mark kept) and above EntryCount (mark dropped).
    bool RemoveEntry(int64_t index);
    // Puts entry (made for this archive) at index and returns the entry that was there.
    // NilObjectException for a null entry, OutOfBoundsException as RemoveEntry.
    std::shared_ptr<ZipEntry> ReplaceEntry(int64_t index, std::shared_ptr<ZipEntry> entry);
    // The archive comment, bytes as given. False for more than 65,535 bytes.
    bool SetComment(const std::string& comment);
    // Appends a second central record for entry's local header and data, under name (in
    // the archive encoding, nothing stripped), dated date (the source's when nullopt),
    // with extra as its extra field (the source's local one when null). Its flags are the
    // source's with bit 3 set, which tells a later Compact it shares another record's
    // bytes. No other reader understands such records. The new index; 0 when refused,
    // -50 for an empty name, -1 on an unexpected error.
    int64_t AddFakeDuplicate(const std::shared_ptr<ZipEntry>& entry, const std::string& name,
                             const std::optional<Date>& date, const std::shared_ptr<ZipExtraField>& extra);
    // Moves every entry to the front of the archive, back to back in the order of their
    // local headers, leaving out removed entries, gaps and data descriptors (their values
    // go into the local header). It first reads every local header and refuses, changing
    // nothing, when one does not match its record or an entry would run into the next one
    // or the directory. An archive file is compacted into a new file beside it, which gets
    // its directory, reaches the disk and then replaces the original: whenever the process
    // stops, the file holds the old archive or the new one. An archive on a caller's stream
    // is compacted in place. Refused on a sequential sink.
    bool Compact();

    // Adding; see ZipArchiveBase for the MacBinary modes and the results.
    int64_t AddItemToRoot(const FolderItemPtr& item, MacBinaryMode macBinaryMode, bool compress);
    int64_t AddItemWithRawPath(const FolderItemPtr& item, const std::string& path,
                               MacBinaryMode macBinaryMode, bool compress);
    // A resource stream without a MacBinary header raises RuntimeException.
    int64_t AddItemByStreams(const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLength,
                             const std::shared_ptr<SeqDataInputStream>& rsrc, int64_t rsrcLength,
                             const MemoryBlock* macBinaryHeader, const std::string& path,
                             const std::shared_ptr<ZipExtraField>& extraField,
                             const std::optional<Date>& date, bool compress);
    // The folder's contents below path (the raw path of the folder's own entry, which the
    // caller has added): its files, then each subfolder's entry followed by its contents.
    // Always compressed. True when the walk ran to its end, also after failures the
    // progress monitor chose to pass over (ErrorMessage then holds the last one).
    bool AddFolderContents(const FolderItemPtr& folder, const std::string& path, MacBinaryMode macBinaryMode,
                           MacAliasHandling aliasHandling, bool includeInvisibles);
    // The byte totals the adds will report: one item's own entry (0 for a folder unless
    // packed), and the file entries of a folder's walk (below 0 when the walk was stopped).
    int64_t CalcItemSize(const FolderItemPtr& item, MacBinaryMode macBinaryMode);
    int64_t CalcFolderSize(const FolderItemPtr& folder, MacBinaryMode macBinaryMode,
                           MacAliasHandling aliasHandling, bool includeInvisibles);
    // The same count, telling planned every entry AddFolderContents with the same arguments
    // would make (files and subfolders, in walk order) with its raw path below path. The
    // walk is kept until that add (or Close): the add stores what was planned and counted,
    // as it was seen then, without listing a folder or reading an item's status again. An
    // item gone since fails as any unreadable item does; one added since is not stored.
    int64_t CalcFolderSize(const FolderItemPtr& folder, const std::string& path, MacBinaryMode macBinaryMode,
                           MacAliasHandling aliasHandling, bool includeInvisibles,
                           const PlannedEntry& planned);
    // The name under which Windows finds the entry stored for rawPath: the stored name read
    // back, letter case folded, without a trailing "/". Entries with one key are one path to
    // Windows, and unpacking one overwrites the other.
    std::string NameKey(const std::string& rawPath) const;
    // Deflates on threads worker threads besides the adding thread (0, the default: on the
    // adding thread alone). With workers, the files of a folder are read and deflated
    // ahead of their turn, and an entry above 4 MiB is deflated in blocks of 1 MiB, each
    // primed with the last 32 KiB before it: the archive is the same for every number of
    // workers, its entries up to 4 MiB the same as without any. Set between adds.
    void SetDeflateThreads(unsigned threads);
    unsigned DeflateThreads() const { return mDeflateThreads; }
    // The cores this process may run on: one deflate worker for each.
    static unsigned CoresAvailable();
    // Whether later adds give each file with a Mac type a ZipIt extra field.
    bool AddMacSpecifica() const { return mAddMacSpecifica; }
    void SetAddMacSpecifica(bool value) { mAddMacSpecifica = value; }
    static std::string CleanName(const std::string& name) { return ZipArchiveData::cleanName(name); }
    static bool IsValidName(const std::string& name) { return CleanName(name) == name; }

    using ZipArchiveBase::MakeMacBinaryHeader;
    using ZipArchiveBase::MakeZipExtraField;

    void SetProgressMonitor(std::shared_ptr<ZipProgressNotifier> monitor) { d->monitor = std::move(monitor); }
    const std::shared_ptr<ZipProgressNotifier>& ProgressMonitor() const { return d->monitor; }

    // Queries.
    const std::string& ErrorMessage() const { return errmsg; }
    bool IsOpen() const { return d->zipStream != nullptr; }
    bool IsWritable() const { return d->zipStream != nullptr && writeMode; }
    bool IsCorrupted() const { return centralDirCorrupted; }
    // After a recovery read: the stretches of the file it could not take as whole members
    // (RecoveryGap), in file order. Empty when the walk met only whole members up to the
    // central directory, the end record or the end of the file; a caller that finds any
    // must not take the members listed for all the archive held. Empty after a normal read.
    const std::vector<RecoveryGap>& RecoveryGaps() const { return mRecoveryGaps; }
    bool UsesAppleDittoFormat() const { return d->dittoFormat; }
    const std::string& Comment() const { return comment_; }
    int64_t DefaultOSMadeBy() const { return d->defaultOSMadeBy; }
    void SetDefaultOSMadeBy(int64_t value) { d->defaultOSMadeBy = value; }
    int64_t EntryCount() const;
    // 1-based; OutOfBoundsException outside 1..EntryCount.
    std::shared_ptr<ZipEntry> Entry(int64_t index) const;
    // The first entry from start on stored under path as the writer would store it; 0 for
    // none. start may be EntryCount + 1.
    int64_t EntryIdxByRawPath(const std::string& path, int64_t start) const;
    int64_t IndexOfEntry(const ZipEntry* entry) const;
    std::vector<std::string> AllEntriesAsRawPaths() const;
    // The order in which to extract the whole archive entry by entry: every file and link
    // in archive order, then the folder entries deepest first. A folder's date and mode
    // then come after everything written into it: a later child would change its date,
    // and a read-only mode applied first would lock its own contents out.
    std::vector<int64_t> ExtractionOrder() const;
    // The archive as a folder tree (ZipFolderItem.h), built from the entry list on the
    // first call or when rebuild is set, and kept until Close. RuntimeException while
    // nothing is open.
    std::shared_ptr<ZipFolderItem> Tree(bool rebuild = false);
    // Cleaned names joined by "/", no leading or trailing "/".
    static std::string RawPath(const std::vector<std::string>& parts);
    // The raw path of item below the folder root; "" for root itself or an item outside it.
    static std::string RawPath(const FolderItemPtr& root, const FolderItemPtr& item);
    // The archive file's length; NilObjectException for an archive without a file.
    int64_t ArchiveSize() const;

    static TextEncoding EncodedAsDOSLatinUS() { return TextEncoding::DOSLatinUS(); }
    static TextEncoding EncodedAsMacDefault() { return TextEncoding::MacRoman(); }
    static TextEncoding EncodedAsUnicode() { return TextEncoding::UTF8(); }
    static TextEncoding EncodedAsWinLatin1() { return TextEncoding::WindowsLatin1(); }
    static TextEncoding EncodedAsShiftJIS() { return TextEncoding::ShiftJIS(); }
    static double Version() { return 3.070001; }

private:
    // The tree stores through the archive's own workers.
    friend class ZipFolderItemBase;
    friend class ZipFolderItem;

    // What the tree's nodes hold of their archive: a reference that owns nothing and
    // expires when this object goes.
    std::shared_ptr<ZipArchive> mSelf{this, [](ZipArchive*) {}};

    // A folder's raw path as a walk's prefix: "A" and "A/" both give "A/".
    static std::string z_folderPath(const std::string& path);
    // What every Open does: the checks, then the archive read (or started) from its source,
    // with a run-time error caught as "Unexpected error (exception)".
    struct OpenSource;
    bool z_open(const OpenSource& source, bool writable, const std::optional<TextEncoding>& encoding,
                bool recover, bool pairAppleDouble);
    // A file's archive: created when writable and missing, else opened and read.
    bool z_openFile(const FolderItem& file, bool writable, bool recover, bool pairAppleDouble);
    // Reads the directory of the archive stream; on failure closes and drops the stream.
    bool z_readExisting(bool recover, bool pairAppleDouble);
    // Drops the stream and whatever records were read, and closes the stream.
    void z_closeAfterFailedOpen();
    // The common end of every Open: write mode and the changed flag follow the result.
    bool z_opened(bool writable, bool result);

    // Listed entries with a companion's name, by stored name, as their places in the list
    // of the version mCompanionNamesVersion was taken from; mListedPlaces counts which of
    // those places are still listed (a Fenwick tree), so that a place's index today is one
    // sum away however many entries RemoveEntry took out since. RemoveEntry looks for
    // companions only where one is listed, and only once: a name's places are dropped when
    // its companions have gone.
    std::unordered_map<std::string, std::vector<size_t>> mCompanionNames;
    std::vector<int64_t> mListedPlaces;
    std::vector<bool> mPlaceListed;
    uint64_t mCompanionNamesVersion = ~uint64_t{0};
    void z_refreshCompanionNames();
    // The place of the entry at index, and the index of a listed place.
    size_t z_placeOf(int64_t index) const;
    int64_t z_indexOf(size_t place) const;
    void z_unlistPlace(size_t place);
    // Removes the listed AppleDouble companions of removed.
    void z_removeCompanionsOf(const ZipEntry& removed);

public:
    // Counts every listed entry RemoveEntry looks at as a possible companion (tests).
    static inline uint64_t z_companionLooks = 0;

private:
};
