#include "platform/Exceptions.h"
#include "streams/SeqDataOutputStream.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <new>

namespace {

using Central = ZipConfig::LongFileHeader;

constexpr std::string_view kCompanionFolder = "__MACOSX/";

// The stored names of the AppleDouble companions that describe the entry stored as name:
// "__MACOSX/dir/._base" and "dir/._base" (a folder's name without its "/").
std::vector<std::string> CompanionNames(std::string_view name) {
    const std::string key = ZipArchiveData::NameIndexKey(name);
    if (key.empty()) {
        return {};
    }
    const size_t slash = key.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? key : key.substr(slash + 1);
    return {std::string(kCompanionFolder) + dir + "._" + base, dir + "._" + base};
}

// A file named like a companion is one only when its bytes begin with the AppleDouble
// header; anything else is a file of its own that merely has such a name.
bool IsAppleDouble(ZipEntry& entry) {
    constexpr std::string_view kMagic("\x00\x05\x16\x07", 4);
    return entry.LeadingBytes(kMagic.size()) == kMagic;
}

} // namespace

std::optional<MemoryBlock> ZipArchiveBase::z_cloneMB(const MemoryBlock& block) {
    if (block.Size() == 0) {
        return std::nullopt;
    }
    MemoryBlock copy(std::string_view(reinterpret_cast<const char*>(block.Data()), block.Size()));
    copy.SetLittleEndian(block.LittleEndian());
    return copy;
}

void ZipArchive::Mark() {
    // A mark on an archive that cannot be written would only lead to a refused Rollback.
    if (!writeMode) {
        return;
    }
    markDirStart = static_cast<int64_t>(startOfDirInArchive);
    markEntries = d->EntryCount();
    marked = true;
}

void ZipArchiveBase::z_dropEntriesAfter(int64_t entries, uint64_t dirStart) {
    d->TruncateEntries(entries);
    startOfDirInArchive = dirStart;
    d->dirty = true;
}

bool ZipArchive::Rollback() {
    // Rolling back moves the directory start: on an archive that was opened read-only, or
    // read by recovery (whose directory start is unknown), that would later mean writing a
    // directory over members.
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    if (marked && static_cast<uint64_t>(markDirStart) <= startOfDirInArchive &&
        markEntries <= d->EntryCount()) {
        z_dropEntriesAfter(markEntries, static_cast<uint64_t>(markDirStart));
        return true;
    }
    marked = false;
    return false;
}

bool ZipArchive::RemoveEntry(int64_t index) {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    if (index < 1) {
        throw OutOfBoundsException("entry index " + std::to_string(index) + " below 1");
    }
    marked = false;
    d->dirty = true;
    const std::shared_ptr<ZipEntry> removed = d->Entry(index);
    z_refreshCompanionNames();
    const size_t place = z_placeOf(index);
    d->RemoveEntry(index);
    z_unlistPlace(place);
    if (removed) {
        z_removeCompanionsOf(*removed);
    }
    mCompanionNamesVersion = d->ListVersion();
    return true;
}

void ZipArchive::z_refreshCompanionNames() {
    if (mCompanionNamesVersion == d->ListVersion()) {
        return;
    }
    mCompanionNames.clear();
    const auto count = static_cast<size_t>(d->EntryCount());
    for (size_t place = 0; place < count; ++place) {
        const std::shared_ptr<ZipEntry>& entry = d->Entry(static_cast<int64_t>(place) + 1);
        if (entry && entry->HasDittoName()) {
            mCompanionNames[entry->z_origEncodedName().Bytes()].push_back(place);
        }
    }
    // Every place listed: each node of the tree counts the places it covers.
    mListedPlaces.assign(count + 1, 0);
    for (size_t node = 1; node <= count; ++node) {
        mListedPlaces[node] = static_cast<int64_t>(node & (~node + 1));
    }
    mPlaceListed.assign(count, true);
    mCompanionNamesVersion = d->ListVersion();
}

size_t ZipArchive::z_placeOf(int64_t index) const {
    // The lowest place with index listed places up to and including it.
    size_t node = 0;
    int64_t rest = index;
    size_t step = 1;
    while (step * 2 < mListedPlaces.size()) {
        step *= 2;
    }
    for (; step > 0; step /= 2) {
        if (node + step < mListedPlaces.size() && mListedPlaces[node + step] < rest) {
            node += step;
            rest -= mListedPlaces[node];
        }
    }
    return node;
}

int64_t ZipArchive::z_indexOf(size_t place) const {
    int64_t index = 0;
    for (size_t node = place + 1; node > 0; node -= node & (~node + 1)) {
        index += mListedPlaces[node];
    }
    return index;
}

void ZipArchive::z_unlistPlace(size_t place) {
    mPlaceListed[place] = false;
    for (size_t node = place + 1; node < mListedPlaces.size(); node += node & (~node + 1)) {
        --mListedPlaces[node];
    }
}

void ZipArchive::z_removeCompanionsOf(const ZipEntry& removed) {
    // An adopted companion is not listed and leaves with its entry; a listed one (a
    // writable open keeps them listed) goes too when it is one. An entry of the name that
    // is no companion stays, and will be none next time either: the name is done with.
    for (const std::string& name : CompanionNames(removed.z_origEncodedName().Bytes())) {
        const auto named = mCompanionNames.find(name);
        if (named == mCompanionNames.end()) {
            continue;
        }
        std::vector<size_t> found;
        for (const size_t place : named->second) {
            if (!mPlaceListed[place]) {
                continue;
            }
            ++z_companionLooks;
            if (IsAppleDouble(*d->Entry(z_indexOf(place)))) {
                found.push_back(place);
            }
        }
        mCompanionNames.erase(named);
        // Downwards, so the indices still to remove stay valid.
        for (auto place = found.rbegin(); place != found.rend(); ++place) {
            d->RemoveEntry(z_indexOf(*place));
            z_unlistPlace(*place);
        }
    }
}

std::shared_ptr<ZipEntry> ZipArchive::ReplaceEntry(int64_t index, std::shared_ptr<ZipEntry> entry) {
    if (!writeMode) {
        z_noWriteMsg();
        return nullptr;
    }
    if (index < 1) {
        throw OutOfBoundsException("entry index " + std::to_string(index) + " below 1");
    }
    // The directory writer reads every listed entry: a null one would break Close.
    if (!entry) {
        throw NilObjectException("no entry to put at index " + std::to_string(index));
    }
    marked = false;
    d->dirty = true;
    return d->SetEntry(index, std::move(entry));
}

bool ZipArchive::SetComment(const std::string& comment) {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    // The end record gives the comment's length in 16 bits, and a reader looks for the
    // end record no further back than that.
    if (comment.size() > ZipConfig::kMaxFieldLength) {
        errmsg = "The archive comment is " + std::to_string(comment.size()) +
                 " bytes long, more than the 65,535 a ZIP archive can hold";
        return false;
    }
    comment_ = comment;
    d->dirty = true;
    return true;
}

int64_t ZipArchive::AddFakeDuplicate(const std::shared_ptr<ZipEntry>& entry, const std::string& name,
                                     const std::optional<Date>& date,
                                     const std::shared_ptr<ZipExtraField>& extra) {
    if (!writeMode) {
        z_noWriteMsg();
        return 0;
    }
    if (!entry) {
        errmsg = "no entry reference given";
        return 0;
    }
    // A record without a name is no member any reader can show or extract.
    if (name.empty()) {
        errmsg = "Name must not be empty";
        return EmptyName;
    }
    if (d->EntryCount() >= kMaxEntries) {
        errmsg = kMsgTooManyEntries;
        return 0;
    }
    try {
        const ZipEncodedString stored = d->encodeForZip(name);
        std::shared_ptr<ZipExtraField> ext = extra;
        if (!ext) {
            ext = entry->ExtraField();
        }
        std::optional<MemoryBlock> record = z_cloneMB(entry->z_Header());
        if (!record) {
            throw OutOfBoundsException("the entry has no central record");
        }
        record->SetUInt16Value(Central::kNameLengthOffset, static_cast<uint16_t>(stored.Size() & 0xFFFF));
        record->SetUInt16Value(Central::kExtraLengthOffset, static_cast<uint16_t>(ext ? ext->Length() : 0));
        if (date) {
            // MS-DOS fields hold the years 1980 to 2107.
            const int year = std::clamp(date->Year() - 1980, 0, 127);
            record->SetUInt16Value(
                Central::kLastModTimeOffset,
                static_cast<uint16_t>(date->Hour() * 2048 + date->Minute() * 32 + date->Second() / 2));
            record->SetUInt16Value(Central::kLastModDateOffset,
                                   static_cast<uint16_t>(year * 512 + date->Month() * 32 + date->Day()));
        }
        record->SetUInt16Value(Central::kFlagsOffset,
                               static_cast<uint16_t>(record->UInt16Value(Central::kFlagsOffset) | 8u));
        // The entry refuses a name or extra field longer than a record can describe.
        auto duplicate = std::make_shared<ZipEntry>(d, std::move(*record), stored.Bytes(), ext,
                                                    entry->z_origEncodedComment().Bytes(), false,
                                                    ZipEntryBase::kOffsetFromRecord);
        const int64_t index = d->AppendEntry(std::move(duplicate));
        d->dirty = true;
        return index;
    } catch (const RuntimeException& error) {
        errmsg = "An unexpected error occured while adding a duplicate item: " +
                 ZipConfig::ShortDescription(error);
    } catch (const std::bad_alloc& error) {
        errmsg = "An unexpected error occured while adding a duplicate item: " +
                 ZipConfig::ShortDescription(error);
    }
    return ItemFailed;
}
