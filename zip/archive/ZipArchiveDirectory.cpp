#include "platform/Exceptions.h"
#include "zip/archive/ZipArchiveBase.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace {

using Central = ZipConfig::LongFileHeader;

void Step(const char* step) {
    if (ZipArchiveBase::z_compactionStep) {
        ZipArchiveBase::z_compactionStep(step);
    }
}

} // namespace

bool ZipArchiveBase::z_rewriteDirectory(const std::string& records, const std::string& end,
                                        const std::function<std::string(uint64_t)>& endRecordAt) {
    BinaryStream& stream = *d->zipStream;
    const uint64_t length = stream.Length();
    // A new archive, or a directory that goes where nothing lies yet, overwrites nothing a
    // reader needs: it is written straight away.
    if (justCreated || startOfDirInArchive >= length) {
        return false;
    }
    const uint64_t finalEnd = startOfDirInArchive + records.size() + end.size();
    // Closed without a change that reached the directory: the file already holds it.
    if (length == finalEnd) {
        stream.SetPosition(startOfDirInArchive);
        if (stream.Read(static_cast<int64_t>(records.size())) == records &&
            stream.Read(static_cast<int64_t>(end.size())) == end) {
            return true;
        }
    }
    // Writing the directory over the old one would leave, until the file is cut, an old
    // end record that points at records half replaced or at bytes beyond the new end. So a
    // complete copy of the new directory and its own end record goes past every byte the
    // final one will occupy, and reaches the disk first: a reader takes the last end
    // record in the file, and from then on that record is always complete. The entries'
    // data is never copied.
    const uint64_t copyAt = std::max(length, finalEnd);
    if (copyAt + records.size() > kMaxZipValue) {
        // The copy's end record could not give its offset; the archive is written as before.
        return false;
    }
    const std::string path = d->theFile && stream.IsFile() ? d->theFile->NativePath() : std::string();
    auto sync = [&path] {
        if (!path.empty()) {
            z_syncItem(path, O_NOFOLLOW);
        }
    };
    // Pending writes of earlier changes are theirs to report, before anything of this one.
    stream.Flush();
    // Every byte this change adds lies past the old end, and the copy is written there
    // before anything else: a disk that is full, or a size limit, stops the change while
    // the old archive is still whole, and cutting the file back leaves it as it was.
    // Setting the space aside first makes a full disk fail before a byte is written. The
    // stretch between the old end and the copy, where a longer directory will lie, is
    // written with the copy, so that nothing written in place needs more space.
    const std::string copy = std::string(copyAt - length, '\0') + records + endRecordAt(copyAt);
    std::string old;
    try {
        stream.Reserve(length + copy.size());
        stream.SetPosition(length);
        // One write: a copy cut short would hide the old end record from readers that
        // look for it only near the end of the file.
        stream.Write(copy);
        stream.Flush();
        Step("directory copy");
        sync();
        Step("directory copy synced");
        stream.SetPosition(startOfDirInArchive);
        old = stream.Read(static_cast<int64_t>(length - startOfDirInArchive));
    } catch (const RuntimeException&) {
        stream.Restore(length);
        throw;
    }
    // Now in its place. Until the file is cut the copy stays the last end record, whatever
    // part of the final directory has been written. One write keeps the moment a directory
    // lies there half written, which readers that walk the file from its start (7-Zip)
    // stumble on, as short as it can be. Should it fail all the same, the old directory
    // goes back and the file is cut to its old length; if even that fails, the copy keeps
    // the file a whole archive, the new one.
    try {
        stream.SetPosition(startOfDirInArchive);
        stream.Write(records + end);
        stream.Flush();
    } catch (const RuntimeException&) {
        stream.Restore(length + copy.size());
        stream.SetPosition(startOfDirInArchive);
        stream.Write(old);
        stream.Flush();
        stream.Restore(length);
        throw;
    }
    Step("directory");
    sync();
    Step("directory synced");
    // Cutting the file drops the copy and whatever lay beyond the old end record.
    stream.SetLength(finalEnd);
    Step("truncated");
    return true;
}

bool ZipArchiveBase::z_directoryRecords(std::string& records) {
    const int64_t count = d->EntryCount();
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
        records += record.ToString();
        records += name;
        records += extra;
        records += comment;
    }
    if (records.size() > kMaxZipValue) {
        errmsg = kMsgArchiveTooLarge;
        return false;
    }
    return true;
}

std::string ZipArchiveBase::z_endRecord(int64_t count, uint64_t recordsSize, uint64_t directoryAt) const {
    MemoryBlock end(ZipConfig::kEndRecordSize);
    end.SetLittleEndian(true);
    end.SetUInt32Value(0, ZipConfig::kEndRecordSignature);
    end.SetUInt16Value(ZipConfig::kEndEntriesOnDiskOffset, static_cast<uint16_t>(count));
    end.SetUInt16Value(ZipConfig::kEndTotalEntriesOffset, static_cast<uint16_t>(count));
    end.SetUInt32Value(ZipConfig::kEndCentralDirectorySizeOffset, static_cast<uint32_t>(recordsSize));
    end.SetUInt32Value(ZipConfig::kEndCentralDirectoryOffsetOffset, static_cast<uint32_t>(directoryAt));
    end.SetUInt16Value(ZipConfig::kEndCommentLengthOffset, static_cast<uint16_t>(comment_.size()));
    return end.ToString() + comment_;
}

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
        }
        if (startOfDirInArchive > kMaxZipValue) {
            errmsg = kMsgArchiveTooLarge;
            return false;
        }
        std::string records;
        if (!z_directoryRecords(records)) {
            return false;
        }
        auto endRecord = [&](uint64_t directoryAt) {
            return z_endRecord(count, records.size(), directoryAt);
        };
        const std::string end = endRecord(startOfDirInArchive);
        if (writeSequentially) {
            stream->Write(records);
            stream->Write(end);
            // A sequential sink only records the length.
            stream->SetLength(z_zipStreamPos());
        } else if (!z_rewriteDirectory(records, end, endRecord)) {
            stream->SetPosition(startOfDirInArchive);
            stream->Write(records);
            stream->Write(end);
            // Cuts whatever lay beyond: a failed member.
            stream->SetLength(z_zipStreamPos());
        }
        // Write errors held back by buffering surface here, not as a quiet close.
        stream->Flush();
        d->dirty = false;
        return true;
    } catch (const RuntimeException& error) {
        // A full disk or a size limit is the user's to mend: the system says which, and
        // where the archive's own file failed, the folder it is written in.
        if (std::optional<std::string> broken = z_archiveFileFailure(error)) {
            errmsg = std::move(*broken);
            return false;
        }
        errmsg = "Internal error (Exception in z_writeDirectory)";
        const auto* io = dynamic_cast<const IOException*>(&error);
        if (io != nullptr && io->ErrorNumber() > 0) {
            errmsg += std::string(": ") + std::strerror(static_cast<int>(io->ErrorNumber()));
        }
    } catch (const std::bad_alloc&) {
        errmsg = "Internal error (Exception in z_writeDirectory)";
    }
    return false;
}
