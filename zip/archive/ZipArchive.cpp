/*
 * Manages the life of one open archive and answers questions about its entries. The file and
 * stream forms of Open meet in one routine, which resets the object, attaches the source and then
 * either starts an empty archive or reads the existing directory. Sequential writing has its own
 * entry point, because nothing is read there. The shared data object holds the stream and the
 * entry list, and entriesRead is the gate: while it is set a further open is refused, and while it
 * is clear the main entry queries raise an exception. Close writes the directory before releasing
 * the stream and resets the state so that the object can be opened again.
 */
#include "zip/archive/ZipArchive.h"

#include "platform/Exceptions.h"
#include "platform/PathAt.h"
#include "streams/ZipSeqOutputStream.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::string_view kMsgUnexpected = "Unexpected error (exception)";

} // namespace

ZipArchive::~ZipArchive() {
    try {
        // Read before Close, which clears justCreated. The file is held by a reference of its own,
        // so it can still be named afterwards.
        const bool created = d->zipStream != nullptr && justCreated;
        const FolderItemPtr file = d->theFile;
        if (!Close() && created && file) {
            // The file alone: a "._" file beside it is not this object's.
            const PathAt at(file->NativePath());
            ::unlinkat(at.Dir(), at.Name(), 0);
        }
    } catch (...) {
        // Destruction never throws.
    }
}

// Where an Open takes the archive from: a file, opened or (writable and missing) created, or
// a caller's stream. One of the two is set; missing is the reason when neither was given.
struct ZipArchive::OpenSource {
    FolderItemPtr file;
    std::shared_ptr<BinaryStream> stream;
    std::string_view missing;
};

bool ZipArchive::Open(const FolderItemPtr& file, bool writable) {
    return Open(file, writable, EncodedAsUnicode(), false, true);
}

bool ZipArchive::Open(const FolderItemPtr& file, bool writable, const std::optional<TextEncoding>& encoding,
                      bool recover, bool pairAppleDouble) {
    return z_open(OpenSource{file, nullptr, "No file specified"}, writable, encoding, recover,
                  pairAppleDouble);
}

bool ZipArchive::Open(const std::shared_ptr<BinaryStream>& stream, bool writable,
                      const std::optional<TextEncoding>& encoding, bool recover, bool pairAppleDouble) {
    return z_open(OpenSource{nullptr, stream, "No stream specified"}, writable, encoding, recover,
                  pairAppleDouble);
}

bool ZipArchive::z_open(const OpenSource& source, bool writable, const std::optional<TextEncoding>& encoding,
                        bool recover, bool pairAppleDouble) {
    errmsg.clear();
    // Tells the failure path at the end whether this call has begun to change the object. If the
    // check for an open archive throws, it is still false, and that archive is left alone.
    bool started = false;
    try {
        if (entriesRead) {
            throw RuntimeException("this object has an archive open");
        }
        if (!source.file && !source.stream) {
            errmsg = source.missing;
            return false;
        }
        z_resetForOpen();
        started = true;
        d->theFile = source.file;
        d->setArchiveEncoding(encoding);
        if (source.stream) {
            d->zipStream = source.stream;
            // The caller may have left the stream at any position; reading starts from the front.
            source.stream->SetPosition(0);
            // Multi-byte ZIP fields are stored low byte first.
            source.stream->SetLittleEndian(true);
        }
        d->recover = recover;
        bool result = false;
        if (source.file) {
            result = z_openFile(*source.file, writable, recover, pairAppleDouble);
        } else if (source.stream->Length() == 0) {
            // A new archive, whatever writable says: read-only it simply cannot be written.
            entriesRead = true;
            justCreated = true;
            result = true;
        } else {
            z_keepCompanionsListed = writable;
            result = z_readExisting(recover, pairAppleDouble);
        }
        return z_opened(writable, result);
    } catch (const RuntimeException&) {
        errmsg = kMsgUnexpected;
    }
    // A read that failed part way must not leave its stream and its first records behind:
    // the next Open would list them with its own. An archive already open stays as it was.
    if (started) {
        z_closeAfterFailedOpen();
    }
    return false;
}

// Opens or creates the stream, then either starts an empty archive or goes on to read the
// directory. A failure to open gets its own message here and returns false, so the general one is
// not used.
bool ZipArchive::z_openFile(const FolderItem& file, bool writable, bool recover, bool pairAppleDouble) {
    // Decided before the file is touched, since creating it makes Exists true; the same answer
    // later picks the error text.
    const bool create = writable && !file.Exists();
    try {
        // A recovery read always opens read-only: nothing can write to it then.
        d->zipStream =
            create ? BinaryStream::Create(file, false) : BinaryStream::Open(file, writable && !recover);
    } catch (const IOException&) {
        d->zipStream = nullptr;
    }
    if (!d->zipStream) {
        errmsg = create ? "Creating the archive file failed" : "Opening the archive file failed";
        return false;
    }
    d->zipStream->SetLittleEndian(true);
    if (create) {
        // There is no directory to read in a new file, so the archive counts as read at once.
        // justCreated lets the destructor remove the file if its Close fails.
        entriesRead = true;
        justCreated = true;
        return true;
    }
    z_keepCompanionsListed = writable;
    return z_readExisting(recover, pairAppleDouble);
}

bool ZipArchive::z_readExisting(bool recover, bool pairAppleDouble) {
    bool abort = false;
    z_readDirectory(recover, pairAppleDouble, abort);
    // Both conditions count: the reader may return without raising abort and still not have marked
    // the entries as read.
    if (!abort && entriesRead)
        return true;
    z_closeAfterFailedOpen();
    return false;
}

// The stream is taken out of the object before it is closed, so an error while closing cannot
// leave it attached. errmsg is not touched, and the caller still sees why the open failed. A
// repeated call finds no stream and closes nothing.
void ZipArchive::z_closeAfterFailedOpen() {
    // A failed open leaves the object closed, whatever the reader got to.
    const std::shared_ptr<BinaryStream> stream = std::move(d->zipStream);
    d->zipStream = nullptr;
    entriesRead = false;
    d->TruncateEntries(0);
    if (stream) {
        try {
            stream->Close();
        } catch (const RuntimeException&) {
            // Closing what could not be read: nothing was written, nothing can be lost.
        }
    }
}

bool ZipArchive::z_opened(bool writable, bool result) {
    // A damaged archive can still open with a true result, but writeMode stays off. Callers that
    // mean to write must ask IsWritable as well.
    writeMode = writable && result && !centralDirCorrupted;
    if (writeMode) {
        d->dirty = true;
    }
    return result;
}

bool ZipArchive::OpenForSequentialWriting(const std::shared_ptr<ZipSeqOutputStream>& stream,
                                          const std::optional<TextEncoding>& encoding) {
    errmsg.clear();
    try {
        if (entriesRead) {
            throw RuntimeException("this object has an archive open");
        }
        if (!stream) {
            errmsg = "No output stream specified";
            return false;
        }
        z_resetForOpen();
        // With no file set, the destructor has nothing to delete even though justCreated is true
        // below, and ArchiveSize raises an exception.
        d->theFile = nullptr;
        d->setArchiveEncoding(encoding);
        d->zipStream = stream;
        stream->SetLittleEndian(true);
        entriesRead = true;
        justCreated = true;
        writeMode = true;
        writeSequentially = true;
        d->dirty = true;
        return true;
    } catch (const RuntimeException&) {
        errmsg = kMsgUnexpected;
    }
    return false;
}

// Goes through every step even when one fails: the directory is written while the stream is still
// there, cleanup then releases it, and the flags are reset in either case. With no stream
// attached, the directory step is passed over.
bool ZipArchive::Close() {
    d->tree.reset();
    z_forgetWalked();
    bool ok = true;
    if (d->zipStream) {
        ok = z_writeDirectory();
    }
    try {
        d->cleanup();
    } catch (const RuntimeException&) {
        // Closing the file is where the last buffered bytes reach the disk.
        if (ok) {
            // Set only if the directory was written; otherwise the earlier message, which names
            // the first cause, is kept.
            errmsg = "Closing the archive file failed";
            ok = false;
        }
    }
    entriesRead = false;
    justCreated = false;
    marked = false;
    writeMode = false;
    writeSequentially = false;
    return ok;
}

bool ZipArchive::Flush() {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    return z_writeDirectory();
}

// Files are listed as they are met, folders are collected with their depth and appended last. For
// 1 "A/", 2 "A/B/", 3 "A/B/f", 4 "C/" the files give 3, and the folders sorted by depth give 2, 4,
// 1, so the result is 3, 2, 4, 1.
std::vector<int64_t> ZipArchive::ExtractionOrder() const {
    const int64_t count = EntryCount();
    std::vector<int64_t> order;
    std::vector<std::pair<size_t, int64_t>> folders; // depth, index
    std::vector<std::string> components;
    for (int64_t i = 1; i <= count; ++i) {
        const std::shared_ptr<ZipEntry> entry = Entry(i);
        if (!entry->IsDirectory()) {
            order.push_back(i);
            continue;
        }
        entry->GetPath(components);
        // Depth as MakeDestination places the folder: empty, "." and ".." name no level.
        const auto depth =
            static_cast<size_t>(std::count_if(components.begin(), components.end(), [](const std::string& c) {
                return !c.empty() && c != "." && c != "..";
            }));
        folders.emplace_back(depth, i);
    }
    // Folders of one depth in reverse archive order, as the entries of nested folders
    // usually come parent first.
    std::reverse(folders.begin(), folders.end());
    // The sort must be stable, or the reversed order within one depth would be lost.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& folder : folders) {
        order.push_back(folder.second);
    }
    return order;
}

int64_t ZipArchive::EntryCount() const {
    if (!entriesRead) {
        throw RuntimeException("the archive is not open");
    }
    return d->EntryCount();
}

std::shared_ptr<ZipEntry> ZipArchive::Entry(int64_t index) const {
    if (!entriesRead) {
        throw RuntimeException("the archive is not open");
    }
    // Only the lower bound is checked here; an index above the count is passed on to the entry
    // list.
    if (index < 1) {
        throw OutOfBoundsException("entry index " + std::to_string(index) + " below 1");
    }
    return d->Entry(index);
}

int64_t ZipArchive::EntryIdxByRawPath(const std::string& path, int64_t start) const {
    if (!entriesRead) {
        throw RuntimeException("the archive is not open");
    }
    // One past the last entry is accepted, so a caller can search on from found + 1 even after a
    // hit on the last entry.
    if (start < 1 || start > d->EntryCount() + 1) {
        throw OutOfBoundsException("start index " + std::to_string(start) + " outside 1.." +
                                   std::to_string(d->EntryCount() + 1));
    }
    // The path is first converted to its stored form, so the comparison is made on names as the
    // archive holds them.
    return d->lookup(z_pathToEncName(path), start);
}

int64_t ZipArchive::IndexOfEntry(const ZipEntry* entry) const {
    if (!entry) {
        return 0;
    }
    for (int64_t i = 1; i <= d->EntryCount(); ++i) {
        // Compares addresses, not names: an equal entry held elsewhere is not found.
        if (d->Entry(i).get() == entry) {
            return i;
        }
    }
    return 0;
}

std::vector<std::string> ZipArchive::AllEntriesAsRawPaths() const {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(d->EntryCount()));
    for (int64_t i = 1; i <= d->EntryCount(); ++i) {
        paths.push_back(d->Entry(i)->RawPath());
    }
    return paths;
}

std::string ZipArchive::RawPath(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += '/';
        joined += ZipArchiveData::cleanName(part);
    }
    // Each part was added with a "/" in front, so the first character is cut: "A" and "b" give
    // "/A/b", then "A/b".
    return joined.empty() ? joined : joined.substr(1);
}

std::string ZipArchive::RawPath(const FolderItemPtr& root, const FolderItemPtr& item) {
    if (!root) {
        throw NilObjectException("no root folder");
    }
    if (!root->IsFolder()) {
        return {};
    }
    std::vector<FolderItemPtr> chain;
    FolderItemPtr current = item;
    // Climbs from item towards root, collecting what it passes. If item is root itself the loop
    // does not run, and the empty chain gives "".
    while (!KasFolderItem::SameFolderItem(current.get(), root.get())) {
        if (!current) {
            return {};
        }
        FolderItemPtr parent = current->Parent();
        // The top of a file system may name itself as its parent; without this check the climb
        // would not end for an item outside root.
        if (KasFolderItem::SameFolderItem(parent.get(), current.get())) {
            return {};
        }
        chain.push_back(current);
        current = std::move(parent);
    }
    std::vector<std::string> names;
    // The chain was built from the item upwards, so it is read backwards: for root "r" and item
    // "r/A/b" it holds b, A and gives "A/b".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        names.push_back((*it)->Name());
    }
    return RawPath(names);
}

int64_t ZipArchive::ArchiveSize() const {
    if (!d->theFile) {
        throw NilObjectException("the archive has no file");
    }
    // Asks the file item and not the stream for the length, so it needs an archive that was opened
    // on a file.
    return static_cast<int64_t>(d->theFile->Length());
}
