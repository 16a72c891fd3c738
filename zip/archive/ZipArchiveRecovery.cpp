#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr size_t kScanChunk = 0x40000;
constexpr size_t kFirstPiece = 0x1000;
// A candidate needs its signature, its 12 bytes and the 4 bytes that follow: a chunk that
// ends without an accepted descriptor is read again from this many bytes before its end.
constexpr size_t kScanOverlap = 20;
constexpr uint64_t kSegment = uint64_t{1} << 32;
// The places the local-header search of an archive above 4 GiB may try beyond the two
// where a header of a sound archive is, and how often it reports to the monitor.
constexpr uint64_t kSearchProbes = 65536;
constexpr uint64_t kProbesPerReport = 4096;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::string_view kDescriptorSignature("PK\x07\x08", 4);

uint32_t Le32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

// Where the data of a member the recovery walk found starts in the file, all 64 bits of it
// (its record keeps only the low 32 bits of the header's offset).
uint64_t WalkedDataStart(const ZipEntry& entry) {
    const MemoryBlock& record = entry.z_Header();
    return entry.localHeaderOffset() + Local::kSize + record.UInt16Value(Central::kNameLengthOffset) +
           record.UInt16Value(Central::kExtraLengthOffset);
}

// Where the search of one piece of a member's data came to: the descriptor it accepted, or
// the first candidate the piece ends too soon to decide on.
struct PieceScan {
    size_t accepted = std::string::npos;
    size_t undecided = std::string::npos;
};

// Looks for a data descriptor in chunk from from on. A candidate counts when it ends the
// archive or the next local or central header signature follows it; whole says that no
// more bytes will come to decide a candidate the chunk cuts short.
PieceScan ScanPiece(const std::string& chunk, size_t from, bool whole, uint64_t chunkStart, uint64_t length) {
    PieceScan scan;
    for (size_t hit = chunk.find(kDescriptorSignature, from); hit != std::string::npos;
         hit = chunk.find(kDescriptorSignature, hit + 1)) {
        const size_t behind = chunk.size() - hit - kDescriptorSignature.size();
        const bool endsArchive = behind >= 12 && chunkStart + hit + ZipConfig::kDataDescriptorSize == length;
        if (!endsArchive && behind < 16) {
            if (!whole) {
                scan.undecided = hit;
                return scan;
            }
            continue; // whole in the next chunk, or too short to be one
        }
        if (!endsArchive) {
            const uint32_t next = Le32(chunk, hit + ZipConfig::kDataDescriptorSize);
            if (next != Local::kSignature && next != Central::kSignature) {
                continue;
            }
        }
        scan.accepted = hit;
        return scan;
    }
    return scan;
}

// One chunk of a member's data from chunkStart, and the descriptor accepted in it (npos for
// none): read up to kScanChunk bytes, or the end of the stream, until one is accepted.
struct ScannedChunk {
    std::string bytes;
    size_t accepted = std::string::npos;
};

ScannedChunk ScanChunk(BinaryStream& stream, uint64_t chunkStart, uint64_t length) {
    // Each chunk is read a piece at a time: most members end within their first few
    // KiB, and reading a whole chunk for each would cost a quarter of a MiB a member.
    stream.SetPosition(chunkStart);
    ScannedChunk result{stream.Read(static_cast<int64_t>(kFirstPiece))};
    std::string& chunk = result.bytes;
    bool whole = chunk.size() < kFirstPiece || chunkStart + chunk.size() >= length;
    size_t from = 0;
    for (;;) {
        const PieceScan scan = ScanPiece(chunk, from, whole, chunkStart, length);
        result.accepted = scan.accepted;
        if (scan.accepted != std::string::npos || whole) {
            return result;
        }
        // A signature may straddle the end of the piece.
        from = scan.undecided != std::string::npos ? scan.undecided
                                                   : chunk.size() - std::min<size_t>(chunk.size(), 3);
        const std::string more = stream.Read(static_cast<int64_t>(kScanChunk - chunk.size()));
        const bool shortRead = more.size() < kScanChunk - chunk.size();
        chunk += more;
        whole = shortRead || chunk.size() >= kScanChunk || chunkStart + chunk.size() >= length;
    }
}

} // namespace

bool ZipArchiveBase::z_findEndOfData(BinaryStream& stream, MemoryBlock& record, bool& abort) {
    const uint64_t length = stream.Length();
    const uint64_t dataStart = stream.Position();
    uint64_t chunkStart = dataStart;
    for (;;) {
        const ScannedChunk scanned = ScanChunk(stream, chunkStart, length);
        const std::string& chunk = scanned.bytes;
        if (chunk.size() < ZipConfig::kDataDescriptorSize) {
            break;
        }
        if (scanned.accepted != std::string::npos) {
            const size_t hit = scanned.accepted;
            const uint64_t descriptorPos = chunkStart + hit;
            const uint32_t crc = Le32(chunk, hit + ZipConfig::kDescriptorCrcOffset);
            const uint32_t compressedSize = Le32(chunk, hit + ZipConfig::kDescriptorCompressedSizeOffset);
            const uint32_t uncompressedSize = Le32(chunk, hit + ZipConfig::kDescriptorUncompressedSizeOffset);
            const uint64_t distance = descriptorPos - dataStart;
            MemoryBlock* owner = &record;
            if (distance == compressedSize ||
                z_findPreviousEntry(compressedSize, static_cast<int64_t>(descriptorPos), owner)) {
                owner->SetUInt32Value(Central::kCrcOffset, crc);
                owner->SetUInt32Value(Central::kCompressedSizeOffset, compressedSize);
                owner->SetUInt32Value(Central::kUncompressedSizeOffset, uncompressedSize);
            } else {
                record.SetUInt32Value(Central::kCompressedSizeOffset,
                                      static_cast<uint32_t>(distance & 0xFFFFFFFF));
                record.SetUInt32Value(Central::kUncompressedSizeOffset, kUnknownSize);
            }
            stream.SetPosition(descriptorPos + ZipConfig::kDataDescriptorSize);
            return true;
        }
        const uint64_t chunkEnd = chunkStart + chunk.size();
        if (chunkEnd >= length) {
            break;
        }
        // Always forward, also when a stream hands out less than was asked for.
        chunkStart = std::max(chunkStart + 1, chunkEnd - kScanOverlap);
        if (d->monitor) {
            d->monitor->ZipProgress(nullptr, static_cast<int64_t>(length), static_cast<int64_t>(chunkStart),
                                    abort);
        }
        if (abort) {
            break;
        }
    }
    // No descriptor: the member is taken to run to the end of the archive. Its data cannot
    // start beyond the end, however long its name and extra field claimed to be.
    const uint64_t rest = length > dataStart ? length - dataStart : 0;
    record.SetUInt32Value(Central::kCompressedSizeOffset, static_cast<uint32_t>(rest & 0xFFFFFFFF));
    record.SetUInt32Value(Central::kUncompressedSizeOffset, kUnknownSize);
    stream.SetPosition(length);
    return false;
}

bool ZipArchiveBase::z_findPreviousEntry(int64_t compressedSize, int64_t descriptorPos,
                                         MemoryBlock*& record) {
    const int64_t wanted = descriptorPos - compressedSize;
    if (wanted < 0) {
        return false;
    }
    const auto found = mRecoveredByDataStart.find(static_cast<uint64_t>(wanted));
    if (found == mRecoveredByDataStart.end()) {
        return false;
    }
    const std::vector<int64_t>& indices = found->second;
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const std::shared_ptr<ZipEntry>& entry = d->Entry(*it);
        MemoryBlock& candidate = entry->z_Header();
        if (candidate.UInt32Value(Central::kUncompressedSizeOffset) != kUnknownSize) {
            continue;
        }
        // The members after it lay inside its data.
        z_forgetEntriesAfter(*it);
        record = &candidate;
        return true;
    }
    return false;
}

void ZipArchiveBase::z_forgetEntriesAfter(int64_t count) {
    for (int64_t i = d->EntryCount(); i > count; --i) {
        const std::shared_ptr<ZipEntry>& entry = d->Entry(i);
        const auto slot = mRecoveredByDataStart.find(z_recoveredDataStart(entry->z_Header()));
        if (slot != mRecoveredByDataStart.end()) {
            // Indices go in ascending, so the dropped ones are at the back.
            while (!slot->second.empty() && slot->second.back() > count) {
                slot->second.pop_back();
            }
            if (slot->second.empty()) {
                mRecoveredByDataStart.erase(slot);
            }
        }
    }
    d->TruncateEntries(count);
    // What the walk took for damage inside the data of the member it keeps last was part of
    // that data.
    if (count >= 1) {
        const uint64_t dataStart = WalkedDataStart(*d->Entry(count));
        while (!mRecoveryGaps.empty() && mRecoveryGaps.back().offset >= dataStart) {
            mRecoveryGaps.pop_back();
        }
    }
}

uint64_t ZipArchiveBase::z_findNextHeader(BinaryStream& stream, uint64_t from, bool& abort) {
    const uint64_t length = stream.Length();
    uint64_t chunkStart = from;
    // The next header is mostly near: the reads grow from a small first piece to the
    // chunk size, so a search costs about what it passes over.
    size_t piece = kFirstPiece;
    while (chunkStart < length) {
        stream.SetPosition(chunkStart);
        const std::string chunk = stream.Read(static_cast<int64_t>(piece));
        piece = std::min(piece * 2, kScanChunk);
        if (chunk.empty()) {
            break;
        }
        for (size_t hit = chunk.find("PK"); hit != std::string::npos && hit + 4 <= chunk.size();
             hit = chunk.find("PK", hit + 1)) {
            const uint32_t signature = Le32(chunk, hit);
            if (signature == Local::kSignature || signature == Central::kSignature ||
                signature == ZipConfig::kEndRecordSignature) {
                return chunkStart + hit;
            }
        }
        const uint64_t chunkEnd = chunkStart + chunk.size();
        if (chunkEnd >= length) {
            break;
        }
        // A signature may straddle the end of the chunk; always forward, also when a
        // stream hands out less than was asked for.
        chunkStart = std::max(chunkStart + 1, chunkEnd - 3);
        if (d->monitor) {
            d->monitor->ZipProgress(nullptr, static_cast<int64_t>(length), static_cast<int64_t>(chunkStart),
                                    abort);
        }
        if (abort) {
            break;
        }
    }
    return length;
}

uint64_t ZipArchiveBase::z_skipToNextHeader(BinaryStream& stream, uint64_t offset, bool& abort) {
    const uint64_t length = stream.Length();
    const uint64_t next = z_findNextHeader(stream, offset + 1, abort);
    std::string message =
        std::to_string(next - offset) + " bytes at offset " + std::to_string(offset) + " are no member";
    if (next >= length) {
        message += ", and no member follows them";
    } else {
        stream.SetPosition(next);
        const std::string signature = stream.Read(4);
        message += signature.size() == 4 && Le32(signature, 0) == Local::kSignature
                       ? ": the walk went on at the next local header, at offset "
                       : ": the walk stopped at the central directory they run into, at offset ";
        message += std::to_string(next);
    }
    mRecoveryGaps.push_back({offset, next - offset, std::move(message)});
    return next;
}

void ZipArchiveBase::z_noteGuessedEnds() {
    for (int64_t i = 1; i <= d->EntryCount(); ++i) {
        const ZipEntry& entry = *d->Entry(i);
        const MemoryBlock& record = entry.z_Header();
        if (record.UInt32Value(Central::kUncompressedSizeOffset) != kUnknownSize) {
            continue;
        }
        const uint64_t dataStart = WalkedDataStart(entry);
        const uint32_t span = record.UInt32Value(Central::kCompressedSizeOffset);
        mRecoveryGaps.push_back({dataStart, span,
                                 "\"" + entry.RawPath() + "\": no data descriptor fits its data at offset " +
                                     std::to_string(dataStart) + ", so where it ends is not known (" +
                                     std::to_string(span) +
                                     " bytes up to the next member or the end of the archive)"});
    }
    std::stable_sort(mRecoveryGaps.begin(), mRecoveryGaps.end(),
                     [](const RecoveryGap& a, const RecoveryGap& b) { return a.offset < b.offset; });
}

bool ZipArchiveBase::z_locateLocalHeaders(bool& abort) {
    BinaryStream& stream = *d->zipStream;
    const auto total = static_cast<int64_t>(stream.Length());
    uint64_t previousEnd = 0;
    // A sound archive's headers follow one another: each is in the segment where the
    // previous member ended or in the next one. Looking further, from the first segment
    // on, is for entries out of order, and a hostile directory of 65,535 records above a
    // large file would make that search read for hours: it has a budget for the archive.
    uint64_t searchBudget = kSearchProbes;
    uint64_t probes = 0;
    for (int64_t i = 1; i <= d->EntryCount(); ++i) {
        const std::shared_ptr<ZipEntry>& entry = d->Entry(i);
        if (!entry) {
            continue;
        }
        const MemoryBlock& record = entry->z_Header();
        const uint16_t nameLength = record.UInt16Value(Central::kNameLengthOffset);
        const std::string& name = entry->z_origEncodedName().Bytes();
        auto isHeader = [&](uint64_t candidate) {
            if (++probes % kProbesPerReport == 0 && d->monitor) {
                d->monitor->ZipProgress(nullptr, total, std::min(static_cast<int64_t>(candidate), total),
                                        abort);
            }
            stream.SetPosition(candidate);
            std::string fixed = stream.Read(static_cast<int64_t>(Local::kSize));
            fixed.resize(Local::kSize, '\0'); // missing bytes count as zero
            Local header;
            header.SetStringValue(true, fixed);
            return header.signature == Local::kSignature &&
                   header.compressionMethod == record.UInt16Value(Central::kCompressionMethodOffset) &&
                   header.lastModDate == record.UInt16Value(Central::kLastModDateOffset) &&
                   header.lastModTime == record.UInt16Value(Central::kLastModTimeOffset) &&
                   header.nameLength == nameLength && stream.Read(nameLength) == name;
        };
        const uint64_t stored = entry->localHeaderOffset();
        const uint64_t inPreviousSegment = stored + (previousEnd & ~uint64_t{0xFFFFFFFF});
        uint64_t located = inPreviousSegment;
        if (!isHeader(located)) {
            located = inPreviousSegment + kSegment;
            const bool inNext = static_cast<int64_t>(located) <= static_cast<int64_t>(startOfDirInArchive) &&
                                isHeader(located);
            for (uint64_t k = 0; !inNext; ++k) {
                located = stored + k * kSegment;
                if (static_cast<int64_t>(located) > static_cast<int64_t>(startOfDirInArchive) || abort ||
                    searchBudget == 0) {
                    return false;
                }
                --searchBudget;
                if (isHeader(located)) {
                    break;
                }
            }
        }
        if (abort) {
            return false;
        }
        if (located > 0xFFFFFFFF) {
            entry->SetLocalHeaderOffset(located);
        }
        previousEnd = located + Local::kSize + nameLength + record.UInt16Value(Central::kExtraLengthOffset) +
                      record.UInt32Value(Central::kCompressedSizeOffset);
    }
    return true;
}
