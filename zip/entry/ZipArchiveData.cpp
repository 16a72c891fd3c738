/*
 * Keeps the archive's entries in a list with indices from 1, and handles stored names, companion
 * entries and members that share data. Removing an entry only empties its slot; a binary indexed
 * tree over the slots, mListedSum, maps an index to its slot, and the gaps are closed once they
 * outnumber the listed entries. The slots, their flags, the tree and the removed count must change
 * together. Each change to the list also raises mListVersion, by which dataSharing notices that
 * its index of header offsets is stale.
 */
#include "zip/entry/ZipArchiveData.h"

#include "platform/Exceptions.h"
#include "platform/TextCompare.h"
#include "platform/UnicodeNormalization.h"
#include "platform/Utf8.h"
#include "zip/entry/StreamPositionGuard.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

// Folder in which macOS archives keep the "._" companions of their files.
constexpr std::string_view kCompanionFolder = "__MACOSX/";

// Folds only the ASCII letters, independent of locale; bytes of multi-byte characters must match
// exactly.
bool StartsWithAsciiCaseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

ZipArchiveData::ZipArchiveData()
    : dosLatinUS(TextEncoding::DOSLatinUS()), filenameEncoding(findFileNameEncoding()) {
    setArchiveEncoding(TextEncoding::UTF8());
}

// Turns an index into a position in mEntries and throws for an index outside the list. Without
// removed slots this is a subtraction, otherwise a logarithmic descent.
size_t ZipArchiveData::z_slot(int64_t index) const {
    if (index < 1 || index > EntryCount()) {
        throw OutOfBoundsException("entry index " + std::to_string(index) + " outside 1.." +
                                   std::to_string(EntryCount()));
    }
    auto wanted = static_cast<size_t>(index);
    if (mRemovedCount == 0) {
        return wanted - 1;
    }
    // Descend the tree to the last node whose prefix holds fewer than wanted listed slots;
    // the slot after it is the index-th listed one.
    const size_t nodes = mListedSum.size() - 1;
    // Take four slots with the second removed, so nodes 1 to 4 hold 1, 1, 1 and 3. For index 2,
    // step 4 is refused (3 is not below 2), step 2 is taken and leaves 1 wanted, and step 1 is
    // refused. The result is slot 2, the third slot.
    size_t node = 0;
    for (size_t step = std::bit_floor(nodes); step > 0; step >>= 1) {
        if (node + step <= nodes && mListedSum[node + step] < wanted) {
            node += step;
            // The node has already moved, so this subtracts the sum of the range just passed.
            wanted -= mListedSum[node];
        }
    }
    return node;
}

// Closes the gaps while keeping the order. Slots change but indices do not, so the list version
// needs no change here.
void ZipArchiveData::z_compact() {
    size_t kept = 0;
    for (size_t slot = 0; slot < mEntries.size(); ++slot) {
        if (mListed[slot] != 0) {
            mEntries[kept++] = std::move(mEntries[slot]);
        }
    }
    mEntries.resize(kept);
    mListed.assign(kept, 1);
    mListedSum.resize(kept + 1);
    for (size_t node = 1; node <= kept; ++node) {
        // With every slot listed, a node's sum is the length of its range, which is its lowest set
        // bit: 2 for node 6, 8 for node 8.
        mListedSum[node] = node & (~node + 1);
    }
    mRemovedCount = 0;
}

// The reference points into the list, so a later change to the list can invalidate it. The pointer
// itself may be null, which lookup and mergeDittoEntries allow for.
const std::shared_ptr<ZipEntry>& ZipArchiveData::Entry(int64_t index) const {
    return mEntries[z_slot(index)];
}

int64_t ZipArchiveData::AppendEntry(std::shared_ptr<ZipEntry> entry) {
    // Nodes count from 1, so element 0 is a placeholder that keeps node n at position n.
    if (mListedSum.empty()) {
        mListedSum.push_back(0);
    }
    mEntries.push_back(std::move(entry));
    mListed.push_back(1);
    const size_t node = mEntries.size();
    // The lowest set bit is the number of slots the node covers, ending with its own: node 12
    // covers the 9th to the 12th.
    const size_t low = node & (~node + 1);
    size_t sum = 1;
    if (mRemovedCount == 0) {
        sum = low;
    } else {
        // The node's children are the nodes below it that end its range's earlier parts.
        for (size_t child = node - 1; child > node - low; child -= child & (~child + 1)) {
            // For node 8 this adds nodes 7, 6 and 4, which together cover the seven slots before
            // it.
            sum += mListedSum[child];
        }
    }
    mListedSum.push_back(sum);
    ++mListVersion;
    return EntryCount();
}

// Keeps an entry that leaves the list alive if it has made items and mExtracted is not empty. Such
// entries stay in mRetired until cleanup.
void ZipArchiveData::z_retire(const std::shared_ptr<ZipEntry>& entry) {
    if (entry && entry->z_madeItems() && !mExtracted.Empty()) {
        mRetired.push_back(entry);
    }
}

// The slot stays listed, so the tree and the counts are unaffected. The previous entry is handed
// back to the caller.
std::shared_ptr<ZipEntry> ZipArchiveData::SetEntry(int64_t index, std::shared_ptr<ZipEntry> entry) {
    ++mListVersion;
    std::shared_ptr<ZipEntry> old = std::exchange(mEntries[z_slot(index)], std::move(entry));
    z_retire(old);
    return old;
}

void ZipArchiveData::RemoveEntry(int64_t index) {
    const size_t slot = z_slot(index);
    z_retire(mEntries[slot]);
    mEntries[slot].reset();
    mListed[slot] = 0;
    // Steps through the nodes whose range includes the slot: the fifth slot is counted in nodes 5,
    // 6, 8, 16 and so on.
    for (size_t node = slot + 1; node < mListedSum.size(); node += node & (~node + 1)) {
        --mListedSum[node];
    }
    ++mRemovedCount;
    ++mListVersion;
    // With ten slots, the sixth removal triggers this. Waiting until more than half are empty
    // spreads the cost of compacting over many removals.
    if (mRemovedCount > mEntries.size() - mRemovedCount) {
        z_compact();
    }
}

// Keeps the first count listed entries. A count at or above the present one changes nothing; a
// negative one throws.
void ZipArchiveData::TruncateEntries(int64_t count) {
    if (count < 0) {
        throw OutOfBoundsException("negative entry count");
    }
    if (count < EntryCount()) {
        // A node covers only slots up to its own, so cutting the slots cuts the tree alike.
        const size_t slots = count == 0 ? 0 : z_slot(count) + 1;
        if (!mExtracted.Empty()) {
            for (size_t slot = slots; slot < mEntries.size(); ++slot) {
                z_retire(mEntries[slot]);
            }
        }
        mEntries.resize(slots);
        mListed.resize(slots);
        mListedSum.resize(slots + 1);
        // Gaps before the cut survive it. With the second of four slots removed and a count of 2,
        // three slots are kept, one of them empty.
        mRemovedCount = slots - static_cast<size_t>(count);
        ++mListVersion;
    }
}

// Drops one slash from the end, so the folder "a/b/" and the file "a/b" get the same key.
std::string ZipArchiveData::NameIndexKey(std::string_view storedName) {
    if (!storedName.empty() && storedName.back() == '/') {
        storedName.remove_suffix(1);
    }
    return std::string(storedName);
}

// Takes "._" companion entries out of the list and attaches each to the entry it belongs to, found
// by name in the index. Partners are erased from the index as they are used.
void ZipArchiveData::mergeDittoEntries(ZipNameIndex& index) {
    // Downwards, so that removing an entry leaves the indices still to visit in place.
    for (int64_t i = EntryCount(); i >= 1; --i) {
        const std::shared_ptr<ZipEntry> companion = Entry(i);
        if (!companion || !companion->HasDittoName()) {
            continue;
        }
        std::string_view name = companion->z_origEncodedName().Bytes();
        if (StartsWithAsciiCaseless(name, kCompanionFolder)) {
            name.remove_prefix(kCompanionFolder.size());
            // The companion folder itself and folders inside it have no partner to look for, so
            // their entries are just removed.
            if (name.empty() || name.back() == '/') {
                RemoveEntry(i);
                continue;
            }
        }
        // The last component that starts with "._". Searching the bytes is safe in Shift_JIS
        // and UTF-8: "/" is never part of a multi-byte character.
        size_t hit = name.rfind("/._");
        if (hit != std::string_view::npos) {
            ++hit;
        } else if (name.starts_with("._")) {
            // At the top level no slash comes before the "._".
            hit = 0;
        } else {
            continue;
        }
        // "__MACOSX/dir/._a.txt" has become "dir/._a.txt" here; the hit is 4, and leaving out the
        // two characters there gives "dir/a.txt".
        const std::string key = std::string(name.substr(0, hit)) + std::string(name.substr(hit + 2));
        const auto partner = index.find(key);
        if (partner == index.end()) {
            // Without a partner the companion stays listed as an ordinary entry.
            continue;
        }
        const std::shared_ptr<ZipEntry> adopter = partner->second;
        // A further companion with the same key finds nothing and stays listed. As the walk runs
        // downwards, the one nearest the end of the list is attached.
        index.erase(partner);
        RemoveEntry(i);
        if (adopter) {
            adopter->z_setAppleDoubleEntry(companion);
        }
        dittoFormat = true;
    }
}

// Replaces both kinds of separator so that the result is a single path component: "a/b\c" becomes
// "a-b-c".
std::string ZipArchiveData::cleanName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\\') {
            c = '-';
        }
    }
    return out;
}

// Keeps the bytes as they are and only labels them with the current encoding, so no decoding can
// fail here.
ZipEncodedString ZipArchiveData::decodeFromZip(std::string_view stored) const {
    return {std::string(stored), archiveEncoding};
}

ZipEncodedString ZipArchiveData::encodeForZip(std::string_view text) const {
    if (archiveEncoding.IsUnicode()) {
        return {archiveEncoding.EncodeOrUnderscore(text), archiveEncoding};
    }
    // Legacy code pages generally have accented letters only in composed form, so a letter
    // followed by a combining accent is joined first where possible.
    std::string prepared = UnicodeNormalization::ToNFCSafe(text);
    if (archiveEncoding.Base() == TextEncoding::kBaseDOSLatinUS) {
        // Through Windows Latin 1 first, as the framework converts DOS Latin US names; a
        // character Windows Latin 1 lacks is already "_" when it reaches code page 437.
        const TextEncoding latin1 = TextEncoding::WindowsLatin1();
        prepared = latin1.DecodeLossy(latin1.EncodeOrUnderscore(prepared));
    }
    return {archiveEncoding.EncodeOrUnderscore(prepared), archiveEncoding};
}

TextEncoding ZipArchiveData::findFileNameEncoding() { return TextEncoding::UTF8(); }

// Gives the position of the last match counted from 1 in code points, not bytes, and 0 for no
// match or an empty search. Looking for "/" in "é/a/b" gives 4, although the match is at byte
// offset 4 counted from zero, because "é" takes two bytes.
int64_t ZipArchiveData::lastInStr(std::string_view text, std::string_view search) {
    if (search.empty()) {
        return 0;
    }
    const size_t hit = text.rfind(search);
    if (hit == std::string_view::npos) {
        return 0;
    }
    return static_cast<int64_t>(Utf8::CodePointCount(text.substr(0, hit))) + 1;
}

// Equal bytes match whatever their encodings. Otherwise both names are decoded and compared
// without regard to case, and a name that cannot be decoded matches nothing else.
bool ZipArchiveData::sameStoredName(const ZipEncodedString& a, const ZipEncodedString& b) {
    if (a.Bytes() == b.Bytes()) {
        return true;
    }
    const std::optional<std::string> textA = a.Encoding().Decode(a.Bytes());
    const std::optional<std::string> textB = b.Encoding().Decode(b.Bytes());
    return textA && textB && TextCompare::EqualsCaseless(*textA, *textB);
}

// Linear search from first onwards, giving 0 when nothing matches. Passing the last result plus
// one finds the next entry of that name, and a start beyond the end is allowed.
int64_t ZipArchiveData::lookup(const ZipEncodedString& stored, int64_t first) const {
    if (first < 1) {
        throw OutOfBoundsException("entry index " + std::to_string(first) + " below 1");
    }
    for (int64_t i = first; i <= EntryCount(); ++i) {
        const std::shared_ptr<ZipEntry>& entry = Entry(i);
        if (entry && sameStoredName(stored, entry->z_origEncodedName())) {
            return i;
        }
    }
    return 0;
}

void ZipArchiveData::setArchiveEncoding(const std::optional<TextEncoding>& encoding) {
    // Without a given encoding the file name encoding takes its place.
    archiveEncoding = encoding ? *encoding : filenameEncoding;
}

void ZipArchiveData::cleanup() {
    // Taken out first but closed last, so the other members are already reset should closing
    // throw.
    std::shared_ptr<BinaryStream> stream = std::move(zipStream);
    zipStream.reset();
    // First, so that the entries let go below have nothing to be forgotten in.
    mExtracted.Clear();
    mRetired.clear();
    mEntries.clear();
    mListed.clear();
    mListedSum.clear();
    mRemovedCount = 0;
    // Raised rather than set back to zero, so that a header index built earlier cannot pass for
    // current.
    ++mListVersion;
    mHeaderStarts.clear();
    mSharedHeader.reset();
    tree.reset();
    monitor.reset();
    theFile.reset();
    if (stream) {
        stream->Close();
    }
}

// True when the central record has the data descriptor flag, the local header lacks it, and their
// other flags agree. A localFlags of -1 means the local flags are to be read from the stream.
bool ZipArchiveData::isFakeEntry(const MemoryBlock& record, int64_t localFlags) const {
    MemoryBlock central = record; // read little-endian whatever order the caller's block has
    central.SetLittleEndian(true);
    const uint16_t flags = central.UInt16Value(ZipConfig::LongFileHeader::kFlagsOffset);
    if ((flags & ZipConfig::kFlagDataDescriptor) == 0) {
        return false;
    }
    uint32_t local = static_cast<uint32_t>(localFlags) & 0xFFFF;
    if (localFlags == -1) {
        if (!zipStream) {
            throw NilObjectException("the archive has no open stream");
        }
        StreamPositionGuard keep(*zipStream);
        // Added in 64 bits, so an offset close to 4 GiB does not wrap around.
        zipStream->SetPosition(
            uint64_t{central.UInt32Value(ZipConfig::LongFileHeader::kLocalHeaderOffsetOffset)} +
            ZipConfig::ShortFileHeader::kFlagsOffset);
        const std::string bytes = zipStream->Read(2);
        if (bytes.size() != 2) {
            return false;
        }
        local = static_cast<uint8_t>(bytes[0]) | (uint32_t{static_cast<uint8_t>(bytes[1])} << 8);
    }
    // Central flags 0x0808 and local flags 0x0800 give true, the descriptor flag being 0x0008. If
    // the local header has that flag too, the comparison fails.
    return (flags & ~uint32_t{ZipConfig::kFlagDataDescriptor} & 0xFFFF) == local;
}

// Tells whether the member occupying start up to end shares those bytes with others. It looks for
// records with the same header offset, then for another header inside the range, and last weighs
// how often duplicates would repeat the data.
ZipArchiveData::Sharing ZipArchiveData::dataSharing(const ZipEntry& entry, uint64_t start, uint64_t end,
                                                    uint32_t localFlags, uint64_t size) {
    const auto byOffset = [](const auto& item, uint64_t offset) { return item.first < offset; };
    const auto beyond = [](uint64_t offset, const auto& item) { return offset < item.first; };
    // An index item counts only while its entry is alive and still at the recorded offset.
    const auto current = [](const auto& item) {
        const std::shared_ptr<ZipEntry> e = item.second.lock();
        return e && e->localHeaderOffset() == item.first;
    };
    // Offsets can move when the archive is rewritten: an index that no longer holds this
    // entry where it is, or whose hit has moved, is built again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (mHeaderStartsVersion != mListVersion || attempt > 0) {
            mHeaderStarts.clear();
            ++z_sharingIndexBuilds;
            mSharedHeader.reset();
            for (size_t slot = 0; slot < mEntries.size(); ++slot) {
                if (const std::shared_ptr<ZipEntry>& listed = mEntries[slot]; listed && mListed[slot] != 0) {
                    mHeaderStarts.emplace_back(listed->localHeaderOffset(), listed);
                    // An attached companion is no longer in the list, but its bytes still take up
                    // room in the archive.
                    if (const std::shared_ptr<ZipEntry>& companion = listed->z_appleDoubleEntry()) {
                        mHeaderStarts.emplace_back(companion->localHeaderOffset(), companion);
                    }
                }
            }
            // Stable: the records of one header stay in list order, which ranks duplicates.
            std::stable_sort(mHeaderStarts.begin(), mHeaderStarts.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            mHeaderStartsVersion = mListVersion;
        }
        // The range from first to after holds the records at exactly this offset; after is the
        // next header beyond it.
        const auto first = std::lower_bound(mHeaderStarts.begin(), mHeaderStarts.end(), start, byOffset);
        const auto after = std::upper_bound(first, mHeaderStarts.end(), start, beyond);
        const auto records = static_cast<size_t>(after - first);
        // The ranking is kept for the header last asked about, so that many records sharing one
        // header do not each rank all the others again.
        if (records > 1 &&
            (!mSharedHeader || mSharedHeader->start != start || mSharedHeader->records != records)) {
            SharedHeader shared{.start = start, .records = records, .owners = 0, .duplicateRank = {}};
            size_t duplicates = 0;
            for (auto it = first; it != after; ++it) {
                if (const std::shared_ptr<ZipEntry> other = it->second.lock()) {
                    // The unsigned flags can never become -1 here, so this does not read from the
                    // stream.
                    const bool duplicate = isFakeEntry(other->z_Header(), localFlags);
                    shared.owners += duplicate ? 0 : 1;
                    // Duplicates are numbered from 0 in list order; other records get kOwner.
                    shared.duplicateRank[other.get()] = duplicate ? duplicates++ : kOwner;
                }
            }
            mSharedHeader = std::move(shared);
        }
        // This entry must itself be among the records found. If it is not, the index is out of
        // date and is built again once.
        const bool listed = records == 1 ? first->second.lock().get() == &entry
                                         : records > 1 && mSharedHeader->duplicateRank.count(&entry) > 0;
        if (!listed && attempt == 0) {
            continue;
        }
        // A header inside this member's bytes: one member holds another.
        if (after != mHeaderStarts.end() && after->first < end) {
            // The items are sorted, so testing the nearest header beyond start is enough: for a
            // member from 100 to 500, one at 300 overlaps. A hit that has since moved leads to a
            // rebuild first.
            if (!current(*after) && attempt == 0) {
                continue;
            }
            return Sharing::Overlaps;
        }
        if (records <= 1) {
            return Sharing::Alone;
        }
        const auto rank = mSharedHeader->duplicateRank.find(&entry);
        if (rank == mSharedHeader->duplicateRank.end() || rank->second == kOwner) {
            // Records that share this header: at most one of them may be no duplicate.
            return isFakeEntry(entry.z_Header(), localFlags) || mSharedHeader->owners <= 1
                       ? Sharing::Alone
                       : Sharing::Overlaps;
        }
        // The first few duplicates pass whatever their size.
        if (rank->second < kDuplicatesAlwaysRead) {
            return Sharing::Alone;
        }
        // The shared bytes count once, plus one central record for each entry. Size times the
        // number of records may not exceed kMaxDeflateRatio times that sum.
        const uint64_t footprint = (end - start) + records * ZipConfig::LongFileHeader::kSize;
        return records * size <= kMaxDeflateRatio * footprint ? Sharing::Alone : Sharing::TooManyCopies;
    }
    return Sharing::Alone;
}

// Moves the low 16 bits up and reads the result as a signed 32-bit number: 1 gives 65536, 0x8000
// gives -2147483648.
int64_t ZipArchiveData::ShiftLeft16(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFF) << 16);
}

// Takes bits 16 to 31 without a sign, so -1 gives 65535.
int64_t ZipArchiveData::ShiftRight16(int64_t value) { return (static_cast<uint32_t>(value) >> 16) & 0xFFFF; }
