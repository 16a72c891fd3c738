#pragma once

// The AppleDouble companion "._<name>" that carries an item's Mac metadata beside it: the
// form a Mac writes on volumes without forks (FAT, exFAT, SMB), and the form we keep the
// metadata in on Linux. All fields are big-endian:
//   0  magic 0x00051607, 4 version 0x00020000, 8 filler (16 bytes), 24 entry count (u16),
//   26 descriptors of 12 bytes each: id, offset from the start of the file, length.
// Entries used here: 9 Finder info (32 bytes: type, creator, flags at byte 8, ...; a Mac
// appends its extended-attribute block to this entry, which is kept as it is), 2 resource
// fork, 8 file dates (four signed seconds since 2000-01-01 00:00 UTC). Every other entry
// is kept unchanged through a read-modify-write.
//
// Reading trusts nothing: a short, truncated or inconsistent companion is Invalid, never
// an out-of-range read or an allocation larger than the file. A companion that is a
// symbolic link or not a regular file is Invalid too and is never followed or opened for
// data.
//
// An entry's bytes may stay in the file they were read from: the fork that Read skips, and
// everything but the Finder info and the dates for ReadForUpdate. Such an entry holds only
// its first bytes in data; WriteTo copies the rest from the file, so changing the Finder
// flags of a companion with a fork of a gigabyte takes no more memory than a small one.

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AppleDouble {
public:
    static constexpr uint32_t kMagic = 0x00051607;
    static constexpr uint32_t kVersion = 0x00020000;
    static constexpr uint32_t kResourceForkId = 2;
    static constexpr uint32_t kFileDatesId = 8;
    static constexpr uint32_t kFinderInfoId = 9;
    static constexpr size_t kHeaderSize = 26;
    static constexpr size_t kDescriptorSize = 12;
    static constexpr size_t kFinderInfoSize = 32;
    static constexpr size_t kFileDatesSize = 16;
    static constexpr uint16_t kIsAlias = 0x8000;
    static constexpr uint16_t kIsInvisible = 0x4000;
    // A date field that holds no date.
    static constexpr int32_t kUnknownDate = INT32_MIN;

    enum class Status {
        Ok,
        Missing, // no companion (or its folder is missing)
        Invalid, // present but not a well-formed companion: no metadata
        IOError, // present but unreadable or unwritable; errorNumber says why
    };

    struct Entry {
        uint32_t id = 0;
        std::string data; // the bytes held: for an entry read in part, its first ones
        // The entry's bytes after data that stayed in the file: where they start, how many.
        uint64_t leftOffset = 0;
        uint32_t leftLength = 0;
    };

    // "<folder>/._<name>" for an item path; "" for an empty path or "/" (no companion).
    static std::string CompanionPath(std::string_view itemPath);

    // Parses a whole companion held in memory; nullopt when it is not well formed.
    static std::optional<AppleDouble> Parse(std::string_view bytes);
    // UnsupportedOperationException when bytes were left in the file.
    std::string Serialize() const;
    // What Serialize gives for this object with a resource fork of forkLength bytes added,
    // less the fork's bytes: for a writer that streams the fork straight after them rather
    // than hold it. The object must hold no fork of its own.
    std::string SerializeBeforeFork(uint64_t forkLength) const;
    // Writes the companion into fd, a new empty file, from its start: the bytes held, and
    // those left in the file ReadForUpdate read, copied from there a piece at a time. False
    // with errorNumber when a write or a read fails, when that file has shrunk meanwhile
    // (EIO) or when the companion is too large for its 32-bit offsets (EFBIG).
    // UnsupportedOperationException when bytes were left in no file kept (Read without the
    // fork).
    bool WriteTo(int fd, int& errorNumber) const;

    // Reads the companion at path. Without withResourceFork the fork's bytes are not read
    // (ResourceForkLength still answers); such an object cannot be saved. errorNumber is
    // the errno of an IOError, else 0.
    static Status Read(const std::string& path, AppleDouble& out, int& errorNumber,
                       bool withResourceFork = true);
    // Reads the companion open as file, a regular file, to change its Finder info or dates:
    // only their first 32 and 16 bytes are held, every other byte stays in the file, which
    // the object keeps open for WriteTo. Ok, Invalid or IOError.
    static Status ReadForUpdate(FileDescriptor file, AppleDouble& out, int& errorNumber);
    // Reads only the resource fork; Missing and Invalid leave fork empty.
    static Status ReadResourceFork(const std::string& path, std::string& fork, int& errorNumber);
    // Writes the companion through a new file in the same folder and a rename, so readers
    // see the old or the new companion and a link at path is replaced, never followed.
    // An object without entries removes the companion instead. False with errorNumber.
    static bool Save(const std::string& path, const AppleDouble& companion, int& errorNumber);

    const std::vector<Entry>& Entries() const { return mEntries; }
    bool Empty() const { return mEntries.empty(); }
    // The bytes held of the first entry with id, or nullptr.
    const std::string* Find(uint32_t id) const;
    // Replaces the first entry with id (later duplicates go), or appends one.
    void Set(uint32_t id, std::string data);
    void Remove(uint32_t id);

    bool HasFinderInfo() const { return Find(kFinderInfoId) != nullptr; }
    // The 32 bytes of Finder info, or 32 zero bytes when there is none.
    std::string FinderInfo() const;
    // Sets the first 32 bytes of the Finder-info entry; bytes beyond them are kept.
    void SetFinderInfo(std::string_view info);
    std::string FileType() const;    // bytes 0-3 of the Finder info
    std::string FileCreator() const; // bytes 4-7
    uint16_t FinderFlags() const;    // big-endian at byte 8
    void SetFinderFlags(uint16_t flags);

    std::optional<int64_t> CreationUnixTime() const;
    void SetCreationUnixTime(int64_t seconds);

    uint64_t ResourceForkLength() const;
    // The fork's bytes; "" when there is none (or when they were left in the file).
    std::string ResourceFork() const;
    // An empty fork removes the entry.
    void SetResourceFork(std::string fork);

private:
    // The first entry with id after the later ones went, as Set replaces; nullptr for none.
    Entry* FirstOnly(uint32_t id);
    bool LeftBytes() const;
    // UnsupportedOperationException when bytes were left in no file that is kept.
    void CheckWritable() const;

    std::vector<Entry> mEntries;
    // The file that the bytes left in it are copied from.
    std::shared_ptr<const FileDescriptor> mSource;
};
