#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/PathAt.h"
#include "platform/TextCompare.h"
#include "streams/DeflatePool.h"
#include "streams/FileReader.h"
#include "streams/RsrcForkReader.h"
#include "streams/SymlinkReader.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::string_view kMsgUnexpectedInWalk = "Unexpected error (exception) in 'z_addFolderContents'";
constexpr std::string_view kMsgUnexpectedInItem = "An unexpected error occurred while storing an item: ";
constexpr std::string_view kMsgUnreadableItem = "The item cannot be read: ";
constexpr std::string_view kMsgUnlistableFolder = "The folder's contents cannot be read: ";

constexpr std::string_view kMsgSpecialFile = "The item cannot be archived: it is a ";
constexpr std::string_view kMsgSpecialFileEnd = ", not a regular file, a folder or a link";

// The wrapper's cached lstat mode: one system call per item instead of one per question.
bool IsFolderMode(uint16_t mode) { return S_ISDIR(mode); }

// What an item that is neither a file, a folder nor a link is, in the user's words.
std::optional<std::string_view> SpecialFileKind(uint16_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)) {
        return std::nullopt;
    }
    if (S_ISFIFO(mode)) {
        return "named pipe (FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    if (S_ISCHR(mode)) {
        return "character device";
    }
    if (S_ISBLK(mode)) {
        return "block device";
    }
    return "special file";
}

// The look-ahead's bounds: files handed to the pool and not yet written, and their bytes.
// With the pool's blocks in flight they keep the memory of a job far below 128 MB.
constexpr size_t kAheadFiles = 512;
constexpr uint64_t kAheadBytes = uint64_t{24} * 1024 * 1024;

KasFolderItemPtr Wrap(const FolderItemPtr& item) {
    return item ? std::make_shared<KasFolderItem>(*item) : nullptr;
}

// Whether a walk has met the archive's own file (a folder of the batch holds the archive
// being written): storing it would read the archive's own growing file into itself. The
// name is compared first, so only a likely hit costs a status call.
bool IsArchiveFile(const FolderItem& child, const FolderItemPtr& archiveFile,
                   const std::string& archiveName) {
    if (!archiveFile || child.Name() != archiveName) {
        return false;
    }
    struct stat childStatus {};
    struct stat archiveStatus {};
    const PathAt at(child.NativePath());
    return ::fstatat(at.Dir(), at.Name(), &childStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::stat(archiveFile->NativePath().c_str(), &archiveStatus) == 0 &&
           childStatus.st_dev == archiveStatus.st_dev && childStatus.st_ino == archiveStatus.st_ino;
}

} // namespace

void ZipArchiveBase::z_applyAttributeRule(const KasFolderItem& item, ZipEntry& entry) {
    auto attributes = static_cast<uint32_t>(entry.ExternalFileAttributes());
    const uint16_t mode = item.UnixStatMode();
    if (mode != 0) {
        entry.SetOSMadeBy(ZipConfig::kHostUnix);
        attributes =
            (static_cast<uint32_t>(ZipArchiveData::ShiftLeft16(mode)) & 0xFFFF0000u) | (attributes & 0xFFFFu);
    }
    // The file's own permissions, not the rights of whoever makes the archive: the
    // entry tells the recipient whether the file may be changed, and needs no further
    // status call.
    if (item.Locked()) {
        attributes |= ZipConfig::kDosAttrReadOnly;
    }
    if (!item.Visible()) {
        attributes |= ZipConfig::kDosAttrHidden;
    }
    entry.SetExternalFileAttributes(attributes);
}

// What one item gives the writer: its readers, made but not opened, and their lengths.
struct ZipArchiveBase::ItemSources {
    std::shared_ptr<SeqDataInputStream> data;
    std::shared_ptr<SeqDataInputStream> rsrc;
    uint64_t dataLength = 0;
    uint64_t rsrcLength = 0;
};

namespace {

// Whether a mode reads resource forks at all, and whether it packs an item with a fork of
// rsrcLength bytes.
bool ReadsForks(ZipArchiveBase::MacBinaryMode mode) { return static_cast<int64_t>(mode) >= 1; }

bool Packs(ZipArchiveBase::MacBinaryMode mode, uint64_t rsrcLength) {
    using Mode = ZipArchiveBase::MacBinaryMode;
    return mode == Mode::EveryItem || (mode == Mode::ItemsWithFork && rsrcLength > 0);
}

// A counting walk's result as the public operations give it: the bytes, or ItemFailed.
int64_t CountedBytes(const std::optional<uint64_t>& bytes) {
    return bytes ? static_cast<int64_t>(*bytes) : int64_t{ZipArchiveBase::ItemFailed};
}

} // namespace

ZipArchiveBase::Added ZipArchiveBase::z_addItem(const KasFolderItemPtr& item, std::string path,
                                                MacBinaryMode macBinaryMode, bool sizeOnly, bool compress) {
    try {
        if (const std::optional<AddResult> refused = z_refuseItem(item, sizeOnly)) {
            return Added::Failed(*refused);
        }
        ItemSources sources;
        if (!z_itemSources(item, path, macBinaryMode, sizeOnly, sources)) {
            errmsg = "Opening the source rsrc stream failed";
            return Added::Failed(SourceUnopenable);
        }
        const bool packing = Packs(macBinaryMode, sources.rsrcLength);
        if (sizeOnly) {
            return Added::Bytes(packing ? kMacBinaryHeaderSize + z_roundUp128(sources.dataLength) +
                                              z_roundUp128(sources.rsrcLength)
                                        : sources.dataLength);
        }
        return z_storeItem(item, path, sources, packing, compress);
    } catch (const RuntimeException& error) {
        if (std::optional<std::string> broken = z_archiveFileFailure(error)) {
            errmsg = std::move(*broken);
            return Added::Broken();
        }
        errmsg = std::string(kMsgUnexpectedInItem) + z_itemFailure(error);
    } catch (const std::bad_alloc& error) {
        errmsg = std::string(kMsgUnexpectedInItem) + ZipConfig::ShortDescription(error);
    }
    return Added::Failed(ItemFailed);
}

std::optional<ZipArchiveBase::AddResult> ZipArchiveBase::z_refuseItem(const KasFolderItemPtr& item,
                                                                      bool sizeOnly) {
    if (!sizeOnly && !writeMode) {
        z_noWriteMsg();
        return Aborted;
    }
    if (!item) {
        errmsg = "no file reference given";
        return Aborted;
    }
    if (sizeOnly) {
        return std::nullopt;
    }
    const uint16_t mode = item->UnixStatMode();
    if (mode == 0) {
        // Its status cannot be read: storing it anyway would make an empty entry that
        // looks complete.
        const int error = item->LastErrorCode() != 0 ? static_cast<int>(item->LastErrorCode()) : ENOENT;
        errmsg = std::string(kMsgUnreadableItem) + std::strerror(error);
        return SourceUnopenable;
    }
    if (const std::optional<std::string_view> kind = SpecialFileKind(mode)) {
        // A pipe, a socket or a device has no bytes to store: an empty entry would stand for
        // it, one that some unpackers even make a device node of. Never opened, so nothing
        // waits on it.
        errmsg = std::string(kMsgSpecialFile).append(*kind).append(kMsgSpecialFileEnd);
        return SourceUnopenable;
    }
    return std::nullopt;
}

bool ZipArchiveBase::z_itemSources(const KasFolderItemPtr& item, std::string& path,
                                   MacBinaryMode macBinaryMode, bool sizeOnly, ItemSources& sources) {
    // From lstat: a link to a folder is stored as the link it is, never walked.
    if (IsFolderMode(item->UnixStatMode())) {
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        return true;
    }
    if (!sizeOnly) {
        if (item->IsSymlink()) {
            sources.data = std::make_shared<SymlinkReader>(item, item->Length());
        } else {
            // The very file the walk saw, or none: never what a link or a FIFO put in its
            // place since leads to.
            sources.data = std::make_shared<FileReader>(item, item->Identity());
        }
    }
    sources.dataLength = item->Length();
    if (ReadsForks(macBinaryMode)) {
        const int64_t fork = KasFolderItem::ResourceForkLength(*item);
        if (fork < 0) {
            // A fork that cannot be measured cannot be stored; counting sizes only, it
            // counts as none.
            if (!sizeOnly) {
                return false;
            }
        } else {
            sources.rsrcLength = static_cast<uint64_t>(fork);
        }
        if (sources.rsrcLength > 0 && !sizeOnly) {
            sources.rsrc = std::make_shared<RsrcForkReader>(item);
        }
    }
    return true;
}

ZipArchiveBase::Added ZipArchiveBase::z_storeItem(const KasFolderItemPtr& item, const std::string& path,
                                                  const ItemSources& sources, bool packing, bool compress) {
    std::optional<MemoryBlock> header;
    std::shared_ptr<ZipExtraField> extra;
    const std::string itemName = item->Name();
    if (packing) {
        header = MakeMacBinaryHeader(*item, sources.dataLength, static_cast<int64_t>(sources.rsrcLength),
                                     itemName);
        extra = MakeZipExtraField(*item);
    } else if (mAddMacSpecifica && !TextCompare::EqualsCaseless(itemName, "mimetype")) {
        extra = MakeZipExtraField(*item, std::string());
    }
    // The entry's deflate ahead, when the walk started one: for z_zip's copy, this item only.
    struct Ready {
        std::shared_ptr<DeflateFileTask>& slot;
        ~Ready() { slot.reset(); }
    } ready{mReady};
    mReady = z_takeAhead(item.get());
    const Added added = z_zip(sources.data, static_cast<int64_t>(sources.dataLength), sources.rsrc,
                              static_cast<int64_t>(sources.rsrcLength), header ? &*header : nullptr, path,
                              item->ModificationDate(), extra, compress);
    if (added.failure) {
        return added;
    }
    ZipEntry& entry = *d->Entry(added.entry);
    SetExternalAttributes(*item, path, entry);
    // After the event, so the result does not depend on a subclass's handler.
    z_applyAttributeRule(*item, entry);
    return added;
}

DeflatePool* ZipArchiveBase::z_pool() {
    if (mDeflateThreads == 0) {
        return nullptr;
    }
    if (!mPool || mPool->Threads() != mDeflateThreads) {
        z_dropAhead();
        mPool = std::make_unique<DeflatePool>(mDeflateThreads);
    }
    return mPool.get();
}

template <typename Files>
void ZipArchiveBase::z_deflateAhead(const Files& files, size_t current, size_t& next,
                                    MacBinaryMode macBinaryMode) {
    // Items that pack a fork or are not plain files go the writer's own way.
    if (macBinaryMode != MacBinaryMode::None || !z_pool()) {
        return;
    }
    // Topped up a batch at a time, once half the look-ahead is used: the workers are woken
    // once per batch, not once per file. The current file is always looked at first.
    const bool currentLookedAt = next > current;
    next = std::max(next, current);
    if (currentLookedAt && (mAhead.size() * 2 > kAheadFiles || mAheadBytes * 2 > kAheadBytes)) {
        return;
    }
    std::vector<std::shared_ptr<DeflateTask>> batch;
    while (next < files.size() && mAhead.size() < kAheadFiles && mAheadBytes < kAheadBytes) {
        z_submitAhead(*files[next], batch);
        ++next;
    }
    mPool->Submit(batch);
}

void ZipArchiveBase::z_submitAhead(const KasFolderItem& file,
                                   std::vector<std::shared_ptr<DeflateTask>>& batch) {
    const uint64_t length = file.Length();
    if (file.IsMacAlias() || !S_ISREG(file.UnixStatMode()) || length == 0 || length > kWholeEntryLimit ||
        mAhead.count(&file) != 0) {
        return;
    }
    auto task = std::make_shared<DeflateFileTask>(file.NativePath(), file.Identity(),
                                                  static_cast<uint64_t>(d->copyChunkSize));
    batch.push_back(task);
    mAhead.emplace(&file, std::move(task));
    mAheadBytes += length;
}

void ZipArchiveBase::z_forgetWalked() {
    mWalked.clear();
    mWalkOrder.clear();
    mWalkPlace.clear();
    mWalkNext = 0;
}

std::shared_ptr<DeflateFileTask> ZipArchiveBase::z_takeAhead(const KasFolderItem* item) {
    const auto found = mAhead.find(item);
    if (found == mAhead.end()) {
        return nullptr;
    }
    std::shared_ptr<DeflateFileTask> task = std::move(found->second);
    mAhead.erase(found);
    mAheadBytes -= task->ExpectedLength();
    return task;
}

void ZipArchiveBase::z_dropAhead() {
    for (auto& [item, task] : mAhead) {
        task->Cancel();
    }
    mAhead.clear();
    mAheadBytes = 0;
    // What was dropped is looked at again from the next file on.
    mWalkNext = 0;
}

bool ZipArchiveBase::z_abort(const FolderItemPtr& item, int64_t code, const std::string& message,
                             bool canContinue) {
    errmsg = message;
    const std::shared_ptr<ZipProgressNotifier> monitor = d->monitor;
    if (!monitor) {
        return true;
    }
    bool abort = !canContinue;
    monitor->ZipFileError(item, code, message, abort);
    return !canContinue || abort;
}

void ZipArchiveBase::z_getAffectedFolderContents(const FolderItemPtr& folder, MacAliasHandling aliasHandling,
                                                 bool includeInvisibles, KasFolderItemList& files,
                                                 KasFolderItemList& folders) {
    if (!folder) {
        throw NilObjectException("no folder to list");
    }
    // The folder the walk saw, never what a link put in its place leads to: opened without
    // following its last component and, when the walk met it in its parent, the same object.
    // Its children are read from that handle and their status taken relative to it, so
    // every item below a dropped folder is its true descendant, whatever links appear on
    // the path later.
    const PathAt at(folder->NativePath());
    const FileDescriptor handle(
        ::openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.Valid()) {
        const int number = errno;
        // With O_DIRECTORY a link says ENOTDIR, as a file does: a link put in the folder's
        // place is a change, anything else cannot be listed.
        struct stat now {};
        if (number == ELOOP ||
            (number == ENOTDIR && ::fstatat(at.Dir(), at.Name(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(now.st_mode))) {
            throw ItemChangedException("it is a symbolic link now", number, "cannot list",
                                       folder->NativePath());
        }
        throw IOException("cannot list the folder " + folder->NativePath(), number);
    }
    struct stat status {};
    if (::fstat(handle.Get(), &status) != 0) {
        throw IOException("cannot list the folder " + folder->NativePath(), errno);
    }
    if (const auto* walked = dynamic_cast<const KasFolderItem*>(folder.get());
        walked != nullptr && walked->UnixStatMode() != 0 && !walked->Identity().SameObject(status)) {
        throw ItemChangedException("another folder is in its place now", EINVAL, "cannot list",
                                   folder->NativePath());
    }
    // A fresh item, so the error code read below is this listing's own. A folder that
    // cannot be listed is an error, never a folder that seems empty.
    const FolderItem listing(*folder);
    listing.CountIn(handle.Get());
    if (listing.LastErrorCode() != 0) {
        throw IOException("cannot list the folder " + listing.NativePath(), listing.LastErrorCode());
    }
    const FolderItemPtr archiveFile = d->zipStream ? d->theFile : nullptr;
    const std::string archiveName = archiveFile ? archiveFile->Name() : std::string();
    for (int64_t i = 1;; ++i) {
        const FolderItemPtr child = listing.Child(i);
        if (!child) {
            break;
        }
        if (IsArchiveFile(*child, archiveFile, archiveName)) {
            continue;
        }
        auto kept = std::make_shared<KasFolderItem>(*child);
        struct stat childStatus {};
        const std::string childName = child->Name();
        const bool statusRead =
            ::fstatat(handle.Get(), childName.c_str(), &childStatus, AT_SYMLINK_NOFOLLOW) == 0;
        kept->SetWalkedStatus(childStatus, statusRead ? 0 : errno);
        if (!includeInvisibles && !kept->Visible()) {
            continue;
        }
        if (kept->IsMacAlias()) {
            switch (aliasHandling) {
            case MacAliasHandling::SkipAliases:
                continue;
            case MacAliasHandling::FollowFileAliases:
            case MacAliasHandling::FollowFileAliasesKeepFolderAliases:
                // This platform keeps no alias records it could resolve: every alias is one
                // without a target.
                throw RuntimeException("the alias " + kept->NativePath() + " cannot be resolved");
            default:
                break;
            }
        }
        // lstat-based: a link to a folder goes with the files and is never walked.
        (IsFolderMode(kept->UnixStatMode()) ? folders : files).push_back(std::move(kept));
    }
}

bool ZipArchiveBase::z_takeWalked(const FolderItem& folder, MacAliasHandling aliasHandling,
                                  bool includeInvisibles, KasFolderItemList& files,
                                  KasFolderItemList& folders) {
    const auto found = mWalked.find(folder.NativePath());
    if (found == mWalked.end()) {
        return false;
    }
    WalkedFolder walked = std::move(found->second);
    mWalked.erase(found);
    if (walked.aliasHandling != aliasHandling || walked.includeInvisibles != includeInvisibles) {
        return false;
    }
    files = std::move(walked.files);
    folders = std::move(walked.folders);
    return true;
}

std::optional<uint64_t>
ZipArchiveBase::z_addFolderContents(const FolderItemPtr& folder, const std::string& path,
                                    MacAliasHandling aliasHandling, MacBinaryMode macBinaryMode,
                                    bool includeInvisibles, bool sizeOnly, bool compress) {
    if (!folder) {
        errmsg = "no folder reference given";
        return std::nullopt;
    }
    KasFolderItemList files;
    KasFolderItemList folders;
    if (!sizeOnly && z_takeWalked(*folder, aliasHandling, includeInvisibles, files, folders)) {
        return z_addFolderContents(folder, path, aliasHandling, macBinaryMode, includeInvisibles, sizeOnly,
                                   compress, files, folders);
    }
    try {
        z_getAffectedFolderContents(folder, aliasHandling, includeInvisibles, files, folders);
        if (sizeOnly && mPlanned) {
            mWalked[folder->NativePath()] = WalkedFolder{aliasHandling, includeInvisibles, files, folders};
        }
    } catch (const ItemChangedException& error) {
        if (sizeOnly) {
            return 0;
        }
        if (z_abort(folder, SourceUnopenable, std::string(kMsgItemChanged) + error.Message(), true)) {
            return std::nullopt;
        }
        return 0;
    } catch (const IOException& error) {
        // A folder that cannot be listed is an item error like a file that cannot be read:
        // reported when adding (counting has nothing to tell), passed over on "Ignore".
        if (sizeOnly) {
            return 0;
        }
        const int number = error.ErrorNumber() != 0 ? static_cast<int>(error.ErrorNumber()) : EIO;
        const std::string message = std::string(kMsgUnlistableFolder) + std::strerror(number);
        if (z_abort(folder, SourceUnopenable, message, true)) {
            return std::nullopt;
        }
        return 0;
    }
    return z_addFolderContents(folder, path, aliasHandling, macBinaryMode, includeInvisibles, sizeOnly,
                               compress, files, folders);
}

// One folder's walk: its choices, and what its steps share.
struct ZipArchiveBase::Walk {
    const FolderItemPtr& folder;
    const std::string& path;
    MacAliasHandling aliasHandling;
    MacBinaryMode macBinaryMode;
    bool includeInvisibles;
    bool sizeOnly;
    bool compress;
    // Along a planned walk the look-ahead runs into the next folders and ends with the
    // outermost folder; otherwise it ends with this folder's files.
    bool plannedOrder;
    std::shared_ptr<ZipProgressNotifier> monitor;
    FolderItemPtr current;  // the item an unexpected error is reported with
    uint64_t bytes = 0;     // counted so far
    size_t lookedAhead = 0; // this folder's files handed to the look-ahead
};

// Whatever ends a walk, the look-ahead it started ends with it.
class ZipArchiveBase::AheadScope {
public:
    AheadScope(ZipArchiveBase& archive, bool plannedOrder) : mArchive(archive), mPlannedOrder(plannedOrder) {
        ++mArchive.mAddDepth;
    }
    ~AheadScope() {
        if (--mArchive.mAddDepth == 0 || !mPlannedOrder) {
            mArchive.z_dropAhead();
        }
    }
    AheadScope(const AheadScope&) = delete;
    AheadScope& operator=(const AheadScope&) = delete;

private:
    ZipArchiveBase& mArchive;
    bool mPlannedOrder;
};

std::optional<uint64_t>
ZipArchiveBase::z_addFolderContents(const FolderItemPtr& folder, const std::string& path,
                                    MacAliasHandling aliasHandling, MacBinaryMode macBinaryMode,
                                    bool includeInvisibles, bool sizeOnly, bool compress,
                                    KasFolderItemList& files, KasFolderItemList& folders) {
    Walk walk{folder,   path,     aliasHandling,       macBinaryMode, includeInvisibles,
              sizeOnly, compress, !mWalkPlace.empty(), d->monitor,    folder};
    const AheadScope aheadScope(*this, walk.plannedOrder);
    try {
        for (size_t i = 0; i < files.size(); ++i) {
            if (!z_walkFile(walk, files, i)) {
                return std::nullopt;
            }
        }
        files.clear();
        if (!walk.plannedOrder) {
            z_dropAhead();
        }
        while (!folders.empty()) {
            const KasFolderItemPtr sub = folders.front();
            folders.pop_front();
            if (!z_walkSubfolder(walk, sub)) {
                return std::nullopt;
            }
        }
    } catch (const RuntimeException&) {
        z_abort(walk.current, ItemFailed, std::string(kMsgUnexpectedInWalk), false);
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        z_abort(walk.current, ItemFailed, std::string(kMsgUnexpectedInWalk), false);
        return std::nullopt;
    }
    return walk.bytes;
}

bool ZipArchiveBase::z_walkFile(Walk& walk, const KasFolderItemList& files, size_t index) {
    const KasFolderItemPtr& file = files[index];
    walk.current = file;
    bool abort = false;
    if (walk.monitor) {
        walk.monitor->ZipFileStarting(file, abort);
        if (abort) {
            return false;
        }
    }
    if (!walk.sizeOnly && walk.compress) {
        const auto place = mWalkPlace.find(file.get());
        if (place != mWalkPlace.end()) {
            z_deflateAhead(mWalkOrder, place->second, mWalkNext, walk.macBinaryMode);
        } else {
            z_deflateAhead(files, index, walk.lookedAhead, walk.macBinaryMode);
        }
    }
    std::string name;
    if (!walk.sizeOnly || mPlanned) {
        name = walk.path + ZipArchiveData::cleanName(file->Name());
    }
    if (walk.sizeOnly && mPlanned) {
        (*mPlanned)(file, name);
        if (mWalkPlace.emplace(file.get(), mWalkOrder.size()).second) {
            mWalkOrder.push_back(file);
        }
    }
    // An alias file that is kept travels with its resource fork.
    const MacBinaryMode mode = file->IsMacAlias() ? MacBinaryMode::ItemsWithFork : walk.macBinaryMode;
    const Added added = z_addItem(file, name, mode, walk.sizeOnly, walk.compress);
    if (added.failure) {
        // The entry limit and an archive file that cannot be written end the walk: every
        // later file would fail the same way. A broken archive file is no item's fault.
        return !z_abort(added.archiveBroken ? nullptr : file, *added.failure, errmsg, !added.EndsWalk());
    }
    walk.bytes += added.bytes;
    return true;
}

bool ZipArchiveBase::z_walkSubfolder(Walk& walk, const KasFolderItemPtr& sub) {
    walk.current = sub;
    std::string subPath;
    if (walk.sizeOnly && mPlanned) {
        subPath = walk.path + ZipArchiveData::cleanName(sub->Name()) + "/";
        (*mPlanned)(sub, subPath);
    }
    if (!walk.sizeOnly) {
        subPath = walk.path + ZipArchiveData::cleanName(sub->Name()) + "/";
        const Added added = z_addItem(sub, subPath, walk.macBinaryMode, false, walk.compress);
        // Reported with the folder being walked; the walk still enters the subfolder.
        if (added.failure &&
            z_abort(added.archiveBroken ? nullptr : walk.folder, *added.failure, errmsg, !added.EndsWalk())) {
            return false;
        }
    }
    const std::optional<uint64_t> nested =
        z_addFolderContents(sub, subPath, walk.aliasHandling, walk.macBinaryMode, walk.includeInvisibles,
                            walk.sizeOnly, walk.compress);
    if (!nested) {
        return false;
    }
    walk.bytes += *nested;
    return true;
}

int64_t ZipArchive::AddItemToRoot(const FolderItemPtr& item, MacBinaryMode macBinaryMode, bool compress) {
    std::string name;
    if (item) {
        name = ZipArchiveData::cleanName(item->Name());
        if (item->IsFolder()) {
            name += '/';
        }
    }
    return z_addItem(Wrap(item), name, macBinaryMode, false, compress).Value();
}

int64_t ZipArchive::AddItemWithRawPath(const FolderItemPtr& item, const std::string& path,
                                       MacBinaryMode macBinaryMode, bool compress) {
    return z_addItem(Wrap(item), path, macBinaryMode, false, compress).Value();
}

int64_t ZipArchive::AddItemByStreams(const std::shared_ptr<SeqDataInputStream>& data, int64_t dataLength,
                                     const std::shared_ptr<SeqDataInputStream>& rsrc, int64_t rsrcLength,
                                     const MemoryBlock* macBinaryHeader, const std::string& path,
                                     const std::shared_ptr<ZipExtraField>& extraField,
                                     const std::optional<Date>& date, bool compress) {
    if (!macBinaryHeader && rsrc) {
        throw RuntimeException("a resource fork can only be stored inside a MacBinary header");
    }
    if (!writeMode) {
        z_noWriteMsg();
        return Aborted;
    }
    return z_zip(data, dataLength, rsrc, rsrcLength, macBinaryHeader, path, date, extraField, compress)
        .Value();
}

bool ZipArchive::AddFolderContents(const FolderItemPtr& folder, const std::string& path,
                                   MacBinaryMode macBinaryMode, MacAliasHandling aliasHandling,
                                   bool includeInvisibles) {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    return z_addFolderContents(folder, z_folderPath(path), aliasHandling, macBinaryMode, includeInvisibles,
                               false, true)
        .has_value();
}

std::string ZipArchive::z_folderPath(const std::string& path) {
    // One left-to-right pass: "A" and "A/" both give "A/"; "" gives "/", whose "/" the
    // writer drops.
    const std::string joined = path + "/";
    std::string folderPath;
    for (size_t i = 0; i < joined.size(); ++i) {
        folderPath += joined[i];
        if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') {
            ++i;
        }
    }
    return folderPath;
}

int64_t ZipArchive::CalcItemSize(const FolderItemPtr& item, MacBinaryMode macBinaryMode) {
    return z_addItem(Wrap(item), std::string(), macBinaryMode, true, false).Value();
}

int64_t ZipArchive::CalcFolderSize(const FolderItemPtr& folder, MacBinaryMode macBinaryMode,
                                   MacAliasHandling aliasHandling, bool includeInvisibles) {
    return CountedBytes(z_addFolderContents(folder, std::string(), aliasHandling, macBinaryMode,
                                            includeInvisibles, true, false));
}

int64_t ZipArchive::CalcFolderSize(const FolderItemPtr& folder, const std::string& path,
                                   MacBinaryMode macBinaryMode, MacAliasHandling aliasHandling,
                                   bool includeInvisibles, const PlannedEntry& planned) {
    struct Reset {
        const PlannedEntry*& sink;
        ~Reset() { sink = nullptr; }
    } reset{mPlanned};
    mPlanned = &planned;
    return CountedBytes(z_addFolderContents(folder, z_folderPath(path), aliasHandling, macBinaryMode,
                                            includeInvisibles, true, false));
}

std::string ZipArchive::NameKey(const std::string& rawPath) const {
    std::string_view path = rawPath;
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const ZipEncodedString stored = z_pathToEncName(std::string(path));
    // Read back from the stored bytes, so that names that encode alike (composed and
    // decomposed, a Mac character and its code page 932 twin) are one name.
    if (const std::optional<std::string> text = stored.Encoding().Decode(stored.Bytes())) {
        return TextCompare::Folded(*text);
    }
    return stored.Bytes();
}

void ZipArchive::SetDeflateThreads(unsigned threads) { mDeflateThreads = threads; }

unsigned ZipArchive::CoresAvailable() { return DeflatePool::CoresAvailable(); }
