#include "platform/Exceptions.h"
#include "platform/SafePath.h"
#include "streams/SeqDataOutputStream.h"
#include "streams/StringWriter.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipEntryMacSupport.h"
#include "zip/entry/ZipExtraField.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kInternalError = "Internal error (exception)";
constexpr const char* kUnreachable = "The destination folder cannot be reached without following a link";
constexpr std::string_view kNameTaken = "Another entry of the archive was extracted to this name";
constexpr const char* kTheFile = "The file";
constexpr const char* kTheFolder = "The folder";
// Linux's own limit for the target of a symbolic link.
constexpr uint64_t kLinkTargetLimit = 4095;

std::atomic<uint64_t> gMemoryExtractionLimit{uint64_t{1} << 30};

bool WriteAllAt(int fd, std::string_view bytes, uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void PutBe(std::string& out, uint32_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// A sink that remembers a failure until ClearError: every later call answers it, so a write
// error can never end as a successful extraction.
class FailureKeepingWriter : public SeqDataOutputStream {
public:
    void ClearError() override { mError = false; }
    bool Close() override { return !mError; }
    bool Flush() override { return !mError; }
    void GetErrorDescription(int64_t& code, std::string& text) override {
        code = mError ? -1 : 0;
        text = mError ? "open or write error" : "";
    }

protected:
    bool mError = false;
};

// The data of an extraction, into the temporary file it is written to. The size the
// archive claims is not trusted: nothing is reserved before the bytes arrive.
class FdWriter : public FailureKeepingWriter {
public:
    explicit FdWriter(int fd) : mFd(fd) {}
    bool Open() override {
        mPosition = 0;
        return !mError;
    }
    bool Skip(uint64_t count) override {
        mPosition += count;
        return true;
    }
    bool Write(std::string_view bytes) override {
        if (mError) {
            return false;
        }
        if (!WriteAllAt(mFd, bytes, mPosition)) {
            mError = true;
            mErrno = errno;
            return false;
        }
        mPosition += bytes.size();
        return true;
    }
    void PreAllocate(uint64_t /*count*/) override {}
    // The system's reason (a full disk, a file-size limit) when a write failed.
    void GetErrorDescription(int64_t& code, std::string& text) override {
        if (mError && mErrno != 0) {
            code = mErrno;
            text = std::strerror(mErrno);
        } else {
            FailureKeepingWriter::GetErrorDescription(code, text);
        }
    }

private:
    int mFd;
    uint64_t mPosition = 0;
    int mErrno = 0;
};

// Memory that grows with what arrives, up to a limit; more fails the write.
class CappedStringWriter : public StringWriter {
public:
    explicit CappedStringWriter(uint64_t limit) : mLimit(limit) {}
    bool Open() override {
        mCount = 0;
        return StringWriter::Open();
    }
    bool Write(std::string_view bytes) override {
        if (bytes.size() > mLimit - std::min(mCount, mLimit)) {
            mExceeded = true;
            return false;
        }
        mCount += bytes.size();
        return StringWriter::Write(bytes);
    }
    // The size an archive claims reserves nothing: memory follows the bytes that arrive.
    void PreAllocate(uint64_t /*count*/) override {}
    bool Exceeded() const { return mExceeded; }

private:
    uint64_t mLimit;
    uint64_t mCount = 0;
    bool mExceeded = false;
};

// Keeps the first bytes of what is written to it, then refuses more.
class LeadingBytesWriter : public SeqDataOutputStream {
public:
    explicit LeadingBytesWriter(size_t count) : mCount(count) {}
    const std::string& Bytes() const { return mBytes; }

    void ClearError() override {}
    bool Close() override { return true; }
    bool Flush() override { return true; }
    void GetErrorDescription(int64_t& code, std::string& text) override {
        code = 0;
        text.clear();
    }
    bool Open() override { return true; }
    bool Skip(uint64_t /*count*/) override { return false; }
    bool Write(std::string_view bytes) override {
        mBytes.append(bytes.substr(0, mCount - mBytes.size()));
        return mBytes.size() < mCount;
    }
    void PreAllocate(uint64_t /*count*/) override {}

private:
    size_t mCount;
    std::string mBytes;
};

} // namespace

// The resource fork of an extracted file, streamed into a new AppleDouble companion after
// the room its header takes; Finish writes the header and puts the companion in place.
class ZipEntry::CompanionForkWriter : public FailureKeepingWriter {
public:
    // Finder info (32 bytes) at 62, file dates (16 bytes) at 94, the fork at 110.
    static constexpr uint64_t kForkStart = AppleDouble::kHeaderSize + 3 * AppleDouble::kDescriptorSize +
                                           AppleDouble::kFinderInfoSize + AppleDouble::kFileDatesSize;

    explicit CompanionForkWriter(int dir) : mDir(dir) {}
    ~CompanionForkWriter() override { Discard(); }
    CompanionForkWriter(const CompanionForkWriter&) = delete;
    CompanionForkWriter& operator=(const CompanionForkWriter&) = delete;

    bool Open() override {
        if (!mFd.Valid()) {
            mFd = SafePath::CreateTemporaryFile(mDir, mName, 0666);
            if (!mFd.Valid()) {
                mError = true;
                return false;
            }
        }
        mLength = 0;
        return !mError;
    }
    bool Skip(uint64_t count) override {
        return Write(std::string(static_cast<size_t>(std::min<uint64_t>(count, 1 << 20)), '\0'));
    }
    bool Write(std::string_view bytes) override {
        // The companion's offsets are 32 bits wide.
        if (mError || !mFd.Valid() || bytes.size() > UINT32_MAX - kForkStart - mLength ||
            !WriteAllAt(mFd.Get(), bytes, kForkStart + mLength)) {
            mError = true;
            return false;
        }
        mLength += bytes.size();
        return true;
    }
    void PreAllocate(uint64_t /*count*/) override {}

    bool HasFork() const { return mFd.Valid() && mLength > 0; }

    // Writes the companion "._target" in the folder: Finder info, creation date, the fork.
    // written: the companion's status, for the record of what the extraction made. False
    // with errno on failure.
    bool Finish(const std::string& finderInfo, std::optional<int64_t> creation, const std::string& target,
                struct stat& written) {
        if (!mFd.Valid() && !Open()) {
            return false;
        }
        AppleDouble dates;
        if (creation) {
            dates.SetCreationUnixTime(*creation);
        }
        std::string datesEntry;
        if (const std::string* field = dates.Find(AppleDouble::kFileDatesId)) {
            datesEntry = *field;
        } else {
            for (int i = 0; i < 4; ++i) {
                PutBe(datesEntry, static_cast<uint32_t>(AppleDouble::kUnknownDate), 4);
            }
        }
        AppleDouble companion;
        companion.SetFinderInfo(finderInfo);
        companion.Set(AppleDouble::kFileDatesId, datesEntry);
        std::string head;
        if (mLength > 0) {
            // The fork is in place already, at kForkStart: the two entries before it fill
            // the room left for them exactly.
            head = companion.SerializeBeforeFork(mLength);
        } else {
            head = companion.Serialize();
            if (::ftruncate(mFd.Get(), 0) != 0) {
                return false;
            }
        }
        const std::string companionName = "._" + target;
        if (!SafePath::IsSafeComponent(companionName)) {
            Discard();
            errno = ENAMETOOLONG;
            return false;
        }
        if (!WriteAllAt(mFd.Get(), head, 0) || ::fstat(mFd.Get(), &written) != 0 || !mFd.Close() ||
            ::renameat(mDir, mName.c_str(), mDir, companionName.c_str()) != 0) {
            const int error = errno;
            Discard();
            errno = error;
            return false;
        }
        mName.clear();
        return true;
    }

    void Discard() {
        mFd.Close();
        if (!mName.empty()) {
            ::unlinkat(mDir, mName.c_str(), 0);
            mName.clear();
        }
    }

private:
    int mDir;
    FileDescriptor mFd;
    std::string mName;
    uint64_t mLength = 0;
};

namespace {

// Removes a temporary item unless it was put in place.
class TemporaryGuard {
public:
    TemporaryGuard(int dir, std::string name) : mDir(dir), mName(std::move(name)) {}
    ~TemporaryGuard() {
        if (!mName.empty()) {
            ::unlinkat(mDir, mName.c_str(), 0);
        }
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    void Release() { mName.clear(); }

private:
    int mDir;
    std::string mName;
};

bool HostHasPermissions(int64_t host) { return host == 0 || host == 3 || host == 7 || host == 11; }
bool HostHasHiddenFlag(int64_t host) { return host == 0 || host == 3 || host == 11; }

// Components that name no item of their own: the folder they are in stands for them.
bool IsSkippedComponent(const std::string& name) { return name.empty() || name == "." || name == ".."; }

void MtimeOnly(int64_t unixTime, timespec times[2]) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixTime);
    times[1].tv_nsec = 0;
}

// The date an extracted file or link gets: its Mac header's, else the central record's.
std::optional<int64_t> ModifiedUnixTime(const std::optional<Date>& time,
                                        const std::optional<MemoryBlock>& macHeader) {
    std::optional<int64_t> modified;
    if (time) {
        modified = time->UnixTime();
    }
    if (macHeader) {
        if (const std::optional<int64_t> macModified = ZipMac::ModificationUnixTime(*macHeader)) {
            modified = macModified;
        }
    }
    return modified;
}

} // namespace

// Where an extraction puts its item, what is there already, and what the entry says about
// the item: all settled before anything is made.
struct ZipEntry::ExtractTarget {
    FileDescriptor dir; // the folder the item goes in, reached without following a link
    std::string name;   // the item's name in dir; follows a rename to the Mac name
    bool exists = false;
    struct stat existing {}; // what is there, when it exists
    bool existsAsFolder = false;
    bool isLink = false;
    bool hidden = false;
    uint32_t permissions = 0; // set-id and sticky bits are never restored
    bool applyPermissions = false;
    std::optional<Date> time;
    std::string zipItType;
    std::string zipItCreator;
    ZipEncodedString zipItName;
    bool hasZipIt = false;
};

// A file or link entry's new item while the entry is read into it: a temporary file beside
// the destination, or a link's target collected in memory (the link is made once it is
// whole). temp stays empty for a link.
struct ZipEntry::NewItem {
    std::string temp;
    FileDescriptor file;
    struct stat status {}; // of the file, once its mode and date are set
    CappedStringWriter* linkTarget = nullptr;
};

ZipEntry::~ZipEntry() {
    if (madeItems) {
        if (const std::shared_ptr<ZipArchiveData> data = DataIfAlive()) {
            data->extractedItems().Forget(this);
        }
    }
}

void ZipEntry::z_recordMade(const struct stat& made) {
    if (made.st_ino == 0) {
        return; // nothing was made
    }
    madeItems = true;
    Data()->extractedItems().Record(made.st_dev, made.st_ino, this);
}

std::optional<const ZipEntry*> ZipEntry::z_madeByOther(const struct stat& item) const {
    const std::optional<const ZipEntry*> madeBy = Data()->extractedItems().MadeBy(item.st_dev, item.st_ino);
    if (madeBy && *madeBy == this) {
        return std::nullopt;
    }
    return madeBy;
}

std::string ZipEntry::z_nameTaken(const ZipEntry* earlier) {
    return earlier ? std::string(kNameTaken) + ": " + earlier->RawPath() : std::string(kNameTaken);
}

bool ZipEntry::z_companionPlaceFree(int dir, const std::string& name, const char* item) {
    const std::string companion = "._" + name;
    struct stat st {};
    if (!SafePath::IsSafeComponent(companion) ||
        ::fstatat(dir, companion.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return true; // nothing there, or writing says why
    }
    const std::string lost = std::string(item) + " was extracted, but not its Mac metadata: ";
    const char* what = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO (named pipe)"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : nullptr;
    if (what) {
        errmsg = lost + what + " named \"" + companion + "\" is there, where its AppleDouble companion goes";
        ownFailure = true;
        return false;
    }
    // A file that another entry of the archive became (one named "._name" itself, say).
    if (const std::optional<const ZipEntry*> madeBy = z_madeByOther(st)) {
        errmsg = lost +
                 "another entry of the archive was extracted to the name of its AppleDouble "
                 "companion, \"" +
                 companion + "\"" + (*madeBy ? ": " + (*madeBy)->RawPath() : std::string());
        ownFailure = true;
        return false;
    }
    return true;
}

bool ZipEntry::z_companionNotWritten(const std::string& name, const char* item, int error) {
    errmsg = std::string(item) + " was extracted, but not its Mac metadata: its AppleDouble companion \"._" +
             name + "\" could not be written (" + std::strerror(error) + ")";
    return false;
}

void ZipEntry::z_removeStaleCompanion(int dir, const std::string& name) const {
    // Only a companion describes the old item: a plain file of that name is the user's, and
    // one that this archive's entries wrote is new.
    const std::string companion = "._" + name;
    if (!SafePath::IsSafeComponent(companion)) {
        return;
    }
    FileDescriptor fd(::openat(dir, companion.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        Data()->extractedItems().MadeBy(st.st_dev, st.st_ino)) {
        return;
    }
    unsigned char magic[4] = {};
    if (::pread(fd.Get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
        ((uint32_t{magic[0]} << 24) | (uint32_t{magic[1]} << 16) | (uint32_t{magic[2]} << 8) | magic[3]) !=
            AppleDouble::kMagic) {
        return;
    }
    ::unlinkat(dir, companion.c_str(), 0);
}

uint64_t ZipEntry::MemoryExtractionLimit() { return gMemoryExtractionLimit.load(); }

void ZipEntry::SetMemoryExtractionLimit(uint64_t bytes) { gMemoryExtractionLimit.store(bytes); }

bool ZipEntry::z_applyMacInfoAt(int dir, std::string& name, const MemoryBlock& macHeader, bool isFolderItem,
                                bool hidden, struct stat* written) {
    const std::optional<int64_t> modified = ZipMac::ModificationUnixTime(macHeader);
    if (modified) {
        timespec times[2];
        MtimeOnly(*modified, times);
        if (::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            ThrowIOException(errno, "setting the modification date of " + name);
        }
    }
    const bool updated = ZipMac::UpdateCompanion(
        dir, name,
        [&](AppleDouble& companion) {
            std::string info = companion.FinderInfo();
            ZipMac::PutFinderInfo(info, macHeader, isFolderItem);
            if (hidden) {
                info[8] = static_cast<char>(info[8] | 0x40);
            }
            companion.SetFinderInfo(info);
            if (modified) {
                companion.SetCreationUnixTime(ZipMac::CreationUnixTime(macHeader));
            }
        },
        written);
    if (!updated) {
        return false;
    }
    if (macHeader.UInt8Value(81) != 0 && !isFolderItem && lockFiles) {
        FileDescriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd.Get(), st.st_mode & 07555);
        }
    }
    const uint8_t nameLength = std::min<uint8_t>(macHeader.UInt8Value(1), 63);
    z_adjustMacFilename(macHeader.StringValue(2, nameLength), macHeader.UInt8Value(106), dir, name);
    return true;
}

void ZipEntry::ApplyMacBinaryInformation(const FolderItemPtr& file,
                                         const std::optional<MemoryBlock>& macHeader) {
    if (!file || !macHeader || macHeader->Size() < 128) {
        return;
    }
    FileDescriptor dir;
    std::string name;
    if (const auto dest = std::dynamic_pointer_cast<DestinationItem>(file)) {
        dir = dest->OpenParent(false);
        name = dest->LeafName();
    } else if (const FolderItemPtr parent = file->Parent()) {
        dir = SafePath::OpenFolder(parent->NativePath(), false);
        name = file->Name();
    }
    struct stat st {};
    if (!dir.Valid() || !SafePath::IsSafeComponent(name) ||
        ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
        return;
    }
    if (!z_applyMacInfoAt(dir.Get(), name, *macHeader, S_ISDIR(st.st_mode), false, nullptr)) {
        ThrowIOException(errno, "writing the Mac metadata of " + name);
    }
}

bool ZipEntry::Extract(const FolderItemPtr& destination) {
    return Extract(destination, true, true, false, false);
}

bool ZipEntry::Extract(const FolderItemPtr& destination, bool restoreMacData, bool markExecutable,
                       bool keepPartial, bool ignoreBadMacData) {
    ownFailure = false;
    try {
        if (!destination && !keepPartial) {
            errmsg = "No destination given";
            return false;
        }
        if (!destination) {
            // Only read and verified: nothing on the disk is touched.
            std::optional<MemoryBlock> macHeader;
            bool aborted = false;
            return z_unzip(
                nullptr, nullptr,
                {.macMeta = restoreMacData, .metaOnly = isFolder, .ignoreBadMeta = ignoreBadMacData},
                macHeader, aborted);
        }
        ExtractTarget target;
        if (!z_openExtractTarget(destination, target)) {
            return false;
        }
        if (isFolder) {
            return z_extractFolderEntry(target, restoreMacData, keepPartial, ignoreBadMacData);
        }
        return z_extractFileEntry(target, restoreMacData, markExecutable, keepPartial, ignoreBadMacData);
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = kInternalError;
    return false;
}

bool ZipEntry::z_openExtractTarget(const FolderItemPtr& destination, ExtractTarget& target) {
    const auto mode = static_cast<uint32_t>((ExternalFileAttributes() >> 16) & 0xFFFF);
    const int64_t host = OSMadeBy();
    std::shared_ptr<DestinationItem> dest = std::dynamic_pointer_cast<DestinationItem>(destination);
    if (!dest) {
        const FolderItemPtr parent = destination->Parent();
        const std::string leaf = destination->Name();
        if (!parent || !SafePath::IsSafeComponent(leaf)) {
            errmsg = kUnreachable;
            return false;
        }
        dest = std::make_shared<DestinationItem>(parent->NativePath(), std::vector<std::string>{leaf});
    }
    if (dest->Components().empty()) {
        errmsg = kUnreachable;
        return false;
    }
    target.dir = dest->OpenParent(false);
    if (!target.dir.Valid()) {
        errmsg = kUnreachable;
        return false;
    }
    target.name = dest->LeafName();
    target.exists =
        ::fstatat(target.dir.Get(), target.name.c_str(), &target.existing, AT_SYMLINK_NOFOLLOW) == 0;
    target.existsAsFolder = target.exists && S_ISDIR(target.existing.st_mode);
    target.isLink = (mode & 0xF000) == 0xA000;
    target.hidden = HostHasHiddenFlag(host) && (ExternalFileAttributes() & ZipConfig::kDosAttrHidden) != 0;
    target.permissions = mode & 0777;
    target.applyPermissions = (mode & 0xFFF) != 0 && HostHasPermissions(host);
    target.time = Time();
    target.hasZipIt =
        extra && extra->GetTypeCreatorName(target.zipItType, target.zipItCreator, target.zipItName);
    return true;
}

bool ZipEntry::z_extractFolderEntry(ExtractTarget& target, bool restoreMacData, bool keepPartial,
                                    bool ignoreBadMacData) {
    bool created = false;
    if (!z_createFolder(target, created)) {
        return false;
    }
    std::optional<MemoryBlock> macHeader;
    bool aborted = false;
    const bool ok = z_unzip(nullptr, nullptr,
                            {.macMeta = restoreMacData, .metaOnly = true, .ignoreBadMeta = ignoreBadMacData},
                            macHeader, aborted);
    if (!ok && (aborted || !keepPartial)) {
        if (created) {
            ::unlinkat(target.dir.Get(), target.name.c_str(), AT_REMOVEDIR);
        }
        return false;
    }
    FileDescriptor self = SafePath::OpenChildFolder(target.dir.Get(), target.name, false);
    if (!self.Valid()) {
        errmsg = kUnreachable;
        return false;
    }
    struct stat made {};
    if (created && ::fstat(self.Get(), &made) == 0) {
        z_recordMade(made);
    }
    return z_applyFolderMetadata(target, self.Get(), macHeader) && ok;
}

bool ZipEntry::z_createFolder(const ExtractTarget& target, bool& created) {
    // A link is not a folder, wherever it points: nothing is applied through it.
    if (!target.exists) {
        if (::mkdirat(target.dir.Get(), target.name.c_str(), 0777) != 0) {
            errmsg = "Folder creation failed";
            return false;
        }
        created = true;
    } else if (!target.existsAsFolder) {
        errmsg = "Archive entry is a folder but a file exists at the destination already. Won't "
                 "replace that.";
        return false;
    }
    return true;
}

bool ZipEntry::z_applyFolderMetadata(ExtractTarget& target, int self,
                                     const std::optional<MemoryBlock>& macHeader) {
    const int dir = target.dir.Get();
    std::string& name = target.name;
    if (target.time) {
        timespec times[2];
        MtimeOnly(target.time->UnixTime(), times);
        if (::futimens(self, times) != 0) {
            ThrowIOException(errno, "setting the modification date of " + name);
        }
    }
    // The folder stands whatever becomes of its companion: its mode still follows.
    bool companionWritten = true;
    if ((macHeader || target.hidden) && !z_companionPlaceFree(dir, name, kTheFolder)) {
        companionWritten = false;
    } else if (macHeader) {
        struct stat written {};
        if (z_applyMacInfoAt(dir, name, *macHeader, true, target.hidden, &written)) {
            z_recordMade(written);
        } else {
            companionWritten = z_companionNotWritten(name, kTheFolder, errno);
        }
    } else {
        struct stat written {};
        if (target.hidden) {
            if (ZipMac::UpdateCompanion(
                    dir, name,
                    [](AppleDouble& companion) {
                        companion.SetFinderFlags(companion.FinderFlags() | AppleDouble::kIsInvisible);
                    },
                    &written)) {
                z_recordMade(written);
            } else {
                companionWritten = z_companionNotWritten(name, kTheFolder, errno);
            }
        }
        if (target.hasZipIt) {
            z_adjustMacFilename(target.zipItName.Bytes(), 0, dir, name);
        }
    }
    if (target.applyPermissions && ::fchmod(self, target.permissions) != 0) {
        ThrowIOException(errno, "setting the permissions of " + name);
    }
    return companionWritten;
}

bool ZipEntry::z_extractFileEntry(ExtractTarget& target, bool restoreMacData, bool markExecutable,
                                  bool keepPartial, bool ignoreBadMacData) {
    if (target.existsAsFolder) {
        errmsg =
            "Archive entry is a file but a folder exists at the destination already. Won't replace that.";
        return false;
    }
    // What an earlier entry of this archive made is never written over: two names that
    // land on one item (decoded alike, ":" shown as "-", letter case on a file system that
    // folds it) keep the first entry's item whole. What was there before is replaced.
    if (target.exists) {
        if (const std::optional<const ZipEntry*> madeBy = z_madeByOther(target.existing)) {
            errmsg = z_nameTaken(*madeBy);
            ownFailure = true;
            return false;
        }
    }
    // The new item is made beside the old one and replaces it only when complete.
    NewItem item;
    const std::unique_ptr<SeqDataOutputStream> dataSink = z_createNewItem(target, item);
    if (!dataSink) {
        return false;
    }
    TemporaryGuard guard(target.dir.Get(), item.temp);
    const bool macData = restoreMacData && !target.isLink;
    CompanionForkWriter fork(target.dir.Get());
    std::optional<MemoryBlock> macHeader;
    bool aborted = false;
    const bool ok = z_unzip(dataSink.get(), macData ? &fork : nullptr,
                            {.macMeta = macData, .ignoreBadMeta = ignoreBadMacData}, macHeader, aborted);
    if (!ok && item.linkTarget && item.linkTarget->Exceeded()) {
        errmsg = "Creating symbolic link failed: its target is longer than the " +
                 std::to_string(kLinkTargetLimit) + " bytes a link can hold";
        return false;
    }
    // A partial item is kept only where it replaces nothing.
    if (!ok && (aborted || !keepPartial || target.exists)) {
        return false;
    }
    const std::optional<int64_t> modified = ModifiedUnixTime(target.time, macHeader);
    if (target.isLink) {
        return z_placeLink(target, item.linkTarget->WrittenData()->ToString(), ok, modified) && ok;
    }
    z_applyFileModeAndDate(target, item, macHeader, markExecutable, modified);
    if (!z_renameIntoPlace(target, item, ok)) {
        return false;
    }
    guard.Release();
    z_recordMade(item.status);
    return z_writeMacMetadata(target, fork, macData, macHeader) && ok;
}

std::unique_ptr<SeqDataOutputStream> ZipEntry::z_createNewItem(const ExtractTarget& target, NewItem& item) {
    if (target.isLink) {
        auto writer = std::make_unique<CappedStringWriter>(kLinkTargetLimit);
        item.linkTarget = writer.get();
        return writer;
    }
    item.file = SafePath::CreateTemporaryFile(target.dir.Get(), item.temp, 0666);
    if (!item.file.Valid()) {
        errmsg = "Creating destination file failed";
        return nullptr;
    }
    return std::make_unique<FdWriter>(item.file.Get());
}

bool ZipEntry::z_placeLink(const ExtractTarget& target, const std::string& linkTarget, bool complete,
                           const std::optional<int64_t>& modified) {
    const int dir = target.dir.Get();
    const std::string temp = SafePath::TemporaryName(dir);
    if (linkTarget.empty() || linkTarget.find('\0') != std::string::npos ||
        ::symlinkat(linkTarget.c_str(), dir, temp.c_str()) != 0) {
        errmsg = "Creating symbolic link failed";
        return false;
    }
    TemporaryGuard linkGuard(dir, temp);
    struct stat made {};
    if (::fstatat(dir, temp.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::renameat2(dir, temp.c_str(), dir, target.name.c_str(), complete ? 0 : RENAME_NOREPLACE) != 0) {
        errmsg = "A file exists already at the destination which can't be deleted";
        return false;
    }
    linkGuard.Release();
    z_recordMade(made);
    if (modified) {
        timespec times[2];
        MtimeOnly(*modified, times);
        ::utimensat(dir, target.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (target.exists) {
        z_removeStaleCompanion(dir, target.name);
    }
    return true;
}

void ZipEntry::z_applyFileModeAndDate(const ExtractTarget& target, NewItem& item,
                                      const std::optional<MemoryBlock>& macHeader, bool markExecutable,
                                      const std::optional<int64_t>& modified) {
    // Permissions and dates go on the new file itself, before it takes the name.
    struct stat& own = item.status;
    if (::fstat(item.file.Get(), &own) != 0) {
        ThrowIOException(errno, "reading the status of " + item.temp);
    }
    uint32_t finalMode = own.st_mode & 0777;
    if (macHeader && macHeader->UInt8Value(81) != 0 && lockFiles) {
        finalMode &= 0555;
    }
    if (target.applyPermissions) {
        finalMode = target.permissions;
    } else if (markExecutable && !IsTextFile()) {
        finalMode |= 0111;
    }
    if (finalMode != (own.st_mode & 07777) && ::fchmod(item.file.Get(), finalMode) != 0) {
        ThrowIOException(errno, "setting the permissions of " + item.temp);
    }
    if (modified) {
        timespec times[2];
        MtimeOnly(*modified, times);
        if (::futimens(item.file.Get(), times) != 0) {
            ThrowIOException(errno, "setting the modification date of " + item.temp);
        }
    }
}

bool ZipEntry::z_renameIntoPlace(const ExtractTarget& target, NewItem& item, bool complete) {
    if (!item.file.Close()) {
        errmsg = "File write error (disk full?)";
        return false;
    }
    const int dir = target.dir.Get();
    // A partial file takes the name only where nothing has it.
    if (::renameat2(dir, item.temp.c_str(), dir, target.name.c_str(), complete ? 0 : RENAME_NOREPLACE) != 0) {
        errmsg = "A file exists already at the destination which can't be deleted";
        return false;
    }
    return true;
}

bool ZipEntry::z_writeMacMetadata(ExtractTarget& target, CompanionForkWriter& fork, bool macData,
                                  const std::optional<MemoryBlock>& macHeader) {
    const int dir = target.dir.Get();
    std::string& name = target.name;
    bool written = true;
    // Mac metadata lives in the companion "._name".
    const bool zipItTypeKnown =
        target.hasZipIt && target.zipItType.size() == 4 && target.zipItType != std::string(4, '\0');
    if ((macData && (macHeader || zipItTypeKnown || fork.HasFork())) || target.hidden) {
        std::string info(AppleDouble::kFinderInfoSize, '\0');
        std::optional<int64_t> creation;
        if (macData && macHeader) {
            ZipMac::PutFinderInfo(info, *macHeader, false);
            if (ZipMac::ModificationUnixTime(*macHeader)) {
                creation = ZipMac::CreationUnixTime(*macHeader);
            }
        } else if (macData && zipItTypeKnown) {
            info.replace(0, 4, target.zipItType);
        }
        if (target.hidden) {
            info[8] = static_cast<char>(info[8] | 0x40);
        }
        struct stat made {};
        if (!z_companionPlaceFree(dir, name, kTheFile)) {
            fork.Discard();
            written = false;
        } else if (fork.Finish(info, creation, name, made)) {
            z_recordMade(made);
        } else {
            written = z_companionNotWritten(name, kTheFile, errno);
        }
    } else {
        fork.Discard();
        if (target.exists) {
            // The old item's metadata does not describe the new one.
            z_removeStaleCompanion(dir, name);
        }
    }
    if (macData && macHeader) {
        const uint8_t nameLength = std::min<uint8_t>(macHeader->UInt8Value(1), 63);
        z_adjustMacFilename(macHeader->StringValue(2, nameLength), macHeader->UInt8Value(106), dir, name);
    } else if (target.hasZipIt) {
        z_adjustMacFilename(target.zipItName.Bytes(), 0, dir, name);
    }
    return written;
}

bool ZipEntry::Extract(bool macData, SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut,
                       std::optional<MemoryBlock>& macHeader) {
    macHeader.reset();
    try {
        if (dataOut == nullptr && rsrcOut == nullptr && !macData) {
            throw RuntimeException("nothing to extract into");
        }
        bool aborted = false;
        return z_unzip(dataOut, rsrcOut, {.macMeta = macData, .metaOnly = isFolder}, macHeader, aborted);
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = kInternalError;
    return false;
}

std::string ZipEntry::LeadingBytes(size_t count) {
    try {
        LeadingBytesWriter leading(count);
        std::optional<MemoryBlock> macHeader;
        bool aborted = false;
        z_unzip(&leading, nullptr, {.metaOnly = isFolder, .leadingOnly = true}, macHeader, aborted);
        return leading.Bytes();
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = kInternalError;
    return {};
}

std::shared_ptr<MemoryBlock> ZipEntry::Extract(bool macData) {
    try {
        CappedStringWriter writer(MemoryExtractionLimit());
        std::optional<MemoryBlock> macHeader;
        if (!Extract(macData, &writer, nullptr, macHeader)) {
            if (writer.Exceeded()) {
                errmsg = "The entry is larger than the " + std::to_string(MemoryExtractionLimit()) +
                         " bytes that can be extracted to memory";
            }
            return nullptr;
        }
        return writer.WrittenData();
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    errmsg = kInternalError;
    return nullptr;
}

FolderItemPtr ZipEntry::MakeDestinationChild(const FolderItemPtr& folder, const std::string& component,
                                             bool /*followAliases*/) {
    // Finder aliases cannot be resolved here; they are never followed.
    try {
        if (!folder) {
            return nullptr;
        }
        // Used as it is: a trip through the archive encoding and back turns what it cannot
        // hold into "_" (and DOS Latin US goes through Windows Latin 1 on the way), so names
        // the archive keeps apart would meet on disk.
        const std::string& name = component;
        if (IsSkippedComponent(name)) {
            return folder;
        }
        if (!SafePath::IsSafeComponent(name)) {
            return nullptr;
        }
        std::shared_ptr<DestinationItem> dest = std::dynamic_pointer_cast<DestinationItem>(folder);
        if (!dest) {
            dest = std::make_shared<DestinationItem>(folder->NativePath(), std::vector<std::string>{});
        }
        if (!dest->OpenSelf(true).Valid()) {
            return nullptr;
        }
        return dest->Below(name);
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

FolderItemPtr ZipEntry::MakeDestination(const FolderItemPtr& base, bool /*followAliases*/) {
    try {
        if (!base) {
            return nullptr;
        }
        const std::string& raw = RawPath();
        if (raw.empty() || raw.find('\0') != std::string::npos) {
            return nullptr;
        }
        // The components as MakeDestinationChild takes them, then one walk that makes the
        // folders on the way (each one opened without following a link before anything is
        // made inside it). Empty, "." and ".." components are skipped: "a/../b" lands in
        // a/b and "/abs" in abs, so no name leads above the base folder.
        std::vector<std::string> names;
        for (std::string& name : path()) {
            if (IsSkippedComponent(name)) {
                continue;
            }
            if (!SafePath::IsSafeComponent(name)) {
                return nullptr;
            }
            names.push_back(std::move(name));
        }
        if (names.empty()) {
            return nullptr;
        }
        std::shared_ptr<DestinationItem> dest = std::dynamic_pointer_cast<DestinationItem>(base);
        auto item =
            dest ? std::make_shared<DestinationItem>(dest->Base(),
                                                     [&] {
                                                         std::vector<std::string> all = dest->Components();
                                                         all.insert(all.end(), names.begin(), names.end());
                                                         return all;
                                                     }())
                 : std::make_shared<DestinationItem>(base->NativePath(), std::move(names));
        if (!item->OpenParent(true).Valid()) {
            return nullptr;
        }
        return item;
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}
