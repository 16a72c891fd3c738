#pragma once

// The state of one archive member: its 46-byte central-directory record (little-endian,
// held in place: writes through z_Header change the record the directory writer writes),
// its stored name and comment as archive bytes and as text, and its central extra field.
//
// An archive keeps every entry in memory while it is written, so an entry keeps only what
// it cannot derive: the path components are split from the name when asked, the name's
// text is kept only where it differs from the stored bytes (plain ASCII names are both),
// and the comment, which hardly any entry has, takes no room until there is one.
//
// Only the engine makes entries (through ZipEntry's constructor): when it writes an item,
// reads a central directory or adds a duplicate record. Every ZipEntryBase is a ZipEntry.
//
// The reading, Mac-metadata and extraction operations of an entry build on the fields
// below: recovery and endsPrematurely for the data reader, appleDoubleEntry, lockFiles and
// supportMB1 for the Mac metadata, errmsg for every failure text.

#include "platform/MemoryBlock.h"
#include "zip/entry/ZipEncodedString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SeqDataOutputStream;
class ZipArchiveData;
class ZipEntry;
class ZipExtraField;

class ZipEntryBase {
public:
    // The offset that tells the constructor to take the record's own 32-bit field.
    static constexpr uint64_t kOffsetFromRecord = UINT64_MAX;
    // The zlib header that goes in front of an entry's raw deflate data when it is read
    // through a zlib-format inflater.
    static constexpr std::array<uint8_t, 2> zlib_prefix{0x78, 0x9C};

    virtual ~ZipEntryBase() = default;
    ZipEntryBase(const ZipEntryBase&) = delete;
    ZipEntryBase& operator=(const ZipEntryBase&) = delete;

    // The 16-bit checksum of MacBinary headers over the block's first length bytes.
    static int64_t z_CRC(const MemoryBlock& block, int64_t length);
    // The central record itself, not a copy.
    MemoryBlock& z_Header() { return header; }
    const MemoryBlock& z_Header() const { return header; }
    const ZipEncodedString& z_origEncodedComment() const { return zipEncComment(); }
    const ZipEncodedString& z_origEncodedName() const { return zipEncName; }
    // This entry adopts companion, its AppleDouble entry.
    void z_setAppleDoubleEntry(const std::shared_ptr<ZipEntry>& companion);
    const std::shared_ptr<ZipEntry>& z_appleDoubleEntry() const { return appleDoubleEntry; }
    // A 32-bit number read as signed, as its unsigned value (-1 gives 4294967295).
    static double z_ulongToDouble(int64_t value);

    // Offset of the local header in the archive stream, 64 bits wide; the record keeps
    // only its low 32 bits. Setting kOffsetFromRecord reloads it from the record.
    uint64_t localHeaderOffset() const;
    void SetLocalHeaderOffset(uint64_t offset);

    // The name looks like an AppleDouble companion: its last component begins with "._",
    // or its first component is "__MACOSX" (exactly, letter case included).
    bool HasDittoName() const { return z_hasDittoName; }
    // Extracting this entry made an item on disk, which its archive's shared state
    // remembers (ZipArchiveData::extractedItems).
    bool z_madeItems() const { return madeItems; }
    // The last extraction failed for this entry alone: another entry of the archive took its
    // name, or something stands where its Mac metadata goes. A walk over many entries goes
    // on past such a failure; any other failure (a disk, a folder) is everyone's.
    bool LastFailureIsOwn() const { return ownFailure; }

protected:
    // d must not be null. record: the 46-byte central record, or an empty block for a new
    // zeroed one. extra: null gives an empty one; every extra field taken is locked.
    // A name, comment or record that a ZIP record cannot hold raises
    // UnsupportedFormatException (longer than 65,535 bytes) or OutOfBoundsException (a record
    // that is not 46 bytes).
    ZipEntryBase(const std::shared_ptr<ZipArchiveData>& archive, MemoryBlock record,
                 const std::string& storedName, std::shared_ptr<ZipExtraField> extraField,
                 const std::string& storedComment, bool foundByRecovery, uint64_t offset);

    // What a read of the entry's bytes is for.
    struct UnzipOptions {
        // Decode Mac metadata: a MacBinary header in front of the data, or the adopted
        // AppleDouble companion's header and resource fork.
        bool macMeta = false;
        // Only the Mac header: no data is written, no progress reported, no size checked.
        bool metaOnly = false;
        // A damaged AppleDouble companion drops the Mac header instead of failing the entry.
        bool ignoreBadMeta = false;
        // The stored bytes unchanged: nothing inflated, no Mac metadata decoded.
        bool raw = false;
        // Only a few leading bytes are wanted (the sink stops the read after them): nothing
        // is handed out again and again, so the check of data shared with other entries has
        // nothing to guard, and it would rebuild its index after every change of the list.
        bool leadingOnly = false;
    };

    // Reads the entry's stored bytes (ZipEntryRead.cpp): checks the local header against the
    // central record, inflates or copies, splits a MacBinary stream or the adopted
    // AppleDouble companion into data fork, resource fork and a 128-byte Mac header, and
    // checks size and CRC-32. False with errmsg set on failure; aborted tells whether the
    // monitor stopped it. macHeader: the Mac header found or built, or nullopt. A failure of
    // what the archive holds for this entry (its header, data, checksum or companion) also
    // sets ownFailure: it is the entry's alone, unlike a failure to write, which is everyone's.
    bool z_unzip(SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut, const UnzipOptions& options,
                 std::optional<MemoryBlock>& macHeader, bool& aborted);
    void z_setError(int64_t code);
    // MacBinary and AppleDouble headers (ZipEntryMac.cpp). Grade 0 (none) to 4.
    int64_t z_MBHdrLevel(const MemoryBlock& header) const;
    // Turns the leading bytes of a MacBinary stream, or of an AppleDouble companion, into a
    // MacBinary header and the offset of the resource fork. False (errmsg set) only for an
    // unusable AppleDouble companion.
    bool z_unzipMBHdr(bool isAppleDouble, std::string_view bytes, std::optional<MemoryBlock>& header,
                      int64_t& forkOffset);
    // Gives the item currentName in the open folder dir the Mac name, when the archive path
    // had to alter it; never outside dir and never over another item. currentName follows.
    void z_adjustMacFilename(const std::string& macName, int64_t script, int dir, std::string& currentName);

    // Sets isFolder and z_hasDittoName from the name.
    void z_checkRawPath();
    void z_setup();

    // The stored name as text; a folder's ends with "/".
    const std::string& sysEncName() const { return mNameText ? *mNameText : zipEncName.Bytes(); }
    // The components of sysEncName, split byte by byte: "/" ends a component, a component
    // that is exactly "." before a "/" is left out, empty ones are kept, ":" becomes "-",
    // and a non-empty rest after the last "/" is the last component.
    std::vector<std::string> path() const;
    // The comment as text, and its bytes as stored.
    const std::string& sysEncComment() const;
    const ZipEncodedString& zipEncComment() const;
    void StoreComment(std::string text, ZipEncodedString stored);

    std::shared_ptr<ZipEntry> appleDoubleEntry;
    // The archive's shared state. The archive owns its entries, so an entry holds it weakly:
    // an archive that is dropped without Close is freed all the same. An entry used after
    // its archive is gone raises NilObjectException.
    std::shared_ptr<ZipArchiveData> Data() const;
    // The same, or null when the archive is gone; never raises.
    std::shared_ptr<ZipArchiveData> DataIfAlive() const noexcept { return mData.lock(); }
    std::string errmsg;
    std::shared_ptr<ZipExtraField> extra;
    MemoryBlock header;
    ZipEncodedString zipEncName;
    mutable uint64_t mLocalHeaderOffset = kOffsetFromRecord;
    bool endsPrematurely = false;
    bool isFolder = false;
    bool lockFiles = false;
    bool supportMB1 = false;
    bool thisIsTheAppleDoubleEntry = false;
    bool z_hasDittoName = false;
    bool recovery = false;
    bool madeItems = false;
    bool ownFailure = false;

private:
    // The steps of z_unzip over the working state of one read (Unzip): the local header
    // read and checked against the central record, the Mac mode chosen before that check
    // (a header-only read of a short entry ends there), the source of the bytes, the copy
    // loop in passes, and the end of the stream with its checksum, the companion's Mac data
    // and the result. The optional<bool> steps give nullopt when the read goes on, or its
    // result when it ends there.
    struct Unzip;
    bool z_unzipSteps(Unzip& unzip, bool& aborted);
    // Where a step of the copy loop leaves the read: the loop goes on, the loop ends (the
    // checks after it still run), or the read fails at once.
    enum class Pass { GoOn, EndLoop, FailNow };
    bool z_readLocalHeader(Unzip& unzip);
    std::optional<bool> z_chooseMacMode(Unzip& unzip) const;
    std::optional<bool> z_checkLocalHeader(Unzip& unzip);
    bool z_chooseSource(Unzip& unzip);
    bool z_openDataSink(Unzip& unzip);
    Pass z_copyPass(Unzip& unzip);
    Pass z_nextReadSize(Unzip& unzip, uint64_t& readSize);
    Pass z_splitMacHeader(Unzip& unzip, std::string& got, uint64_t readSize);
    Pass z_startResource(Unzip& unzip);
    // A sink's Write or Close failed: the read fails as a write error, with the first
    // failing sink's reason.
    static void z_sinkFailed(Unzip& unzip, SeqDataOutputStream* sink);
    void z_reportProgress(Unzip& unzip, uint64_t done);
    void z_checkStreamEnd(Unzip& unzip);
    bool z_confirmByOwnDescriptor(Unzip& unzip);
    void z_readCompanion(Unzip& unzip);
    bool z_unzipResult(Unzip& unzip, bool& aborted);

    struct Comment {
        std::string text;
        ZipEncodedString stored;
    };

    std::unique_ptr<const std::string> mNameText; // null: the text is the stored bytes
    std::unique_ptr<const Comment> mComment;      // null: no comment

private:
    std::weak_ptr<ZipArchiveData> mData;
};
