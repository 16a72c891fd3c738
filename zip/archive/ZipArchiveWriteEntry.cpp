#include "platform/Exceptions.h"
#include "streams/DeflatePool.h"
#include "streams/IStreamWriter.h"
#include "streams/SeqDataInputStream.h"
#include "streams/ZLibDeflator.h"
#include "streams/ZLibStream.h"
#include "streams/ZipBinaryStreamWriter.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>

namespace {

constexpr std::string_view kMsgDataUnopenable = "Opening the source data stream failed";

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

// With the deflate pool, an entry above kWholeEntryLimit is deflated in blocks of
// kBlockSize, each primed with the last kDictionarySize bytes before it (deflate's whole
// window).
constexpr int64_t kBlockSize = int64_t{1024} * 1024;
constexpr size_t kDictionarySize = size_t{32} * 1024;
constexpr size_t kBlocksInFlight = 24;

// MacBinary keeps the fork lengths big-endian at these offsets.
constexpr size_t kMacBinaryDataLengthOffset = 83;
constexpr size_t kMacBinaryRsrcLengthOffset = 87;

std::string DataDescriptor(uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize) {
    MemoryBlock block(ZipConfig::kDataDescriptorSize);
    block.SetLittleEndian(true);
    block.SetUInt32Value(0, ZipConfig::kDataDescriptorSignature);
    block.SetUInt32Value(ZipConfig::kDescriptorCrcOffset, crc);
    block.SetUInt32Value(ZipConfig::kDescriptorCompressedSizeOffset, compressedSize);
    block.SetUInt32Value(ZipConfig::kDescriptorUncompressedSizeOffset, uncompressedSize);
    return block.ToString();
}

// Copies the forks of one member into its output in chunks and reports progress against
// the member's total after each chunk that leaves it below the total.
class ForkCopier {
public:
    ForkCopier(IStreamWriter& out, ZipProgressNotifier* monitor, ZipEntry* entry, int64_t total,
               int64_t chunk, bool& abort)
        : mOut(out), mMonitor(monitor), mEntry(entry), mTotal(total), mChunk(std::max<int64_t>(chunk, 1)),
          mAbort(abort) {}

    int64_t Done() const { return mDone; }

    // The MacBinary header goes first; the first chunk read after it is shorter by its
    // size, so header and chunk fill one copy chunk together.
    void WriteHeader(const MemoryBlock& header, int64_t size) {
        mOut.Write(std::string_view(reinterpret_cast<const char*>(header.Data()), static_cast<size_t>(size)));
        mDone += size;
        mShortenNext = true;
    }

    // False when the source does not open. An abort ends the copying, not the opening and
    // closing.
    bool Copy(SeqDataInputStream& source, int64_t length) {
        if (!source.Open()) {
            return false;
        }
        int64_t remaining = length;
        while (remaining > 0 && !mAbort) {
            const int64_t chunk = mShortenNext ? std::max<int64_t>(mChunk - 128, 1) : mChunk;
            const int64_t ask = std::min(remaining, chunk);
            mShortenNext = false;
            const std::string bytes = source.Read(ask);
            mOut.Write(bytes);
            // By what was asked for, so a source that ends early cannot keep the loop going.
            remaining -= ask;
            mDone += static_cast<int64_t>(bytes.size());
            if (mMonitor && mDone < mTotal) {
                mMonitor->ZipProgress(mEntry, mTotal, mDone, mAbort);
            }
        }
        source.Close();
        return true;
    }

    void Pad(int64_t count) {
        static constexpr char kZeros[128] = {};
        if (count > 0) {
            mOut.Write(std::string_view(kZeros, static_cast<size_t>(count)));
            mDone += count;
        }
    }

private:
    IStreamWriter& mOut;
    ZipProgressNotifier* mMonitor;
    ZipEntry* mEntry;
    int64_t mTotal;
    int64_t mChunk;
    bool& mAbort;
    int64_t mDone = 0;
    bool mShortenNext = false;
};

} // namespace

// One member on its way into the archive: what the checks settled, then where its bytes
// went.
struct ZipArchiveBase::Member {
    ZipEncodedString storedName;
    std::string extraBytes;
    uint64_t total = 0; // the entry total: the data, or the MacBinary whole
    bool deflate = false;
    std::shared_ptr<ZipEntry> entry;
    uint64_t start = 0;       // the local header
    uint64_t dataStart = 0;   // the first data byte
    uint64_t localLength = 0; // header, name and extra field, then the data written
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t end = 0; // where the next member or the directory starts
};

ZipArchiveBase::Added ZipArchiveBase::z_zip(const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLen,
                                            const std::shared_ptr<SeqDataInputStream>& rsrc, int64_t rsrcLen,
                                            const MemoryBlock* mbHdr, const std::string& name,
                                            const std::optional<Date>& date,
                                            const std::shared_ptr<ZipExtraField>& extra, bool compress) {
    if (name.empty()) {
        errmsg = "Name must not be empty";
        return Added::Failed(EmptyName);
    }
    try {
        Member member;
        member.storedName = z_pathToEncName(name);
        if (!data) {
            dataLen = 0;
        }
        if (!rsrc || !mbHdr) {
            rsrcLen = 0;
        }
        if (const std::optional<Added> refused = z_checkMember(member, dataLen, rsrcLen, mbHdr)) {
            return *refused;
        }
        if (extra) {
            member.extraBytes = extra->AsData();
            extra->Lock();
        }
        member.deflate = member.total >= 1 && compress;
        z_startMember(member, name, date, extra);
        if (member.total == 0) {
            // Nothing to copy and nothing to report. The source is opened all the same: an
            // item's reader raises when the file is no longer the empty one its walk saw.
            if (data) {
                if (!data->Open()) {
                    errmsg = kMsgDataUnopenable;
                    return Added::Failed(SourceUnopenable);
                }
                data->Close();
            }
            // On a sink the descriptor still follows, as flag bit 3 promises.
            if (writeSequentially) {
                d->zipStream->Write(DataDescriptor(0, 0, 0));
            }
            member.end = z_zipStreamPos();
        } else {
            if (const std::optional<AddResult> failed =
                    z_copyMember(member, data, dataLen, rsrc, rsrcLen, mbHdr)) {
                return Added::Failed(*failed);
            }
            if (const std::optional<AddResult> failed = z_endMember(member)) {
                return Added::Failed(*failed);
            }
        }
        MemoryBlock& header = member.entry->z_Header();
        header.SetUInt32Value(Central::kCrcOffset, member.crc);
        header.SetUInt32Value(Central::kCompressedSizeOffset, static_cast<uint32_t>(member.compressedSize));
        member.entry->SetLocalHeaderOffset(member.start);
        startOfDirInArchive = member.end;
        return Added::Entry(d->AppendEntry(member.entry));
    } catch (const ItemChangedException& error) {
        // Not the file the walk saw: nothing of what is there now is read.
        errmsg = std::string(kMsgItemChanged) + error.Message();
        return Added::Failed(SourceUnopenable);
    } catch (const RuntimeException& error) {
        if (std::optional<std::string> broken = z_archiveFileFailure(error)) {
            errmsg = std::move(*broken);
            return Added::Broken();
        }
        errmsg = "An unexpected error occurred while storing an item: " + z_itemFailure(error);
    } catch (const std::bad_alloc& error) {
        errmsg = "An unexpected error occurred while storing an item: " + ZipConfig::ShortDescription(error);
    }
    return Added::Failed(StoreFailed);
}

std::string ZipArchiveBase::z_itemFailure(const RuntimeException& error) const {
    // A file that cannot be read is the user's to mend: the system's reason, without an
    // exception's class, and without the file's path, which every report of the failure
    // shows beside the message. (A failure of the archive's own file never comes here:
    // z_archiveFileFailure reports it.)
    const auto* io = dynamic_cast<const IOException*>(&error);
    if (io != nullptr && !io->Path().empty()) {
        return io->Operation() + ": " + std::strerror(static_cast<int>(io->ErrorNumber()));
    }
    return ZipConfig::ShortDescription(error);
}

std::optional<std::string> ZipArchiveBase::z_archiveFileFailure(const RuntimeException& error) const {
    const auto* io = dynamic_cast<const IOException*>(&error);
    if (io == nullptr || !d->theFile || io->Path().empty() || io->Path() != d->theFile->NativePath()) {
        return std::nullopt;
    }
    // The folder, not the file: the file may be a temporary one the user never sees, and a
    // full or read-only disk is the folder's.
    const FolderItemPtr folder = d->theFile->Parent();
    const auto number = static_cast<int>(io->ErrorNumber());
    return std::string(kMsgArchiveUnwritable) + (folder ? folder->NativePath() : io->Path()) + ": " +
           (number != 0 ? std::string(std::strerror(number)) : io->Message());
}

std::optional<ZipArchiveBase::Added>
ZipArchiveBase::z_checkMember(Member& member, int64_t dataLen, int64_t rsrcLen, const MemoryBlock* mbHdr) {
    if (dataLen < 0 || rsrcLen < 0) {
        throw InvalidArgumentException("a fork length is negative");
    }
    // 64 bits wide, so that no length can wrap before the limit test.
    member.total = static_cast<uint64_t>(dataLen);
    if (mbHdr) {
        member.total = kMacBinaryHeaderSize + z_roundUp128(static_cast<uint64_t>(dataLen)) +
                       z_roundUp128(static_cast<uint64_t>(rsrcLen));
    }
    if (member.total > kMaxZipValue) {
        errmsg = kMsgItemTooLarge;
        return Added::Failed(StoreFailed);
    }
    if (d->EntryCount() >= kMaxEntries) {
        errmsg = kMsgTooManyEntries;
        return Added::Full();
    }
    if (mbHdr && mbHdr->Size() < static_cast<size_t>(kMacBinaryHeaderSize)) {
        throw OutOfBoundsException("a MacBinary header is 128 bytes");
    }
    if (mbHdr && (mbHdr->UInt32Value(kMacBinaryDataLengthOffset) != static_cast<uint64_t>(dataLen) ||
                  mbHdr->UInt32Value(kMacBinaryRsrcLengthOffset) != static_cast<uint64_t>(rsrcLen))) {
        throw RuntimeException("the MacBinary header's fork lengths differ from the streams'");
    }
    if (!d->zipStream) {
        throw NilObjectException("the archive has no open stream");
    }
    if (writeSequentially) {
        // Whatever a failed member left in the sink stays there as dead space.
        startOfDirInArchive = z_zipStreamPos();
    }
    if (startOfDirInArchive > kMaxZipValue) {
        errmsg = kMsgArchiveTooLarge;
        return Added::Failed(StoreFailed);
    }
    return std::nullopt;
}

void ZipArchiveBase::z_startMember(Member& member, const std::string& name, const std::optional<Date>& date,
                                   const std::shared_ptr<ZipExtraField>& extra) {
    const auto total32 = static_cast<uint32_t>(member.total);
    const ZipConfig::DosDateTime dos = ZipConfig::ToDosDateTime(date);
    const uint16_t flags = writeSequentially ? ZipConfig::kFlagDataDescriptor : 0;
    const uint16_t method = member.deflate ? ZipConfig::kMethodDeflated : ZipConfig::kMethodStored;

    MemoryBlock record(Central::kSize);
    record.SetLittleEndian(true);
    record.SetUInt32Value(Central::kSignatureOffset, Central::kSignature);
    record.SetUInt8Value(Central::kVersionMadeByOffset, ZipConfig::kVersion20);
    record.SetUInt8Value(Central::kHostSystemOffset, static_cast<uint8_t>(d->defaultOSMadeBy & 0xFF));
    record.SetUInt16Value(Central::kVersionNeededOffset, ZipConfig::kVersion20);
    record.SetUInt16Value(Central::kFlagsOffset, flags);
    record.SetUInt16Value(Central::kCompressionMethodOffset, method);
    record.SetUInt16Value(Central::kLastModTimeOffset, dos.time);
    record.SetUInt16Value(Central::kLastModDateOffset, dos.date);
    record.SetUInt32Value(Central::kUncompressedSizeOffset, total32);
    record.SetUInt16Value(Central::kNameLengthOffset,
                          static_cast<uint16_t>(member.storedName.Size() & 0xFFFF));
    record.SetUInt16Value(Central::kExtraLengthOffset,
                          static_cast<uint16_t>(member.extraBytes.size() & 0xFFFF));
    record.SetUInt32Value(Central::kExternalAttributesOffset,
                          name.back() == '/' ? ZipConfig::kDosAttrFolder : uint32_t{0});
    // The entry refuses a name or extra field longer than a record can describe.
    member.entry = std::make_shared<ZipEntry>(d, std::move(record), member.storedName.Bytes(),
                                              extra ? extra : mNoExtraField, std::string(), false, 0);
    d->dirty = true;
    const MemoryBlock& header = member.entry->z_Header();

    // The local header: in place of the sizes it will learn, what it knows now; patched
    // (or followed by a descriptor) once the data is written.
    member.start = startOfDirInArchive;
    if (!writeSequentially) {
        d->zipStream->SetPosition(member.start);
    }
    MemoryBlock local(Local::kSize);
    local.SetLittleEndian(true);
    local.SetUInt32Value(Local::kSignatureOffset, Local::kSignature);
    local.SetStringValue(Local::kVersionNeededOffset, header.StringValue(Central::kVersionNeededOffset, 10));
    local.SetUInt32Value(Local::kCompressedSizeOffset, member.deflate ? 0 : total32);
    local.SetUInt32Value(Local::kUncompressedSizeOffset, total32);
    local.SetUInt16Value(Local::kNameLengthOffset, header.UInt16Value(Central::kNameLengthOffset));
    local.SetUInt16Value(Local::kExtraLengthOffset, header.UInt16Value(Central::kExtraLengthOffset));
    d->zipStream->Write(local.ToString() + member.storedName.Bytes() + member.extraBytes);
    member.dataStart = z_zipStreamPos();
    member.localLength = Local::kSize + member.storedName.Size() + member.extraBytes.size();
}

std::optional<ZipArchiveBase::AddResult>
ZipArchiveBase::z_copyMember(Member& member, const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLen,
                             const std::shared_ptr<SeqDataInputStream>& rsrc, int64_t rsrcLen,
                             const MemoryBlock* mbHdr) {
    const std::shared_ptr<ZipProgressNotifier> monitor = d->monitor;
    bool abort = false;
    if (monitor) {
        monitor->ZipProgress(member.entry.get(), static_cast<int64_t>(member.total), 0, abort);
    }
    if (abort) {
        errmsg = "Aborted";
        return Aborted;
    }
    // Raw deflate, as a ZIP member holds it: no zlib header to drop, no Adler-32 to step
    // back over.
    ZipBinaryStreamWriter writer(d->zipStream, 0);
    if (member.deflate && !mbHdr && data) {
        // Deflated ahead when the file read was the one the walk saw, at this entry's
        // length, and is still that file at its turn: otherwise (it changed, went away, did
        // not open) copied here, as without the pool, so any error comes now and is this
        // entry's own.
        if (mReady && mReady->ExpectedLength() == static_cast<uint64_t>(dataLen)) {
            mReady->Wait();
            if (mReady->ok && mReady->StillTheSame()) {
                return z_copyAhead(member, writer, *mReady);
            }
        }
        if (member.total > kWholeEntryLimit && z_pool()) {
            return z_copyInBlocks(member, writer, *data, dataLen);
        }
    }
    ZLibDeflator* deflater = member.deflate ? z_memberDeflater(writer) : nullptr;
    if (!deflater) {
        writer.EnableCRCCalculation();
    }
    IStreamWriter& out = deflater ? static_cast<IStreamWriter&>(*deflater) : writer;
    ForkCopier copier(out, monitor.get(), member.entry.get(), static_cast<int64_t>(member.total),
                      d->copyChunkSize, abort);
    if (mbHdr) {
        copier.WriteHeader(*mbHdr, kMacBinaryHeaderSize);
    }
    if (data && !copier.Copy(*data, dataLen)) {
        errmsg = kMsgDataUnopenable;
        return SourceUnopenable;
    }
    if (mbHdr) {
        copier.Pad(static_cast<int64_t>(z_roundUp128(static_cast<uint64_t>(dataLen))) - dataLen);
        if (rsrc && !copier.Copy(*rsrc, rsrcLen)) {
            errmsg = "Opening the source rsrc stream failed";
            return SourceUnopenable;
        }
        copier.Pad(static_cast<int64_t>(z_roundUp128(static_cast<uint64_t>(rsrcLen))) - rsrcLen);
    }
    if (deflater) {
        deflater->Finish();
        mDeflaterSink = nullptr;
    }
    const auto crc = static_cast<uint32_t>((deflater ? deflater->CRC() : writer.CRC()) & 0xFFFFFFFF);
    return z_copyEnded(member, writer, copier.Done(), crc, abort);
}

ZLibDeflator* ZipArchiveBase::z_memberDeflater(ZipBinaryStreamWriter& writer) {
    if (!mDeflater) {
        mDeflater = std::make_unique<ZLibDeflator>(
            [this](const uint8_t* bytes, uint32_t length, std::any& context) {
                return mDeflaterSink->WriteFromZLib(bytes, length, context);
            },
            -1, ZLibStream::Framing::Raw);
    } else {
        // Also after a member that failed half-way through.
        mDeflater->Reset();
    }
    mDeflaterSink = &writer;
    mDeflater->EnableCRCCalculation();
    return mDeflater.get();
}

std::optional<ZipArchiveBase::AddResult>
ZipArchiveBase::z_copyAhead(Member& member, ZipBinaryStreamWriter& writer, DeflateFileTask& ahead) {
    writer.Write(ahead.output);
    bool abort = false;
    return z_copyEnded(member, writer, static_cast<int64_t>(member.total), ahead.crc, abort);
}

std::optional<ZipArchiveBase::AddResult> ZipArchiveBase::z_copyInBlocks(Member& member,
                                                                        ZipBinaryStreamWriter& writer,
                                                                        SeqDataInputStream& data,
                                                                        int64_t dataLen) {
    if (!data.Open()) {
        errmsg = kMsgDataUnopenable;
        return SourceUnopenable;
    }
    DeflatePool& pool = *z_pool();
    const std::shared_ptr<ZipProgressNotifier> monitor = d->monitor;
    const auto total64 = static_cast<int64_t>(member.total);
    // A fixed number of blocks in flight, whatever the entry's size: they bound the memory.
    const size_t inFlightLimit = std::min<size_t>(2 * size_t{pool.Threads()} + 2, kBlocksInFlight);
    std::deque<std::shared_ptr<DeflateBlockTask>> inFlight;
    bool abort = false;
    int64_t done = 0;
    uint32_t crc = 0;
    // Written in order: the next block's bytes follow this one's in the stream.
    const auto writeFirst = [&] {
        const std::shared_ptr<DeflateBlockTask> block = std::move(inFlight.front());
        inFlight.pop_front();
        block->Wait();
        if (!block->ok) {
            throw RuntimeException("a block of the entry could not be deflated");
        }
        writer.Write(block->output);
        crc = ZLibStream::CRC32Combine(crc, block->crc, block->Length());
        done += static_cast<int64_t>(block->Length());
        if (monitor && done < total64) {
            monitor->ZipProgress(member.entry.get(), total64, done, abort);
        }
    };
    std::string dictionary;
    int64_t remaining = dataLen;
    while (remaining > 0 && !abort) {
        const int64_t ask = std::min<int64_t>(remaining, kBlockSize);
        std::string bytes = data.Read(ask);
        // By what was asked for, as the copy on this thread counts, so a source that ends
        // early cannot keep the loop going.
        remaining -= ask;
        std::string next = dictionary + bytes.substr(bytes.size() - std::min(bytes.size(), kDictionarySize));
        next.erase(0, next.size() - std::min(next.size(), kDictionarySize));
        auto block =
            std::make_shared<DeflateBlockTask>(std::move(bytes), std::move(dictionary), remaining == 0);
        dictionary = std::move(next);
        pool.Submit(block);
        inFlight.push_back(std::move(block));
        while (!abort && (inFlight.size() >= inFlightLimit || (remaining == 0 && !inFlight.empty()))) {
            writeFirst();
        }
    }
    for (const std::shared_ptr<DeflateBlockTask>& block : inFlight) {
        block->Cancel();
    }
    data.Close();
    return z_copyEnded(member, writer, done, crc, abort);
}

std::optional<ZipArchiveBase::AddResult> ZipArchiveBase::z_copyEnded(Member& member,
                                                                     ZipBinaryStreamWriter& writer,
                                                                     int64_t done, uint32_t crc,
                                                                     bool& abort) {
    const std::shared_ptr<ZipProgressNotifier> monitor = d->monitor;
    const auto total64 = static_cast<int64_t>(member.total);
    if (monitor && !abort) {
        monitor->ZipProgress(member.entry.get(), total64, total64, abort);
    }
    if (abort) {
        errmsg = "Aborted";
        return Aborted;
    }
    if (done != total64) {
        errmsg = "Read error, the archived item may be corrupted";
        return StoreFailed;
    }
    member.localLength += static_cast<uint64_t>(writer.BytesWritten());
    member.crc = crc;
    return std::nullopt;
}

std::optional<ZipArchiveBase::AddResult> ZipArchiveBase::z_endMember(Member& member) {
    const uint64_t dataEnd = z_zipStreamPos();
    if (member.start + member.localLength != dataEnd) {
        errmsg = "Write error, the archived item may be corrupted";
        return StoreFailed;
    }
    member.compressedSize = dataEnd - member.dataStart;
    if (!member.deflate && member.compressedSize != member.total) {
        errmsg = "Internal error (Store)";
        return StoreFailed;
    }
    const uint64_t descriptorSize = writeSequentially ? ZipConfig::kDataDescriptorSize : 0;
    if (member.compressedSize > kMaxZipValue || dataEnd + descriptorSize > kMaxZipValue) {
        errmsg = kMsgArchiveTooLarge;
        return StoreFailed;
    }
    const auto compressed32 = static_cast<uint32_t>(member.compressedSize);
    if (writeSequentially) {
        d->zipStream->Write(DataDescriptor(member.crc, compressed32, static_cast<uint32_t>(member.total)));
        member.end = z_zipStreamPos();
    } else {
        MemoryBlock patch(8);
        patch.SetLittleEndian(true);
        patch.SetUInt32Value(0, member.crc);
        patch.SetUInt32Value(4, compressed32);
        d->zipStream->WriteAt(member.start + Local::kCrcOffset, patch.ToString());
        member.end = dataEnd;
    }
    return std::nullopt;
}
