#include "platform/Exceptions.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <new>

namespace {

using Central = ZipConfig::LongFileHeader;

} // namespace

bool ZipArchiveBase::z_writeDirectory() {
    // Only an archive open for writing is ever written: one opened read-only, or one a
    // read found damaged, keeps its bytes whatever was changed in memory (a recovered
    // archive's records are local headers and its directory start is unknown).
    if (!d->dirty || !writeMode) {
        return true;
    }
    try {
        const std::shared_ptr<BinaryStream> stream = d->zipStream;
        if (!stream) {
            throw NilObjectException("the archive has no open stream");
        }
        const int64_t count = d->EntryCount();
        if (count > kMaxEntries) {
            errmsg = kMsgTooManyEntries;
            return false;
        }
        if (comment_.size() > ZipConfig::kMaxFieldLength) {
            errmsg = "The archive comment is longer than the 65,535 bytes a ZIP archive can hold";
            return false;
        }
        if (writeSequentially) {
            // The directory follows whatever reached the sink, a failed member included.
            startOfDirInArchive = z_zipStreamPos();
        } else {
            stream->SetPosition(startOfDirInArchive);
        }
        if (startOfDirInArchive > kMaxZipValue) {
            errmsg = kMsgArchiveTooLarge;
            return false;
        }
        for (int64_t i = 1; i <= count; ++i) {
            ZipEntry& entry = *d->Entry(i);
            MemoryBlock& record = entry.z_Header();
            const std::string& name = entry.z_origEncodedName().Bytes();
            const std::string& comment = entry.z_origEncodedComment().Bytes();
            const std::string extra = entry.ExtraFieldInCentralDir()->AsData();
            if (record.UInt16Value(Central::kExtraLengthOffset) != extra.size()) {
                errmsg = "Internal error (extra field length mismatch)";
                return false;
            }
            // The entry refused longer fields when it was made.
            record.SetUInt16Value(Central::kNameLengthOffset, static_cast<uint16_t>(name.size()));
            record.SetUInt16Value(Central::kExtraLengthOffset, static_cast<uint16_t>(extra.size()));
            record.SetUInt16Value(Central::kCommentLengthOffset, static_cast<uint16_t>(comment.size()));
            // One write per record: a sequential sink hands each write on by itself.
            stream->Write(record.ToString() + name + extra + comment);
        }
        const uint64_t endOfDirectory = z_zipStreamPos();
        const uint64_t directorySize = endOfDirectory - startOfDirInArchive;
        if (directorySize > kMaxZipValue) {
            errmsg = kMsgArchiveTooLarge;
            return false;
        }
        MemoryBlock end(ZipConfig::kEndRecordSize);
        end.SetLittleEndian(true);
        end.SetUInt32Value(0, ZipConfig::kEndRecordSignature);
        end.SetUInt16Value(ZipConfig::kEndEntriesOnDiskOffset, static_cast<uint16_t>(count));
        end.SetUInt16Value(ZipConfig::kEndTotalEntriesOffset, static_cast<uint16_t>(count));
        end.SetUInt32Value(ZipConfig::kEndCentralDirectorySizeOffset, static_cast<uint32_t>(directorySize));
        end.SetUInt32Value(ZipConfig::kEndCentralDirectoryOffsetOffset,
                           static_cast<uint32_t>(startOfDirInArchive));
        end.SetUInt16Value(ZipConfig::kEndCommentLengthOffset, static_cast<uint16_t>(comment_.size()));
        stream->Write(end.ToString() + comment_);
        // Cuts whatever lay beyond: a failed member, an older and longer directory. A
        // sequential sink only records the length.
        stream->SetLength(z_zipStreamPos());
        // Write errors held back by buffering surface here, not as a quiet close.
        stream->Flush();
        d->dirty = false;
        return true;
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = "Internal error (Exception in z_writeDirectory)";
    return false;
}
