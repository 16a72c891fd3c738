#include "platform/Exceptions.h"
#include "streams/SeqDataOutputStream.h"
#include "streams/ZLibInflator.h"
#include "streams/ZipBinaryStreamReader.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipEntryMacSupport.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>
#include <new>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr uint32_t kSizeMarker = 0xFFFFFFFF;
constexpr size_t kMacBinaryProbe = 128;
constexpr uint64_t kAppleDoubleProbe = 256;
constexpr uint32_t kAppleDoubleMinimum = 26;
constexpr std::string_view kMsgEndNotKnown =
    "Where the entry ends is not known: no data descriptor confirms its data (damaged archive)";

uint32_t Le(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

} // namespace

void ZipEntryBase::z_setError(int64_t code) {
    if (code == -1) {
        errmsg = "Incomplete";
    } else if (code == -3) {
        errmsg = "Damaged";
    } else {
        errmsg = "Deflation error: " + std::to_string(code);
    }
}

struct ZipEntryBase::Unzip {
    // A Mac stream once its header is decoded: the data fork, padding up to the resource fork,
    // the resource fork, and whatever follows, which is dropped.
    struct Forks {
        bool split = false; // a header was decoded: the bytes are read fork by fork
        uint64_t dataLeft = 0;
        int64_t forkOffset = 0; // where the resource fork starts, counted from the stream's first byte
        uint64_t resourceLeft = 0;
        bool resourceStarted = false;
        std::string heldOver; // resource-fork bytes that arrived with an AppleDouble header
    };

    SeqDataOutputStream* dataOut = nullptr;
    SeqDataOutputStream* rsrcOut = nullptr;
    UnzipOptions options;
    std::optional<MemoryBlock>& macHeader;
    bool recoveryMode = false;

    // The local header, with the CRC and the sizes in use.
    std::shared_ptr<BinaryStream> stream{};
    uint64_t start = 0;     // the local header
    uint64_t dataStart = 0; // its first data byte
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;

    // The Mac mode: this entry is an AppleDouble companion, or may begin with a MacBinary header.
    bool appleDoubleMode = false;
    bool macBinaryTest = false;

    // The source: the archive stream itself, or an inflater over a reader of it.
    bool sizeAndCrcKnown = true; // a recovery walk may not have learnt them
    std::shared_ptr<ZipBinaryStreamReader> reader{};
    std::shared_ptr<ZLibInflator> inflater{};
    bool checkStoredCrc = false;
    uint32_t storedCrc = 0;

    // The copy loop.
    SeqDataOutputStream* sink = nullptr; // null: the bytes are read and dropped
    std::shared_ptr<ZipProgressNotifier> monitor{};
    uint64_t chunk = 0;
    uint64_t remaining = 0;
    uint64_t totalRead = 0;
    uint64_t adjustment = 0; // bytes of a Mac header just consumed: the next read is that much shorter
    Forks forks{};
    bool readError = false;
    bool writeError = false;
    bool abort = false;
    // The read failed for something other than the archive's bytes: the archive is closed,
    // or a destination does not open.
    bool notTheData = false;
    // The sink whose Write or Close failed, for the system's reason.
    SeqDataOutputStream* failedSink = nullptr;
};

bool ZipEntryBase::z_unzip(SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut,
                           const UnzipOptions& options, std::optional<MemoryBlock>& macHeader,
                           bool& aborted) {
    Unzip unzip{.dataOut = dataOut, .rsrcOut = rsrcOut, .options = options, .macHeader = macHeader};
    unzip.recoveryMode = Data()->recover;
    aborted = false;
    unzip.macBinaryTest = options.macMeta;
    macHeader.reset();
    const bool ok = z_unzipSteps(unzip, aborted);
    if (!ok && !aborted && !unzip.writeError && !unzip.notTheData) {
        ownFailure = true;
    }
    return ok;
}

bool ZipEntryBase::z_unzipSteps(Unzip& unzip, bool& aborted) {
    SeqDataOutputStream* const dataOut = unzip.dataOut;
    SeqDataOutputStream* const rsrcOut = unzip.rsrcOut;
    if (!z_readLocalHeader(unzip)) {
        return false;
    }
    if (const std::optional<bool> result = z_chooseMacMode(unzip)) {
        return *result;
    }
    if (const std::optional<bool> result = z_checkLocalHeader(unzip)) {
        return *result;
    }
    if (!z_chooseSource(unzip) || !z_openDataSink(unzip)) {
        return false;
    }

    unzip.monitor = Data()->monitor;
    unzip.chunk = static_cast<uint64_t>(std::max<int64_t>(2048, Data()->copyChunkSize));
    unzip.remaining = unzip.uncompressedSize;
    if (!unzip.options.metaOnly) {
        z_reportProgress(unzip, 0);
    }
    Pass pass = Pass::GoOn;
    while (pass == Pass::GoOn && unzip.remaining > 0 && !unzip.abort) {
        pass = z_copyPass(unzip);
    }
    if (pass == Pass::FailNow) {
        return false;
    }
    z_checkStreamEnd(unzip);

    // The last report comes on every road through the loop, failed and aborted ones too: a
    // monitor always sees the entry end.
    if (!unzip.options.metaOnly) {
        z_reportProgress(unzip, unzip.compressedSize);
    }
    // Closed whether opened or not, the data sink again when the resource fork closed it:
    // a sink's Close may be repeated.
    if (rsrcOut != nullptr && !rsrcOut->Close()) {
        z_sinkFailed(unzip, rsrcOut);
    }
    if (dataOut != nullptr && !dataOut->Close()) {
        z_sinkFailed(unzip, dataOut);
    }
    z_readCompanion(unzip);
    return z_unzipResult(unzip, aborted);
}

bool ZipEntryBase::z_readLocalHeader(Unzip& unzip) {
    unzip.stream = Data()->zipStream;
    if (!unzip.stream || !unzip.stream->IsOpen()) {
        unzip.notTheData = true;
        errmsg = "Archive is closed";
        return false;
    }
    unzip.start = localHeaderOffset();
    unzip.stream->SetPosition(unzip.start);
    const std::string fixed = unzip.stream->Read(static_cast<int64_t>(Local::kSize));
    if (fixed.size() < Local::kSize || Le(fixed, 0, 4) != Local::kSignature) {
        errmsg = "Invalid Local File Header signature (archive appears to be severely corrupted)";
        return false;
    }
    unzip.flags = Le(fixed, Local::kFlagsOffset, 2);
    unzip.method = Le(fixed, Local::kCompressionMethodOffset, 2);
    unzip.crc = Le(fixed, Local::kCrcOffset, 4);
    unzip.compressedSize = Le(fixed, Local::kCompressedSizeOffset, 4);
    unzip.uncompressedSize = Le(fixed, Local::kUncompressedSizeOffset, 4);
    const uint32_t nameLength = Le(fixed, Local::kNameLengthOffset, 2);
    const uint32_t extraLength = Le(fixed, Local::kExtraLengthOffset, 2);
    unzip.dataStart = unzip.start + Local::kSize + nameLength + extraLength;
    unzip.stream->SetPosition(unzip.dataStart);
    return true;
}

// Decided on the local header's own size, before that header is compared with the central
// record: a header-only read of an entry too short for a MacBinary header succeeds here
// with no header. An entry whose sizes follow in a data descriptor may have 0 there, and
// is then never probed for one.
std::optional<bool> ZipEntryBase::z_chooseMacMode(Unzip& unzip) const {
    if (thisIsTheAppleDoubleEntry) {
        unzip.appleDoubleMode = true;
        unzip.macBinaryTest = false;
    } else if (unzip.macBinaryTest) {
        if (appleDoubleEntry) {
            // The companion holds the Mac data; the entry's own bytes are plain data.
            unzip.macBinaryTest = false;
        } else if (unzip.uncompressedSize < kMacBinaryProbe) {
            if (unzip.options.metaOnly) {
                return true;
            }
            unzip.macBinaryTest = false;
        }
    }
    return std::nullopt;
}

std::optional<bool> ZipEntryBase::z_checkLocalHeader(Unzip& unzip) {
    // Sizes that follow in a data descriptor are the central record's.
    if ((unzip.flags & ZipConfig::kFlagDataDescriptor) != 0) {
        unzip.crc = header.UInt32Value(Central::kCrcOffset);
        unzip.compressedSize = header.UInt32Value(Central::kCompressedSizeOffset);
        unzip.uncompressedSize = header.UInt32Value(Central::kUncompressedSizeOffset);
        if (unzip.appleDoubleMode && unzip.uncompressedSize < kAppleDoubleMinimum) {
            if (unzip.options.metaOnly) {
                return true;
            }
            errmsg = "The AppleDouble header is too short (<26 bytes)";
            return false;
        }
    }

    // The two records of one member agree, but for the flags of a duplicate central record,
    // which add bit 3 to those of the local header it shares.
    const auto& self = static_cast<const ZipEntry&>(*this);
    if (unzip.method != header.UInt16Value(Central::kCompressionMethodOffset) ||
        unzip.crc != header.UInt32Value(Central::kCrcOffset) ||
        unzip.compressedSize != self.CompressedSize() || unzip.uncompressedSize != self.Size() ||
        (unzip.flags != header.UInt16Value(Central::kFlagsOffset) &&
         !Data()->isFakeEntry(header, unzip.flags))) {
        errmsg = "File Headers mismatch";
        return false;
    }

    // A stored member's data is its compressed size: a larger uncompressed size would read
    // on through the members that follow, a smaller one would hand out a member cut short.
    // A recovery read holds its members to this too, but for one whose size the walk could
    // not learn (the size marker), which z_chooseSource judges.
    if (unzip.method == ZipConfig::kMethodStored && unzip.compressedSize != unzip.uncompressedSize &&
        !(unzip.recoveryMode && unzip.uncompressedSize == kSizeMarker) && !unzip.options.raw) {
        errmsg = "Data appears to be corrupted";
        return false;
    }

    // Members that share their bytes with another are damage, or a bomb that hands out one
    // block of data again for every record; only the header probe of a listing reads them.
    if (!unzip.options.metaOnly && !unzip.options.raw && !unzip.options.leadingOnly) {
        switch (Data()->dataSharing(self, unzip.start, unzip.dataStart + unzip.compressedSize, unzip.flags,
                                    unzip.uncompressedSize)) {
        case ZipArchiveData::Sharing::Alone:
            break;
        case ZipArchiveData::Sharing::Overlaps:
            errmsg = "The entry's data overlaps another entry's (damaged archive or zip bomb)";
            return false;
        case ZipArchiveData::Sharing::TooManyCopies:
            errmsg = "The entry's data is shared by too many other entries (damaged archive or zip bomb)";
            return false;
        }
    }

    if ((unzip.flags & ZipConfig::kFlagEncrypted) != 0) {
        errmsg = "Unsupported format (encrypted)";
        return false;
    }
    return std::nullopt;
}

bool ZipEntryBase::z_chooseSource(Unzip& unzip) {
    // In recovery mode a member's data is the span the walk gave it, where it found no
    // other header: reading on would hand out the members that follow as this one's data
    // again. The walk learnt the CRC with the sizes, unless it had to guess where the data
    // ends (the size marker). A deflated member of a guessed span ends where its stream
    // ends within it, where its own descriptor must confirm it (z_confirmByOwnDescriptor);
    // a complete read then sets its size and CRC. A stored one has nothing to tell its end
    // by: the span runs to the next header or to a descriptor that does not fit it, so its
    // bytes may be cut short or run into other members, and it is never handed out as the
    // member. A look at its first bytes alone reads within the span.
    unzip.sizeAndCrcKnown = !recovery || header.UInt32Value(Central::kUncompressedSizeOffset) != kSizeMarker;
    if (unzip.recoveryMode && unzip.method == ZipConfig::kMethodStored && !unzip.options.raw &&
        !unzip.sizeAndCrcKnown) {
        if (!unzip.options.metaOnly && !unzip.options.leadingOnly) {
            errmsg = std::string(kMsgEndNotKnown);
            return false;
        }
        unzip.uncompressedSize = unzip.compressedSize;
    }

    // Raw deflate all the way: the inflater then knows the end of the data exactly, without
    // an Adler-32 trailer that ZIP entries do not have.
    if (unzip.options.raw) {
        unzip.uncompressedSize = unzip.compressedSize;
        unzip.macBinaryTest = false;
        unzip.options.macMeta = false;
    } else if (unzip.method == ZipConfig::kMethodDeflated) {
        unzip.reader = std::make_shared<ZipBinaryStreamReader>(
            unzip.stream, static_cast<int64_t>(unzip.compressedSize), std::string(), std::string());
        unzip.inflater = std::make_shared<ZLibInflator>(unzip.reader, ZLibStream::Framing::Raw);
        unzip.inflater->EnableCRCCalculation();
    } else if (unzip.method != ZipConfig::kMethodStored) {
        errmsg = "Unsupported compression method (" + std::to_string(unzip.method) + ")";
        return false;
    }
    unzip.checkStoredCrc = !unzip.inflater && !unzip.options.raw;
    return true;
}

// The size is a hint only; the sinks allocate by what arrives.
bool ZipEntryBase::z_openDataSink(Unzip& unzip) {
    if (unzip.dataOut == nullptr || unzip.options.metaOnly) {
        return true;
    }
    if (!unzip.dataOut->Open()) {
        unzip.notTheData = true;
        errmsg = "Opening destination file failed";
        return false;
    }
    unzip.sink = unzip.dataOut;
    unzip.dataOut->PreAllocate(unzip.uncompressedSize);
    return true;
}

ZipEntryBase::Pass ZipEntryBase::z_copyPass(Unzip& unzip) {
    uint64_t readSize = 0;
    if (const Pass sized = z_nextReadSize(unzip, readSize); sized != Pass::GoOn) {
        return sized;
    }
    std::string got = unzip.inflater ? unzip.inflater->Read(static_cast<int64_t>(readSize))
                                     : unzip.stream->Read(static_cast<int64_t>(readSize));
    unzip.totalRead += got.size();
    if (unzip.checkStoredCrc && !got.empty()) {
        unzip.storedCrc = ZipConfig::CRC32(unzip.storedCrc, got);
    }
    // A member of known size ends within its span in a recovery read too: a short read is
    // a member cut short there as anywhere. Only a deflated member whose size the walk did
    // not learn ends where its stream does.
    if (!unzip.readError && unzip.sizeAndCrcKnown && got.size() != readSize) {
        unzip.readError = true;
        errmsg = "Incomplete";
        endsPrematurely = true;
    }
    if (got.empty()) {
        return Pass::EndLoop;
    }
    if (!unzip.readError && (unzip.appleDoubleMode || unzip.macBinaryTest)) {
        if (const Pass split = z_splitMacHeader(unzip, got, readSize); split != Pass::GoOn) {
            return split;
        }
    }
    if (unzip.options.metaOnly) {
        unzip.remaining -= std::min<uint64_t>(unzip.remaining, got.size());
        return Pass::EndLoop;
    }

    if (unzip.sink != nullptr) {
        std::string bytes = std::move(unzip.forks.heldOver);
        unzip.forks.heldOver.clear();
        bytes += got;
        if (!bytes.empty() && !unzip.sink->Write(bytes)) {
            z_sinkFailed(unzip, unzip.sink);
            return Pass::EndLoop;
        }
    }
    // A short chunk is still written before the read ends.
    if (unzip.readError) {
        return Pass::EndLoop;
    }
    unzip.remaining -= std::min(unzip.remaining, readSize);
    // Only a deflated entry reports within the loop, by the compressed bytes its reader has
    // taken; the whole count is left to the last report.
    if (unzip.remaining > 0 && unzip.reader) {
        auto done = unzip.compressedSize - static_cast<uint64_t>(unzip.reader->Remaining());
        if (done >= unzip.compressedSize) {
            done = unzip.compressedSize - 1;
        }
        z_reportProgress(unzip, done);
    }
    return Pass::GoOn;
}

ZipEntryBase::Pass ZipEntryBase::z_nextReadSize(Unzip& unzip, uint64_t& readSize) {
    Unzip::Forks& forks = unzip.forks;
    const uint64_t step = unzip.chunk - std::min(unzip.adjustment, unzip.chunk - 1);
    if (forks.split) {
        if (forks.dataLeft > 0) {
            readSize = std::min(step, forks.dataLeft);
            forks.dataLeft -= readSize;
        } else if (unzip.totalRead < static_cast<uint64_t>(forks.forkOffset)) {
            // Padding before the fork: dropped, and read in chunks however far the
            // header put the fork.
            readSize = std::min(static_cast<uint64_t>(forks.forkOffset) - unzip.totalRead, unzip.chunk);
            unzip.sink = nullptr;
        } else if (forks.resourceLeft > 0) {
            if (!forks.resourceStarted) {
                if (const Pass started = z_startResource(unzip); started != Pass::GoOn) {
                    return started;
                }
            }
            readSize = std::min(step, forks.resourceLeft);
            forks.resourceLeft -= readSize;
        } else {
            unzip.sink = nullptr;
            readSize = std::min(step, unzip.remaining);
        }
    } else {
        readSize = std::min(step, unzip.remaining);
    }
    unzip.adjustment = 0;
    // The first read of a Mac stream takes its header alone: nothing reaches a sink before
    // the header has said where the forks are.
    if (unzip.appleDoubleMode) {
        readSize = std::min(unzip.remaining, kAppleDoubleProbe);
    } else if (unzip.macBinaryTest) {
        // No MacBinary header fits in fewer bytes than its own; the probe never reads past
        // what the entry holds.
        if (unzip.remaining >= kMacBinaryProbe) {
            readSize = kMacBinaryProbe;
        } else {
            unzip.macBinaryTest = false;
        }
    }
    return Pass::GoOn;
}

// got holds the first bytes of a Mac stream. With a header in them they are consumed (but
// for resource-fork bytes that came along) and the rest of the stream is split into forks;
// without one they are ordinary data.
ZipEntryBase::Pass ZipEntryBase::z_splitMacHeader(Unzip& unzip, std::string& got, uint64_t readSize) {
    Unzip::Forks& forks = unzip.forks;
    unzip.adjustment = readSize;
    forks.forkOffset = 0;
    if (!z_unzipMBHdr(unzip.appleDoubleMode, got, unzip.macHeader, forks.forkOffset)) {
        unzip.readError = true;
        return Pass::EndLoop;
    }
    if (unzip.macHeader) {
        const uint64_t forkLength = ZipMac::Be32(*unzip.macHeader, 87);
        if (unzip.appleDoubleMode && forks.forkOffset > 0 &&
            static_cast<uint64_t>(forks.forkOffset) < got.size()) {
            forks.heldOver = got.substr(static_cast<size_t>(forks.forkOffset));
            if (forks.heldOver.size() > forkLength) {
                forks.heldOver.resize(static_cast<size_t>(forkLength));
            }
        }
        got.clear();
        forks.split = true;
        forks.dataLeft = ZipMac::Be32(*unzip.macHeader, 83);
        forks.resourceLeft = forkLength - forks.heldOver.size();
        if (unzip.remaining <
            forks.resourceLeft + static_cast<uint64_t>(std::max<int64_t>(forks.forkOffset, 0))) {
            // A companion that claims more fork than it holds; when it is small
            // enough to have been read whole, nothing else would notice.
            if (unzip.appleDoubleMode) {
                errmsg = "Data appears to be corrupted";
                unzip.readError = true;
            }
            unzip.appleDoubleMode = false;
            unzip.macBinaryTest = false;
            return Pass::EndLoop;
        }
        // A fork small enough to have arrived with the header entirely.
        if (!unzip.options.metaOnly && forks.resourceLeft == 0 && !forks.heldOver.empty()) {
            if (const Pass started = z_startResource(unzip); started != Pass::GoOn) {
                return started;
            }
        }
    }
    unzip.appleDoubleMode = false;
    unzip.macBinaryTest = false;
    return Pass::GoOn;
}

// The resource fork begins: the data sink is done, the resource sink takes over. A
// resource sink that does not open fails the read at once, the data sink closed already.
ZipEntryBase::Pass ZipEntryBase::z_startResource(Unzip& unzip) {
    Unzip::Forks& forks = unzip.forks;
    forks.resourceStarted = true;
    if (unzip.dataOut != nullptr && !unzip.dataOut->Close()) {
        z_sinkFailed(unzip, unzip.dataOut);
        return Pass::EndLoop;
    }
    if (unzip.rsrcOut != nullptr) {
        if (!unzip.rsrcOut->Open()) {
            unzip.notTheData = true;
            errmsg = "Opening destination rsrc fork failed";
            return Pass::FailNow;
        }
        unzip.rsrcOut->PreAllocate(forks.resourceLeft + forks.heldOver.size());
    }
    unzip.sink = unzip.rsrcOut;
    return Pass::GoOn;
}

void ZipEntryBase::z_sinkFailed(Unzip& unzip, SeqDataOutputStream* sink) {
    unzip.writeError = true;
    if (unzip.failedSink == nullptr) {
        unzip.failedSink = sink;
    }
}

void ZipEntryBase::z_reportProgress(Unzip& unzip, uint64_t done) {
    if (unzip.monitor) {
        unzip.monitor->ZipProgress(static_cast<ZipEntry*>(this), static_cast<int64_t>(unzip.compressedSize),
                                   static_cast<int64_t>(done), unzip.abort);
    }
}

// Checked only when the loop went through: the inflater must be at the end of the deflate
// stream once the entry's size has come out (more would follow otherwise), and the bytes
// must give the expected CRC-32.
void ZipEntryBase::z_checkStreamEnd(Unzip& unzip) {
    const bool complete = !unzip.abort && !unzip.readError && !unzip.writeError &&
                          !(unzip.options.metaOnly && unzip.remaining > 0);
    if (complete && unzip.inflater) {
        unzip.inflater->Read(1);
        // A recovery read also ends where the walk's span does, without a short read: a
        // stream that has not ended there, or that broke off, is cut short.
        if (unzip.recoveryMode &&
            (unzip.inflater->HadDataError() || (!unzip.inflater->IsFinished() && unzip.remaining > 0))) {
            errmsg = "Incomplete";
            unzip.readError = true;
        } else if (!unzip.inflater->IsFinished()) {
            errmsg = "Compressed stream overflow";
            unzip.readError = true;
        } else if (!unzip.sizeAndCrcKnown && !z_confirmByOwnDescriptor(unzip)) {
            errmsg = std::string(kMsgEndNotKnown);
            unzip.readError = true;
        } else if (static_cast<uint32_t>(unzip.inflater->CRC()) != unzip.crc) {
            errmsg = endsPrematurely ? "Incomplete" : "Checksum error";
            unzip.readError = true;
        }
    }
    // Stored data is checked like deflated data: a damaged stored entry never verifies.
    if (complete && unzip.checkStoredCrc && !unzip.options.metaOnly && unzip.sizeAndCrcKnown &&
        unzip.totalRead == unzip.uncompressedSize && unzip.storedCrc != unzip.crc) {
        errmsg = endsPrematurely ? "Incomplete" : "Checksum error";
        unzip.readError = true;
    }
}

// A deflated member whose end the recovery walk had to guess ends where its stream does;
// but the stream of a member with bytes put in, or taken out, can still end, on bytes that
// are not the member's. Its own data descriptor, found right where its stream ends (its
// signature may be the damaged part, or absent, as some writers leave it) with the sizes of
// this read, gives the CRC that checks it. False when there is none.
bool ZipEntryBase::z_confirmByOwnDescriptor(Unzip& unzip) {
    const uint64_t consumed = unzip.inflater->TotalIn();
    const uint64_t end = unzip.dataStart + consumed;
    const uint64_t spanEnd = unzip.dataStart + unzip.compressedSize;
    if (end >= spanEnd) {
        return false;
    }
    unzip.stream->SetPosition(end);
    const std::string bytes = unzip.stream->Read(
        static_cast<int64_t>(std::min<uint64_t>(ZipConfig::kDataDescriptorSize, spanEnd - end)));
    for (const size_t at : {size_t{4}, size_t{0}}) {
        if (bytes.size() >= at + 12 && Le(bytes, at + 4, 4) == consumed &&
            Le(bytes, at + 8, 4) == (unzip.totalRead & 0xFFFFFFFF)) {
            unzip.crc = Le(bytes, at, 4);
            return true;
        }
    }
    return false;
}

// An entry with an adopted AppleDouble companion takes its Mac header and resource fork
// from the companion, read once the entry's own data is through.
void ZipEntryBase::z_readCompanion(Unzip& unzip) {
    if (unzip.abort || unzip.readError || unzip.writeError || !unzip.options.macMeta || !appleDoubleEntry) {
        return;
    }
    ZipEntryBase& companion = *appleDoubleEntry;
    bool companionAborted = false;
    const bool ok =
        companion.z_unzip(nullptr, unzip.rsrcOut, {.macMeta = true, .metaOnly = unzip.options.metaOnly},
                          unzip.macHeader, companionAborted);
    unzip.abort = unzip.abort || companionAborted;
    if (!ok) {
        if (unzip.options.ignoreBadMeta) {
            unzip.macHeader.reset();
        } else {
            errmsg = "Mac meta data is damaged: " + companion.errmsg;
            unzip.readError = true;
        }
    } else if (unzip.macHeader) {
        // Only the first chunk is read for the header alone: the data fork is the
        // entry's size then, not what was read.
        const uint64_t dataLength =
            unzip.options.metaOnly ? static_cast<const ZipEntry&>(*this).Size() : unzip.totalRead;
        ZipMac::SetBe32(*unzip.macHeader, 83, static_cast<uint32_t>(dataLength & 0xFFFFFFFF));
    }
}

// An abort outweighs the failure it may have caused.
bool ZipEntryBase::z_unzipResult(Unzip& unzip, bool& aborted) {
    if (unzip.abort) {
        errmsg = "Aborted";
        aborted = true;
        return false;
    }
    if (unzip.readError) {
        return false;
    }
    if (unzip.writeError) {
        errmsg = "File write error (disk full?)";
        // The system's reason, where the sink knows it: a file-size limit is no full disk.
        int64_t code = 0;
        std::string reason;
        if (unzip.failedSink != nullptr) {
            unzip.failedSink->GetErrorDescription(code, reason);
        }
        if (code > 0 && !reason.empty()) {
            errmsg += ": " + reason;
        }
        return false;
    }
    if (!unzip.options.metaOnly && unzip.sizeAndCrcKnown && unzip.totalRead != unzip.uncompressedSize) {
        errmsg = "Data appears to be corrupted";
        return false;
    }
    // The size marker of the recovery scan is replaced only by a complete read, and the CRC
    // the walk could not learn with it: a later read checks against this one.
    if (!unzip.options.metaOnly && header.UInt32Value(Central::kUncompressedSizeOffset) == kSizeMarker) {
        header.SetUInt32Value(Central::kUncompressedSizeOffset,
                              static_cast<uint32_t>(unzip.totalRead & 0xFFFFFFFF));
        if (!unzip.sizeAndCrcKnown && (unzip.inflater || unzip.checkStoredCrc)) {
            header.SetUInt32Value(Central::kCrcOffset, unzip.inflater
                                                           ? static_cast<uint32_t>(unzip.inflater->CRC())
                                                           : unzip.storedCrc);
        }
    }
    return true;
}

bool ZipEntry::Verify() {
    try {
        std::optional<MemoryBlock> macHeader;
        bool aborted = false;
        return z_unzip(nullptr, nullptr, {}, macHeader, aborted);
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = "Internal error (exception)";
    return false;
}
