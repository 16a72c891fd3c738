#include "platform/Exceptions.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

// Nothing read from an archive decides an allocation: names, extra fields and comments are
// at most 65,535 bytes by their 16-bit lengths, and everything else is read in chunks of a
// fixed size, so a record that claims more than the file holds only comes up short.

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr std::string_view kMsgNoZip = "File does not appear to be a Zip file ('PK' header missing)";
constexpr std::string_view kMsgNoDirectory = "Central Directory not found; probably a damaged Zip file";
constexpr std::string_view kMsgMultiSegment =
    "This is part of a multi-segment archive, which is not supported by the ZipArchive class";
constexpr std::string_view kMsgZip64 = "Can't read zip64 format.";
constexpr std::string_view kMsgDirectoryTooSmall = "Central Directory is corrupted.";
constexpr std::string_view kMsgNoMemory =
    "There is not enough memory available to read the archive directory";
constexpr std::string_view kMsgCorrupted = "Central Directory is corrupted";
constexpr std::string_view kMsgNewerFormat = "Archive was written in a newer format than what this software "
                                             "supports (it supports up to v2.0 archives)";
constexpr std::string_view kMsgAbove4GB =
    "Archive is > 4 GB in size and not all entries can be located. Try recovery mode.";

constexpr uint8_t kMaxVersionNeeded = 20;
constexpr uint32_t kNoZip64Offset = 0xFFFFFFFF;
// A local header's size that says "in the ZIP64 extra field".
constexpr uint32_t kZip64Size = 0xFFFFFFFF;
// The uncompressed size of a member whose end the recovery walk had to guess.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr size_t kReadChunk = size_t{256} * 1024;

uint16_t Le16(std::string_view bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 (static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8));
}

uint32_t Le32(std::string_view bytes, size_t offset) {
    return static_cast<uint32_t>(Le16(bytes, offset)) |
           (static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16);
}

// Sequential reads through a window of the stream filled a chunk at a time: a directory of
// tens of thousands of records costs a few reads of the file, not four per record. Reads
// past the end of the file come back short.
class ChunkedReader {
public:
    ChunkedReader(BinaryStream& stream, uint64_t position) : mStream(stream), mPosition(position) {}

    uint64_t Position() const { return mPosition; }

    std::string_view Take(size_t count) {
        const uint64_t windowEnd = mWindowStart + mWindow.size();
        if (mPosition < mWindowStart || mPosition + count > windowEnd) {
            Refill(count);
        }
        const size_t offset = static_cast<size_t>(mPosition - mWindowStart);
        const size_t available = mWindow.size() > offset ? mWindow.size() - offset : 0;
        const size_t taken = std::min(count, available);
        mPosition += taken;
        return std::string_view(mWindow).substr(offset, taken);
    }

private:
    void Refill(size_t atLeast) {
        mStream.SetPosition(mPosition);
        mWindow = mStream.Read(static_cast<int64_t>(std::max(atLeast, kReadChunk)));
        mWindowStart = mPosition;
    }

    BinaryStream& mStream;
    uint64_t mPosition;
    std::string mWindow;
    uint64_t mWindowStart = 0;
};

// A record block from the bytes read; bytes missing at the end of the file read as zero,
// so a record read past the end fails its signature test.
MemoryBlock RecordBlock(std::string_view bytes, size_t size) {
    MemoryBlock block(size);
    block.SetLittleEndian(true);
    block.SetStringValue(0, bytes.substr(0, std::min(bytes.size(), size)));
    return block;
}

// What a change of the archive leaves when it is killed while it writes the copy of its new
// directory past the end (ZipArchiveDirectory.cpp): the old archive, whole, then zeros
// where a longer directory was to go, then the start of the copy, central records of
// which the last one, or the copy's end record, is cut short. With more than the end
// record search's reach of that tail, the old end record is out of its sight. These
// finders tell that tail from any other, so that nothing else is taken for an archive.
class CutCopyFinder {
public:
    CutCopyFinder(BinaryStream& stream, uint64_t length) : mStream(stream), mLength(length) {}

    // The old end record's position: the last one whose directory ends right before it
    // and after which the file holds nothing but such a tail; nullopt when there is none.
    std::optional<uint64_t> Find() {
        // Going back through the tail, a signature of a record comes at least every
        // record's greatest length (a name, an extra field and a comment of 65,535 bytes
        // each), zeros aside: a longer stretch without one is no directory copy. This
        // keeps the search short in a file that is damaged some other way.
        constexpr uint64_t kLongestGap = Central::kSize + 3 * uint64_t{ZipConfig::kMaxFieldLength};
        uint64_t sinceSignature = 0;
        uint64_t chunkEnd = mLength;
        std::string later; // the first bytes of the chunk after this one
        while (chunkEnd > 0) {
            const uint64_t chunkStart = chunkEnd > kReadChunk ? chunkEnd - kReadChunk : 0;
            mStream.SetPosition(chunkStart);
            std::string bytes = mStream.Read(static_cast<int64_t>(chunkEnd - chunkStart));
            const size_t own = bytes.size();
            bytes += later;
            for (size_t i = own; i-- > 0;) {
                const uint32_t signature = bytes.size() - i >= 4 ? Le32(bytes, i) : 0;
                if (signature == ZipConfig::kEndRecordSignature && IsOldEndRecord(chunkStart + i)) {
                    return chunkStart + i;
                }
                if (signature == ZipConfig::kEndRecordSignature || signature == Central::kSignature) {
                    sinceSignature = 0;
                } else if (bytes[i] != 0 && ++sinceSignature > kLongestGap) {
                    return std::nullopt;
                }
            }
            later = bytes.substr(0, std::min<size_t>(3, own));
            chunkEnd = chunkStart;
        }
        return std::nullopt;
    }

private:
    bool IsOldEndRecord(uint64_t position) {
        mStream.SetPosition(position);
        const std::string end = mStream.Read(static_cast<int64_t>(ZipConfig::kEndRecordSize));
        if (end.size() < ZipConfig::kEndRecordSize || Le16(end, ZipConfig::kEndDiskNumberOffset) != 0 ||
            Le16(end, ZipConfig::kEndCentralDirectoryDiskOffset) != 0 ||
            Le16(end, ZipConfig::kEndEntriesOnDiskOffset) != Le16(end, ZipConfig::kEndTotalEntriesOffset)) {
            return false;
        }
        // The directory the record describes ends where the record starts, as in every
        // archive the engine writes: a record inside a member (an archive stored in this
        // one) gives offsets that do not fit its place.
        const uint32_t size = Le32(end, ZipConfig::kEndCentralDirectorySizeOffset);
        const uint32_t offset = Le32(end, ZipConfig::kEndCentralDirectoryOffsetOffset);
        if (size > position || ((position - size) & 0xFFFFFFFF) != offset) {
            return false;
        }
        uint64_t at = position + ZipConfig::kEndRecordSize + Le16(end, ZipConfig::kEndCommentLengthOffset);
        if (at >= mLength) {
            return false;
        }
        // Zeros, if any, then the copy.
        while (at < mLength) {
            mStream.SetPosition(at);
            const std::string bytes =
                mStream.Read(static_cast<int64_t>(std::min<uint64_t>(kReadChunk, mLength - at)));
            const size_t first = bytes.find_first_not_of('\0');
            if (first != std::string::npos) {
                at += first;
                break;
            }
            at += bytes.size();
        }
        return at >= mLength || RecordsRunToTheEnd(at);
    }

    // Whether central records follow one another from position to the end of the file,
    // where the last one, or an end record after them, is cut short. Each record start is
    // judged once, however many end records lead to it.
    bool RecordsRunToTheEnd(uint64_t position) {
        std::vector<uint64_t> path;
        bool verdict = false;
        for (;;) {
            const auto known = mVerdicts.find(position);
            if (known != mVerdicts.end()) {
                verdict = known->second;
                break;
            }
            path.push_back(position);
            mStream.SetPosition(position);
            const std::string record = mStream.Read(static_cast<int64_t>(Central::kSize));
            const std::string_view centralSignature("PK\x01\x02", 4);
            const std::string_view endSignature("PK\x05\x06", 4);
            const std::string_view head =
                std::string_view(record).substr(0, std::min<size_t>(record.size(), 4));
            if (head.size() < 4) {
                verdict = centralSignature.starts_with(head) || endSignature.starts_with(head);
                break;
            }
            if (head == endSignature) {
                verdict = record.size() < ZipConfig::kEndRecordSize;
                break;
            }
            if (head != centralSignature) {
                break;
            }
            if (record.size() < Central::kSize) {
                verdict = true;
                break;
            }
            const uint64_t next = position + Central::kSize + Le16(record, Central::kNameLengthOffset) +
                                  Le16(record, Central::kExtraLengthOffset) +
                                  Le16(record, Central::kCommentLengthOffset);
            if (next >= mLength) {
                verdict = true;
                break;
            }
            position = next;
        }
        for (const uint64_t at : path) {
            mVerdicts[at] = verdict;
        }
        return verdict;
    }

    BinaryStream& mStream;
    uint64_t mLength;
    std::unordered_map<uint64_t, bool> mVerdicts;
};

// Sizes known in advance and a descriptor all the same (stored members of some streaming
// writers): its CRC is the member's, and the next header follows it. The descriptor's
// length when one that fits the member stands at position (record then takes its CRC and
// uncompressed size), else 0.
uint64_t DescriptorAfter(BinaryStream& stream, uint64_t position, uint32_t compressedSize,
                         MemoryBlock& record) {
    stream.SetPosition(position);
    const std::string descriptor = stream.Read(static_cast<int64_t>(ZipConfig::kDataDescriptorSize));
    if (descriptor.size() != ZipConfig::kDataDescriptorSize ||
        Le32(descriptor, 0) != ZipConfig::kDataDescriptorSignature ||
        Le32(descriptor, ZipConfig::kDescriptorCompressedSizeOffset) != compressedSize) {
        return 0;
    }
    record.SetUInt32Value(Central::kCrcOffset, Le32(descriptor, ZipConfig::kDescriptorCrcOffset));
    record.SetUInt32Value(Central::kUncompressedSizeOffset,
                          Le32(descriptor, ZipConfig::kDescriptorUncompressedSizeOffset));
    return ZipConfig::kDataDescriptorSize;
}

// A data descriptor without its signature (CRC, compressed and uncompressed size) that
// ends at end and whose compressed size is the distance from dataStart to it: the member's
// own, whose values record then takes. Nothing changes when there is none.
void BareDescriptorBefore(BinaryStream& stream, uint64_t dataStart, uint64_t end, MemoryBlock& record) {
    constexpr uint64_t kBareSize = ZipConfig::kDataDescriptorSize - 4;
    if (end - dataStart < kBareSize) {
        return;
    }
    stream.SetPosition(end - kBareSize);
    const std::string bare = stream.Read(static_cast<int64_t>(kBareSize));
    if (bare.size() != kBareSize || Le32(bare, 4) != end - kBareSize - dataStart) {
        return;
    }
    record.SetUInt32Value(Central::kCrcOffset, Le32(bare, 0));
    record.SetUInt32Value(Central::kCompressedSizeOffset, Le32(bare, 4));
    record.SetUInt32Value(Central::kUncompressedSizeOffset, Le32(bare, 8));
}

} // namespace

ZipConfig::LongFileHeader
ZipArchiveBase::z_convertShortToLongHeader(const ZipConfig::ShortFileHeader& header) {
    ZipConfig::LongFileHeader record;
    // The signature stays the local one; the caller tests it.
    record.signature = header.signature;
    record.versionNeeded = header.versionNeeded;
    record.flags = header.flags;
    record.compressionMethod = header.compressionMethod;
    record.lastModTime = header.lastModTime;
    record.lastModDate = header.lastModDate;
    record.crc = header.crc;
    record.compressedSize = header.compressedSize;
    record.uncompressedSize = header.uncompressedSize;
    record.nameLength = header.nameLength;
    record.extraLength = header.extraLength;
    return record;
}

void ZipArchiveBase::z_readDirectory(bool recover, bool pairAppleDouble, bool& abort) {
    BinaryStream& stream = *d->zipStream;
    stream.SetPosition(0);
    const uint32_t signature = stream.ReadUInt32();
    if (signature != Local::kSignature && signature != ZipConfig::kEndRecordSignature) {
        errmsg = kMsgNoZip;
        return;
    }
    if (recover) {
        z_recoverLocalHeaders(abort);
        if (!errmsg.empty()) {
            return;
        }
    } else {
        z_readCentralDirectory(abort);
        if (!errmsg.empty()) {
            return;
        }
    }

    // Pairing goes by the entries that are in the list now: a recovery walk may have
    // dropped members it first took for headers, and those must not adopt a companion.
    // Keys are the stored bytes, compared exactly: a case-blind match could hand a
    // companion to another file.
    if (pairAppleDouble && !(z_keepCompanionsListed && !centralDirCorrupted)) {
        ZipNameIndex index;
        index.reserve(static_cast<size_t>(d->EntryCount()));
        for (int64_t i = 1; i <= d->EntryCount(); ++i) {
            const std::shared_ptr<ZipEntry>& entry = d->Entry(i);
            index[ZipArchiveData::NameIndexKey(entry->z_origEncodedName().Bytes())] = entry;
        }
        d->mergeDittoEntries(index);
    }
    entriesRead = true;
}

// What the end record says of the central directory.
struct ZipArchiveBase::DirectoryExtent {
    uint32_t size = 0;
    uint16_t records = 0;
};

std::optional<ZipArchiveBase::DirectoryExtent> ZipArchiveBase::z_readEndRecord() {
    BinaryStream& stream = *d->zipStream;
    const uint64_t length = stream.Length();

    // The end record: the signature nearest the end within the last 65,582 bytes.
    const uint64_t tailStart =
        length > ZipConfig::kEndRecordSearchSpan ? length - ZipConfig::kEndRecordSearchSpan : 0;
    stream.SetPosition(tailStart);
    std::string tail = stream.Read(static_cast<int64_t>(length - tailStart));
    std::optional<size_t> found = ZipConfig::FindEndRecord(tail);
    uint64_t endPosition = tailStart + found.value_or(0);
    if (!found) {
        const std::optional<uint64_t> old = CutCopyFinder(stream, length).Find();
        if (!old) {
            errmsg = kMsgNoDirectory;
            centralDirCorrupted = true;
            return std::nullopt;
        }
        // The archive as it was before the change that was cut short; its next change
        // writes over the tail and cuts it.
        endPosition = *old;
        stream.SetPosition(endPosition);
        tail = stream.Read(static_cast<int64_t>(ZipConfig::kEndRecordSize + ZipConfig::kMaxFieldLength));
        found = 0;
    }
    const std::string_view end = std::string_view(tail).substr(*found);
    const uint16_t commentLength = Le16(end, ZipConfig::kEndCommentLengthOffset);
    comment_ = std::string(end.substr(ZipConfig::kEndRecordSize, commentLength));

    const uint16_t thisDisk = Le16(end, ZipConfig::kEndDiskNumberOffset);
    const uint16_t directoryDisk = Le16(end, ZipConfig::kEndCentralDirectoryDiskOffset);
    const uint16_t recordsHere = Le16(end, ZipConfig::kEndEntriesOnDiskOffset);
    const uint16_t recordsTotal = Le16(end, ZipConfig::kEndTotalEntriesOffset);
    if (thisDisk != 0 || directoryDisk != 0 || recordsHere != recordsTotal) {
        errmsg = kMsgMultiSegment;
        return std::nullopt;
    }
    const uint32_t directorySize = Le32(end, ZipConfig::kEndCentralDirectorySizeOffset);
    const uint32_t directoryOffset = Le32(end, ZipConfig::kEndCentralDirectoryOffsetOffset);
    if (directoryOffset == kNoZip64Offset) {
        errmsg = kMsgZip64;
        centralDirCorrupted = true;
        return std::nullopt;
    }

    // The directory ends where the end record starts. Above 4 GiB the stored offset is only
    // the low 32 bits of its start; the high bits are those of that end less the size. A
    // directory larger than everything in front of the end record has no start at all.
    const bool startExists = directorySize <= endPosition;
    if (startExists) {
        const uint64_t byEnd = endPosition - directorySize;
        startOfDirInArchive = (byEnd & ~uint64_t{0xFFFFFFFF}) | directoryOffset;
    }
    if (uint64_t{directorySize} < uint64_t{Central::kSize} * recordsHere) {
        errmsg = kMsgDirectoryTooSmall;
        centralDirCorrupted = true;
        return std::nullopt;
    }
    if (!startExists) {
        errmsg = kMsgCorrupted;
        centralDirCorrupted = true;
        return std::nullopt;
    }
    return DirectoryExtent{directorySize, recordsHere};
}

bool ZipArchiveBase::z_readCentralRecords(const DirectoryExtent& extent) {
    // The size of the directory decides no allocation here: records are read a chunk at a
    // time and each entry costs what its record holds, so a directory is judged by its
    // bytes, the same on every machine. Only a real shortage of memory gives the message.
    try {
        ChunkedReader reader(*d->zipStream, startOfDirInArchive);
        const uint64_t directoryEnd = startOfDirInArchive + extent.size;
        int64_t remaining = extent.records;
        do {
            MemoryBlock record = RecordBlock(reader.Take(Central::kSize), Central::kSize);
            if (record.UInt32Value(Central::kSignatureOffset) != Central::kSignature) {
                errmsg = kMsgCorrupted;
                centralDirCorrupted = true;
                return false;
            }
            // The version is the low byte; some writers put their host system in the high one.
            if (record.UInt8Value(Central::kVersionNeededOffset) > kMaxVersionNeeded) {
                errmsg = kMsgNewerFormat;
                return false;
            }
            const std::string name(reader.Take(record.UInt16Value(Central::kNameLengthOffset)));
            const std::string_view extraBytes = reader.Take(record.UInt16Value(Central::kExtraLengthOffset));
            std::shared_ptr<ZipExtraField> extra =
                extraBytes.empty() ? mNoExtraField : MakeZipExtraField(extraBytes);
            extra->Lock();
            const std::string comment(reader.Take(record.UInt16Value(Central::kCommentLengthOffset)));
            d->AppendEntry(std::make_shared<ZipEntry>(d, std::move(record), name, std::move(extra), comment,
                                                      false, ZipEntryBase::kOffsetFromRecord));
            if (remaining == 0) {
                // More records than the end record announced.
                centralDirCorrupted = true;
            } else {
                --remaining;
            }
        } while (reader.Position() < directoryEnd);
    } catch (const std::bad_alloc&) {
        errmsg = kMsgNoMemory;
        return false;
    }
    return true;
}

void ZipArchiveBase::z_readCentralDirectory(bool& abort) {
    const std::optional<DirectoryExtent> extent = z_readEndRecord();
    if (!extent) {
        return;
    }
    // An archive without entries has no records to read.
    if ((extent->records == 0 && extent->size == 0) || !z_readCentralRecords(*extent)) {
        return;
    }
    if (startOfDirInArchive > 0xFFFFFFFF && !z_locateLocalHeaders(abort)) {
        errmsg = kMsgAbove4GB;
    }
}

uint64_t ZipArchiveBase::z_recoveredDataStart(const MemoryBlock& record) {
    return uint64_t{record.UInt32Value(Central::kLocalHeaderOffsetOffset)} + Local::kSize +
           record.UInt16Value(Central::kNameLengthOffset) + record.UInt16Value(Central::kExtraLengthOffset) +
           record.UInt16Value(Central::kCommentLengthOffset);
}

void ZipArchiveBase::z_recoverLocalHeaders(bool& abort) {
    BinaryStream& stream = *d->zipStream;
    centralDirCorrupted = true;
    d->TruncateEntries(0);
    mRecoveredByDataStart.clear();
    mRecoveryGaps.clear();
    const uint64_t length = stream.Length();
    const auto total = static_cast<int64_t>(length);
    if (d->monitor) {
        d->monitor->ZipProgress(nullptr, total, 0, abort);
    }
    uint64_t position = 0;
    bool atDirectory = false;
    // Where a scan for a data descriptor found none before the end of the file.
    uint64_t noDescriptorFrom = std::numeric_limits<uint64_t>::max();
    // The walk ends where the directory starts or the file does; anything else in its way
    // is damage, which it records and searches past. A monitor that asks to stop ends the
    // walk between members; Open then fails.
    while (position + Local::kSize < length && !abort) {
        const uint64_t offset = position;
        stream.SetPosition(offset);
        const std::string fixed = stream.Read(static_cast<int64_t>(Local::kSize));
        if (fixed.size() < Local::kSize) {
            break;
        }
        Local header;
        header.SetStringValue(true, fixed);
        if (header.signature == Central::kSignature || header.signature == ZipConfig::kEndRecordSignature) {
            atDirectory = true;
            break;
        }
        if (header.signature != Local::kSignature) {
            position = z_skipToNextHeader(stream, offset, abort);
            continue;
        }
        // A ZIP64 header keeps its sizes elsewhere (an extra field, a 24-byte descriptor):
        // taken as they stand, they would send the walk 4 GiB on, past every member after
        // it. Refused as the directory's read refuses ZIP64.
        if (header.compressedSize == kZip64Size || header.uncompressedSize == kZip64Size) {
            errmsg = kMsgZip64;
            break;
        }
        const uint64_t dataStart = offset + Local::kSize + header.nameLength + header.extraLength;
        // A name or extra field cut off would name the member wrongly.
        if (dataStart > length) {
            break;
        }
        MemoryBlock record = z_convertShortToLongHeader(header).AsRecord();
        const std::string name = stream.Read(header.nameLength);
        const std::string extraBytes = stream.Read(header.extraLength);
        std::shared_ptr<ZipExtraField> extra =
            extraBytes.empty() ? mNoExtraField : MakeZipExtraField(extraBytes);
        extra->Lock();
        // The entry takes the whole 64-bit offset; the record keeps its low 32 bits.
        auto entry = std::make_shared<ZipEntry>(d, std::move(record), name, std::move(extra), std::string(),
                                                true, offset);
        const int64_t index = d->AppendEntry(entry);
        MemoryBlock& block = entry->z_Header();
        mRecoveredByDataStart[z_recoveredDataStart(block)].push_back(index);

        if (header.compressedSize == 0 && (header.flags & ZipConfig::kFlagDataDescriptor) != 0) {
            bool found = false;
            if (dataStart < noDescriptorFrom) {
                stream.SetPosition(dataStart);
                found = z_findEndOfData(stream, block, abort);
                if (!found && !abort) {
                    noDescriptorFrom = dataStart;
                }
            } else {
                // The scan from an earlier member found no descriptor up to the end, so
                // none follows this one either: scanning again for each member after it
                // would read the rest of the file once per member.
                block.SetUInt32Value(Central::kUncompressedSizeOffset, kUnknownSize);
            }
            if (found) {
                position = stream.Position();
            } else if (abort) {
                break;
            } else {
                // No descriptor with a signature follows it: its data is taken to run up to
                // the next header there is, where the walk goes on, unless a descriptor
                // without one (some writers leave it out) ends there and fits it.
                position = z_findNextHeader(stream, dataStart, abort);
                block.SetUInt32Value(Central::kCompressedSizeOffset,
                                     static_cast<uint32_t>((position - dataStart) & 0xFFFFFFFF));
                BareDescriptorBefore(stream, dataStart, position, block);
            }
        } else {
            position = dataStart + header.compressedSize;
            if (position > length) {
                mRecoveryGaps.push_back(
                    {dataStart, length - dataStart,
                     "\"" + entry->RawPath() + "\": its data at offset " + std::to_string(dataStart) +
                         " is cut off by the end of the archive (" + std::to_string(length - dataStart) +
                         " of its " + std::to_string(header.compressedSize) + " bytes are there)"});
            }
            if ((header.flags & ZipConfig::kFlagDataDescriptor) != 0) {
                position += DescriptorAfter(stream, position, header.compressedSize, block);
            }
        }
        if (d->monitor) {
            d->monitor->ZipProgress(nullptr, total, static_cast<int64_t>(std::min(position, length)), abort);
        }
    }
    // What is left is too short for a local header, or the header cut off: the start of a
    // directory cut short, or damage.
    if (!atDirectory && !abort && errmsg.empty() && position < length) {
        stream.SetPosition(position);
        const std::string rest = stream.Read(static_cast<int64_t>(Local::kSize));
        const std::string_view head = std::string_view(rest).substr(0, std::min<size_t>(rest.size(), 4));
        const auto starts = [head](std::string_view signature) { return signature.starts_with(head); };
        if (!starts(std::string_view("PK\x01\x02", 4)) && !starts(std::string_view("PK\x05\x06", 4))) {
            mRecoveryGaps.push_back({position, length - position,
                                     starts(std::string_view("PK\x03\x04", 4))
                                         ? std::string("The local header at offset ")
                                               .append(std::to_string(position))
                                               .append(" is cut off by the end of the archive")
                                         : std::to_string(length - position) + " bytes at offset " +
                                               std::to_string(position) +
                                               " are no member and too few to be one"});
        }
    }
    z_noteGuessedEnds();
    mRecoveredByDataStart.clear();
}
