#pragma once

// One member of an archive: the public operations over the central record, the names and
// the extra fields that ZipEntryBase holds. Failures that are expected (a local header
// that cannot be read, a comment too long for a record) answer null or false and leave
// their text in ErrorMessage; misuse raises.
//
// Setters of the record (external attributes, host system, text flag) do not mark the
// archive changed: the engine calls them right after adding the entry, while the archive
// is dirty anyway. SetComment and SetExtraFieldInCentralDir do mark it.

#include "platform/Date.h"
#include "platform/FolderItem.h"
#include "zip/entry/ZipEntryBase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

class SeqDataOutputStream;

class ZipEntry : public ZipEntryBase {
public:
    // See ZipEntryBase: d, the 46-byte record (empty for a new zeroed one), the stored name
    // and comment bytes in the archive encoding, the central extra field or null, the
    // recovery flag and the local-header offset (kOffsetFromRecord: the record's own).
    ZipEntry(const std::shared_ptr<ZipArchiveData>& archive, MemoryBlock record,
             const std::string& storedName, std::shared_ptr<ZipExtraField> extraField,
             const std::string& storedComment, bool foundByRecovery, uint64_t offset)
        : ZipEntryBase(archive, std::move(record), storedName, std::move(extraField), storedComment,
                       foundByRecovery, offset) {}
    // An entry that made items on disk leaves its archive's record of them naming nothing.
    ~ZipEntry() override;
    ZipEntry(const ZipEntry&) = delete;
    ZipEntry& operator=(const ZipEntry&) = delete;

    // Compression method 0 or 8, not encrypted, not a folder.
    bool CanExtract() const;
    const std::string& Comment() const { return sysEncComment(); }
    uint32_t CompressedSize() const;
    int64_t CompressionMethod() const;
    void EnableFileLocking(bool enable) { lockFiles = enable; }
    void EnableMacBinary1Detection(bool enable) { supportMB1 = enable; }
    const std::string& ErrorMessage() const { return errmsg; }
    // 0 to 4294967295: MS-DOS attributes in the low 16 bits, a Unix mode in the high 16
    // bits when the host system is Unix (3).
    int64_t ExternalFileAttributes() const;
    // The extra field of the entry's local header, read from the archive stream (position
    // restored), as a new locked field. Null with ErrorMessage set when the archive is
    // closed, the bytes at the offset are no local header, or the header runs past the end
    // of the archive. Stream errors raise.
    std::shared_ptr<ZipExtraField> ExtraField();
    // The central extra field; RuntimeException when it is not locked.
    std::shared_ptr<ZipExtraField> ExtraFieldInCentralDir() const;
    // The path components, the entry's own name last: split at "/", "." components before a
    // "/" left out, empty components kept, ":" shown as "-".
    void GetPath(std::vector<std::string>& components) const { components = path(); }
    bool IsDirectory() const { return isFolder; }
    bool IsEncrypted() const;
    bool IsTextFile() const;
    // The last path component; OutOfBoundsException for a name without components.
    std::string Name() const;
    // Host system, the high byte of versionMadeBy.
    int64_t OSMadeBy() const;
    // The stored name as text (decoded from the archive encoding); a folder's ends in "/".
    const std::string& RawPath() const { return sysEncName(); }
    // True when text stored in this archive gives this entry's stored name: the same bytes,
    // or the same text with letter case ignored.
    bool SameRawPath(std::string_view text) const;
    // False, with nothing changed and ErrorMessage set, for a comment whose stored form is
    // longer than 65,535 bytes.
    bool SetComment(std::string_view text);
    void SetExternalFileAttributes(int64_t value);
    // Null installs an empty field. The field is locked and its length written into the
    // record.
    void SetExtraFieldInCentralDir(std::shared_ptr<ZipExtraField> extraField);
    void SetOSMadeBy(int64_t value);
    void SetTextFileFlag(bool isText);
    uint32_t Size() const;
    // The MS-DOS date of the record as a local date; nullopt when time and date are both 0.
    std::optional<Date> Time() const;
    // The local time zone's current offset from UTC, in minutes, truncated toward zero.
    static int64_t UTCOffsetInMinutes();

    // Reads the whole entry and checks it, writing nothing.
    bool Verify();
    // The entry's Mac metadata as a MacBinary header, from its MacBinary data or its
    // AppleDouble companion; false with an empty ErrorMessage when it has none.
    bool GetMacBinaryHeader(std::optional<MemoryBlock>& header);
    // Applies dates, Mac name and Finder information to an extracted item; its Finder
    // information, type, creator and creation date go into the item's "._" companion.
    // Nothing is applied through a symbolic link.
    void ApplyMacBinaryInformation(const FolderItemPtr& file, const std::optional<MemoryBlock>& header);

    // Extraction. Every item is made relative to open folders from the destination's base
    // (see DestinationItem) without following links; an existing file is replaced only by
    // a complete, verified extraction; set-id and sticky bits are never restored. An item
    // that another entry of this archive made during this open is never replaced: the entry
    // fails with "Another entry of the archive was extracted to this name: " and that
    // entry's path. When the item is written but its Mac metadata cannot be (something
    // other than a file or a link is where its "._" companion goes), the entry fails with a
    // message that says so. A folder
    // entry's date and mode are applied when it is extracted: extract folders after their
    // contents (ZipArchive::ExtractionOrder), or a later child changes the folder's date
    // and a read-only mode locks the contents out.
    bool Extract(const FolderItemPtr& destination);
    bool Extract(const FolderItemPtr& destination, bool restoreMacData, bool markExecutable, bool keepPartial,
                 bool ignoreBadMacData);
    bool Extract(bool macData, SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut,
                 std::optional<MemoryBlock>& header);
    // The entry's data in memory; null on failure, also when it is larger than
    // MemoryExtractionLimit.
    std::shared_ptr<MemoryBlock> Extract(bool macData);
    // Up to count leading bytes of the entry's data, as stored (no Mac metadata decoded);
    // fewer when the data is shorter or cannot be read. Reads no more than it needs.
    std::string LeadingBytes(size_t count);
    // The item of the entry's path below base (folders on the way made, the item itself
    // not), each component as the name decodes. Empty, "." and ".." components are skipped
    // ("a/../b" is a/b, "/abs" is abs);
    // null when nothing else is left, when a component holds NUL or is too long, or when a
    // folder on the way cannot be made or is a symbolic link.
    FolderItemPtr MakeDestination(const FolderItemPtr& base, bool followAliases);
    FolderItemPtr MakeDestinationChild(const FolderItemPtr& folder, const std::string& component,
                                       bool followAliases);
    static uint64_t MemoryExtractionLimit();
    static void SetMemoryExtractionLimit(uint64_t bytes);

private:
    // Dates, Finder information (into the "._" companion), lock and Mac name of the item
    // name in the open folder dir, which is no link; name follows a rename. False, with
    // errno, when the companion could not be written (written: its status when it was);
    // the other failures raise.
    bool z_applyMacInfoAt(int dir, std::string& name, const MemoryBlock& header, bool isFolder, bool hidden,
                          struct stat* written);

    // The steps of Extract to a destination (ZipEntryExtract.cpp); those answering bool
    // leave the reason of a false in errmsg, and a failure to apply a date or an attribute
    // raises. First the folder the item goes in and what is there. A folder entry: the
    // folder made unless it is there, the entry read, then its dates and attributes. A file
    // or link entry: a new item made beside the destination and the entry read into it (a
    // resource fork into the companion that fork streams into); a link then put in place;
    // a file given its mode and date, renamed into place, then its Mac metadata written.
    struct ExtractTarget;
    struct NewItem;
    class CompanionForkWriter;
    bool z_openExtractTarget(const FolderItemPtr& destination, ExtractTarget& target);
    bool z_extractFolderEntry(ExtractTarget& target, bool restoreMacData, bool keepPartial,
                              bool ignoreBadMacData);
    bool z_createFolder(const ExtractTarget& target, bool& created);
    // False (errmsg set) when the folder's companion could not be written.
    bool z_applyFolderMetadata(ExtractTarget& target, int self, const std::optional<MemoryBlock>& macHeader);
    bool z_extractFileEntry(ExtractTarget& target, bool restoreMacData, bool markExecutable, bool keepPartial,
                            bool ignoreBadMacData);
    // The sink the entry is read into; null when the temporary file cannot be made.
    std::unique_ptr<SeqDataOutputStream> z_createNewItem(const ExtractTarget& target, NewItem& item);
    bool z_placeLink(const ExtractTarget& target, const std::string& linkTarget, bool complete,
                     const std::optional<int64_t>& modified);
    void z_applyFileModeAndDate(const ExtractTarget& target, NewItem& item,
                                const std::optional<MemoryBlock>& macHeader, bool markExecutable,
                                const std::optional<int64_t>& modified);
    bool z_renameIntoPlace(const ExtractTarget& target, NewItem& item, bool complete);
    // False (errmsg set) when the companion could not be written; the file stays.
    bool z_writeMacMetadata(ExtractTarget& target, CompanionForkWriter& fork, bool macData,
                            const std::optional<MemoryBlock>& macHeader);

    // What this open's extraction made (ZipArchiveData::extractedItems): made is an item
    // this entry made; z_madeByOther gives the entry that made item when that was another
    // one (null: one that is gone), nullopt otherwise; z_nameTaken is the failure that names it.
    void z_recordMade(const struct stat& made);
    std::optional<const ZipEntry*> z_madeByOther(const struct stat& item) const;
    static std::string z_nameTaken(const ZipEntry* earlier);
    // The place of name's companion "._name" in dir can take one: nothing is there, or a
    // file or a link that no other entry made. Otherwise false, with errmsg saying that item
    // ("The file", "The folder") was extracted and what keeps its Mac metadata out.
    bool z_companionPlaceFree(int dir, const std::string& name, const char* item);
    // Sets errmsg for a companion that writing failed to make, with errno error; false.
    bool z_companionNotWritten(const std::string& name, const char* item, int error);
    // Removes "._name" when it is an AppleDouble companion that this open did not write.
    void z_removeStaleCompanion(int dir, const std::string& name) const;
};
