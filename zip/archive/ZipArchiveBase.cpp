#include "zip/archive/ZipArchiveBase.h"

#include "platform/Exceptions.h"
#include "streams/DeflatePool.h"
#include "streams/ZLibDeflator.h"
#include "streams/ZipBinaryStreamWriter.h"
#include "streams/ZipSeqOutputStream.h"
#include "zip/entry/ZipExtraField.h"

ZipArchiveBase::ZipArchiveBase() { z_setup(); }

ZipArchiveBase::~ZipArchiveBase() = default;

void ZipArchiveBase::z_setup() {
    d = std::make_shared<ZipArchiveData>();
    d->copyChunkSize = 16384;
    mNoExtraField = std::make_shared<ZipExtraField>(d, std::string_view{});
    mNoExtraField->Lock();
}

void ZipArchiveBase::SetExternalAttributes(const KasFolderItem& /*item*/, const std::string& /*path*/,
                                           ZipEntry& /*entry*/) {}

void ZipArchiveBase::z_noWriteMsg() { errmsg = kMsgReadOnly; }

ZipEncodedString ZipArchiveBase::z_pathToEncName(const std::string& path) const {
    if (path.empty()) {
        return d->encodeForZip("/");
    }
    // Only one leading "/" goes: "//a" keeps the second.
    if (path != "/" && path.front() == '/') {
        return d->encodeForZip(std::string_view(path).substr(1));
    }
    return d->encodeForZip(path);
}

uint64_t ZipArchiveBase::z_zipStreamPos() const {
    if (!d->zipStream) {
        throw NilObjectException("the archive has no open stream");
    }
    if (writeSequentially) {
        if (const auto* sink = dynamic_cast<const ZipSeqOutputStream*>(d->zipStream.get())) {
            return sink->SeqStreamLength();
        }
    }
    return d->zipStream->Position();
}

void ZipArchiveBase::z_resetForOpen() {
    // An object used before would otherwise carry its old archive's directory offset,
    // comment and damage mark into the next one: a new archive would start at the old
    // offset, and every later archive would open read-only after one damaged archive.
    centralDirCorrupted = false;
    comment_.clear();
    compactEntries.clear();
    compactOffset.clear();
    markDirStart = 0;
    marked = false;
    markEntries = 0;
    startOfDirInArchive = 0;
    mRecoveryGaps.clear();
    d->dittoFormat = false;
}
