#include "platform/Exceptions.h"
#include "streams/SeqDataOutputStream.h"
#include "streams/ZLibInflator.h"
#include "streams/ZipBinaryStreamReader.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <algorithm>
#include <new>

namespace {

using Central = ZipConfig::LongFileHeader;
using Local = ZipConfig::ShortFileHeader;

constexpr uint64_t kUnboundedInput = uint64_t{1} << 62;
constexpr uint32_t kSizeMarker = 0xFFFFFFFF;
constexpr size_t kMacBinaryProbe = 128;
constexpr uint64_t kAppleDoubleProbe = 256;
constexpr uint32_t kAppleDoubleMinimum = 26;

uint32_t Le(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

uint32_t Be32(const MemoryBlock& block, size_t offset) {
    MemoryBlock copy(block.StringValue(offset, 4));
    copy.SetLittleEndian(false);
    return copy.UInt32Value(0);
}

void SetBe32(MemoryBlock& block, size_t offset, uint32_t value) {
    const std::string bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                            static_cast<char>(value >> 8), static_cast<char>(value)};
    block.SetStringValue(offset, bytes);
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

bool ZipEntryBase::z_unzip(SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut, bool macMeta,
                           bool metaOnly, std::optional<MemoryBlock>& macHeader, bool ignoreBadMeta,
                           bool& aborted, bool raw) {
    const bool recoveryMode = Data()->recover;
    aborted = false;
    bool macBinaryTest = macMeta;
    macHeader.reset();

    // 2. Archive open.
    const std::shared_ptr<BinaryStream> stream = Data()->zipStream;
    if (!stream || !stream->IsOpen()) {
        errmsg = "Archive is closed";
        return false;
    }

    // 3. Local header.
    const uint64_t start = localHeaderOffset();
    stream->SetPosition(start);
    const std::string fixed = stream->Read(static_cast<int64_t>(Local::kSize));
    if (fixed.size() < Local::kSize || Le(fixed, 0, 4) != Local::kSignature) {
        errmsg = "Invalid Local File Header signature (archive appears to be severely corrupted)";
        return false;
    }
    const uint32_t flags = Le(fixed, Local::kFlagsOffset, 2);
    const uint32_t method = Le(fixed, Local::kCompressionMethodOffset, 2);
    uint32_t crc = Le(fixed, Local::kCrcOffset, 4);
    uint64_t compressedSize = Le(fixed, Local::kCompressedSizeOffset, 4);
    uint64_t uncompressedSize = Le(fixed, Local::kUncompressedSizeOffset, 4);
    const uint32_t nameLength = Le(fixed, Local::kNameLengthOffset, 2);
    const uint32_t extraLength = Le(fixed, Local::kExtraLengthOffset, 2);
    stream->SetPosition(start + Local::kSize + nameLength + extraLength);

    // 4. Mac mode.
    bool appleDoubleMode = false;
    if (thisIsTheAppleDoubleEntry) {
        appleDoubleMode = true;
        macBinaryTest = false;
    } else if (macBinaryTest) {
        if (appleDoubleEntry) {
            macBinaryTest = false;
        } else if (uncompressedSize < kMacBinaryProbe) {
            if (metaOnly) {
                return true;
            }
            macBinaryTest = false;
        }
    }

    // 5. Sizes that follow in a data descriptor are the central record's.
    if ((flags & ZipConfig::kFlagDataDescriptor) != 0) {
        crc = header.UInt32Value(Central::kCrcOffset);
        compressedSize = header.UInt32Value(Central::kCompressedSizeOffset);
        uncompressedSize = header.UInt32Value(Central::kUncompressedSizeOffset);
        if (appleDoubleMode && uncompressedSize < kAppleDoubleMinimum) {
            if (metaOnly) {
                return true;
            }
            errmsg = "The AppleDouble header is too short (<26 bytes)";
            return false;
        }
    }

    // 6. Header comparison.
    const auto& self = static_cast<const ZipEntry&>(*this);
    if (method != header.UInt16Value(Central::kCompressionMethodOffset) ||
        crc != header.UInt32Value(Central::kCrcOffset) || compressedSize != self.CompressedSize() ||
        uncompressedSize != self.Size() ||
        (flags != header.UInt16Value(Central::kFlagsOffset) && !Data()->isFakeEntry(header, flags))) {
        errmsg = "File Headers mismatch";
        return false;
    }

    // Members that share their bytes with another are damage, or a bomb that hands out one
    // block of data again for every record; only the header probe of a listing reads them.
    if (!metaOnly && !raw &&
        Data()->overlapsAnotherEntry(
            self, start, start + Local::kSize + nameLength + extraLength + compressedSize, flags)) {
        errmsg = "The entry's data overlaps another entry's (damaged archive or zip bomb)";
        return false;
    }

    // 7. Recovery mode: the input ends where the archive stream ends. A stored member ends
    // where its data ends, which the recovery walk put into its compressed size: reading
    // on would hand out the following members and the directory as this entry's data.
    const bool storedInRecovery = recoveryMode && method == ZipConfig::kMethodStored && !raw;
    const bool unbounded = recoveryMode && !storedInRecovery;
    if (storedInRecovery) {
        uncompressedSize = compressedSize;
    }
    if (unbounded) {
        compressedSize = kUnboundedInput;
    }

    // 8. Encryption.
    if ((flags & ZipConfig::kFlagEncrypted) != 0) {
        errmsg = "Unsupported format (encrypted)";
        return false;
    }

    // 9. Source of the bytes. Raw deflate all the way: the inflater then knows the end of
    // the data exactly, without an Adler-32 trailer that ZIP entries do not have.
    std::shared_ptr<ZipBinaryStreamReader> reader;
    std::shared_ptr<ZLibInflator> inflater;
    if (raw) {
        uncompressedSize = compressedSize;
        macBinaryTest = false;
        macMeta = false;
    } else if (method == ZipConfig::kMethodDeflated) {
        reader = std::make_shared<ZipBinaryStreamReader>(stream, static_cast<int64_t>(compressedSize),
                                                         std::string(), std::string());
        inflater = std::make_shared<ZLibInflator>(reader, ZLibStream::Framing::Raw);
        inflater->EnableCRCCalculation();
    } else if (method != ZipConfig::kMethodStored) {
        errmsg = "Unsupported compression method (" + std::to_string(method) + ")";
        return false;
    }
    const bool checkStoredCrc = !inflater && !raw;
    uint32_t storedCrc = 0;

    // 10. Data destination. The size is a hint only; the sinks allocate by what arrives.
    SeqDataOutputStream* sink = nullptr;
    if (dataOut != nullptr && !metaOnly) {
        if (!dataOut->Open()) {
            errmsg = "Opening destination file failed";
            return false;
        }
        sink = dataOut;
        dataOut->PreAllocate(uncompressedSize);
    }

    // 11. Set-up of the loop.
    const std::shared_ptr<ZipProgressNotifier> monitor = Data()->monitor;
    auto* const entry = static_cast<ZipEntry*>(this);
    const uint64_t chunk = static_cast<uint64_t>(std::max<int64_t>(2048, Data()->copyChunkSize));
    uint64_t remaining = uncompressedSize;
    uint64_t totalRead = 0;
    uint64_t adjustment = 0; // bytes of a Mac header just consumed: the next read is that much shorter
    bool split = false;
    uint64_t dataLeft = 0;
    int64_t forkOffset = 0;
    uint64_t resourceLeft = 0;
    bool resourceStarted = false;
    std::string heldOver;
    bool readError = false;
    bool writeError = false;
    bool abort = false;
    if (monitor && !metaOnly) {
        monitor->ZipProgress(entry, static_cast<int64_t>(compressedSize), 0, abort);
    }

    // The resource fork begins: the data sink is done, the resource sink takes over.
    auto startResource = [&]() -> int {
        resourceStarted = true;
        if (dataOut != nullptr && !dataOut->Close()) {
            writeError = true;
            return -1;
        }
        if (rsrcOut != nullptr) {
            if (!rsrcOut->Open()) {
                errmsg = "Opening destination rsrc fork failed";
                return -2;
            }
            rsrcOut->PreAllocate(resourceLeft + heldOver.size());
        }
        sink = rsrcOut;
        return 0;
    };

    // 12. The loop.
    while (remaining > 0 && !abort) {
        uint64_t readSize = 0;
        const uint64_t step = chunk - std::min(adjustment, chunk - 1);
        if (split) {
            if (dataLeft > 0) {
                readSize = std::min(step, dataLeft);
                dataLeft -= readSize;
            } else if (totalRead < static_cast<uint64_t>(forkOffset)) {
                // Padding before the fork: dropped, and read in chunks however far the
                // header put the fork.
                readSize = std::min(static_cast<uint64_t>(forkOffset) - totalRead, chunk);
                sink = nullptr;
            } else if (resourceLeft > 0) {
                if (!resourceStarted) {
                    const int started = startResource();
                    if (started == -2) {
                        return false;
                    }
                    if (started < 0) {
                        break;
                    }
                }
                readSize = std::min(step, resourceLeft);
                resourceLeft -= readSize;
            } else {
                sink = nullptr;
                readSize = std::min(step, remaining);
            }
        } else if (unbounded) {
            readSize = chunk;
        } else {
            readSize = std::min(step, remaining);
        }
        adjustment = 0;
        if (appleDoubleMode) {
            readSize = std::min(remaining, kAppleDoubleProbe);
        } else if (macBinaryTest) {
            readSize = kMacBinaryProbe;
        }

        // 2. Read.
        std::string got = inflater ? inflater->Read(static_cast<int64_t>(readSize))
                                   : stream->Read(static_cast<int64_t>(readSize));
        totalRead += got.size();
        if (checkStoredCrc && !got.empty()) {
            storedCrc = ZipConfig::CRC32(storedCrc, got);
        }

        // 3. Short read.
        if (!readError && !recoveryMode && got.size() != readSize) {
            readError = true;
            errmsg = "Incomplete";
            endsPrematurely = true;
        }
        // 4. Nothing got.
        if (got.empty()) {
            break;
        }

        // 5. Mac header.
        if (!readError && (appleDoubleMode || macBinaryTest)) {
            adjustment = readSize;
            forkOffset = 0;
            if (!z_unzipMBHdr(appleDoubleMode, got, macHeader, forkOffset)) {
                readError = true;
                break;
            }
            if (macHeader) {
                const uint64_t forkLength = Be32(*macHeader, 87);
                if (appleDoubleMode && forkOffset > 0 && static_cast<uint64_t>(forkOffset) < got.size()) {
                    heldOver = got.substr(static_cast<size_t>(forkOffset));
                    if (heldOver.size() > forkLength) {
                        heldOver.resize(static_cast<size_t>(forkLength));
                    }
                }
                got.clear();
                split = true;
                dataLeft = Be32(*macHeader, 83);
                resourceLeft = forkLength - heldOver.size();
                if (remaining < resourceLeft + static_cast<uint64_t>(std::max<int64_t>(forkOffset, 0))) {
                    // A companion that claims more fork than it holds; when it is small
                    // enough to have been read whole, nothing else would notice.
                    if (appleDoubleMode) {
                        errmsg = "Data appears to be corrupted";
                        readError = true;
                    }
                    appleDoubleMode = false;
                    macBinaryTest = false;
                    break;
                }
                // A fork small enough to have arrived with the header entirely.
                if (!metaOnly && resourceLeft == 0 && !heldOver.empty()) {
                    const int started = startResource();
                    if (started == -2) {
                        return false;
                    }
                    if (started < 0) {
                        break;
                    }
                }
            }
            appleDoubleMode = false;
            macBinaryTest = false;
        }

        // 6. Mac header only.
        if (metaOnly) {
            remaining -= std::min<uint64_t>(remaining, got.size());
            break;
        }

        // 7. Write.
        if (sink != nullptr) {
            std::string bytes = std::move(heldOver);
            heldOver.clear();
            bytes += got;
            if (!bytes.empty() && !sink->Write(bytes)) {
                writeError = true;
                break;
            }
        }
        // 8.
        if (readError) {
            break;
        }
        // 9.
        if (!unbounded) {
            remaining -= std::min(remaining, readSize);
        }
        // 10. Progress.
        if (monitor && remaining > 0 && reader) {
            auto done = compressedSize - static_cast<uint64_t>(reader->Remaining());
            if (done >= compressedSize) {
                done = compressedSize - 1;
            }
            monitor->ZipProgress(entry, static_cast<int64_t>(compressedSize), static_cast<int64_t>(done),
                                 abort);
        }
    }

    // 13. End of the compressed stream, and the checksum.
    const bool complete = !abort && !readError && !writeError && !(metaOnly && remaining > 0);
    if (complete && inflater) {
        inflater->Read(1);
        if (!inflater->IsFinished()) {
            errmsg = "Compressed stream overflow";
            readError = true;
        } else if (static_cast<uint32_t>(inflater->CRC()) != crc && !recovery) {
            errmsg = endsPrematurely ? "Incomplete" : "Checksum error";
            readError = true;
        }
    }
    // Stored data is checked like deflated data: a damaged stored entry never verifies.
    if (complete && checkStoredCrc && !metaOnly && !recovery && totalRead == uncompressedSize &&
        storedCrc != crc) {
        errmsg = endsPrematurely ? "Incomplete" : "Checksum error";
        readError = true;
    }

    // 14. Final progress.
    if (monitor && !metaOnly) {
        monitor->ZipProgress(entry, static_cast<int64_t>(compressedSize),
                             static_cast<int64_t>(compressedSize), abort);
    }

    // 15. Closing.
    if (rsrcOut != nullptr && !rsrcOut->Close()) {
        writeError = true;
    }
    if (dataOut != nullptr && !dataOut->Close()) {
        writeError = true;
    }

    // 16. AppleDouble companion.
    if (!abort && !readError && !writeError && macMeta && appleDoubleEntry) {
        ZipEntryBase& companion = *appleDoubleEntry;
        bool companionAborted = false;
        const bool ok =
            companion.z_unzip(nullptr, rsrcOut, true, metaOnly, macHeader, false, companionAborted, false);
        abort = abort || companionAborted;
        if (!ok) {
            if (ignoreBadMeta) {
                macHeader.reset();
            } else {
                errmsg = "Mac meta data is damaged: " + companion.errmsg;
                readError = true;
            }
        } else if (macHeader) {
            // Only the first chunk is read for the header alone: the data fork is the
            // entry's size then, not what was read.
            const uint64_t dataLength = metaOnly ? self.Size() : totalRead;
            SetBe32(*macHeader, 83, static_cast<uint32_t>(dataLength & 0xFFFFFFFF));
        }
    }

    // 18. Result.
    if (abort) {
        errmsg = "Aborted";
        aborted = true;
        return false;
    }
    if (readError) {
        return false;
    }
    if (writeError) {
        errmsg = "File write error (disk full?)";
        return false;
    }
    if (!metaOnly && !recoveryMode && totalRead != uncompressedSize) {
        errmsg = "Data appears to be corrupted";
        return false;
    }
    // 17. The size marker of the recovery scan is replaced only by a complete read.
    if (!metaOnly && header.UInt32Value(Central::kUncompressedSizeOffset) == kSizeMarker) {
        header.SetUInt32Value(Central::kUncompressedSizeOffset,
                              static_cast<uint32_t>(totalRead & 0xFFFFFFFF));
    }
    return true;
}

bool ZipEntry::Verify() {
    try {
        std::optional<MemoryBlock> macHeader;
        bool aborted = false;
        return z_unzip(nullptr, nullptr, false, false, macHeader, false, aborted, false);
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = "Internal error (exception)";
    return false;
}
