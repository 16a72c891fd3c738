/*
 * Remembers which entry made which item on disk, in an append-only table that becomes a hash table
 * on the first lookup. Record only appends while mHeads is empty; MadeBy builds the chains through
 * Index, and from then on Record updates or links as it goes. Chains hold record indexes, not
 * pointers, and end in kNone. Clear drops the chains as well, which returns the table to plain
 * appending.
 */
#include "zip/entry/ZipExtractedItems.h"

#include <algorithm>
#include <bit>

namespace {

// Spreads neighbouring inode numbers over the low bits, the only ones Bucket keeps.
uint64_t Mix(uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ULL;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

} // namespace

uint32_t ZipExtractedItems::DeviceIndex(dev_t device) const {
    const auto it = std::find(mDevices.begin(), mDevices.end(), device);
    return it == mDevices.end() ? kNone : static_cast<uint32_t>(it - mDevices.begin());
}

uint32_t ZipExtractedItems::DeviceIndex(dev_t device, bool add) {
    const uint32_t index = static_cast<const ZipExtractedItems&>(*this).DeviceIndex(device);
    if (index != kNone || !add) {
        return index;
    }
    mDevices.push_back(device);
    return static_cast<uint32_t>(mDevices.size() - 1);
}

size_t ZipExtractedItems::Bucket(uint32_t device, uint64_t inode) const {
    // The mask works as a remainder only because the number of heads is a power of two. Devices
    // that collide here do no harm, as Find compares both inode and device.
    return static_cast<size_t>(Mix(inode ^ (uint64_t{device} << 48))) & (mHeads.size() - 1);
}

uint32_t ZipExtractedItems::Find(uint32_t device, uint64_t inode) const {
    if (mHeads.empty() || device == kNone) {
        return kNone;
    }
    for (uint32_t i = mHeads[Bucket(device, inode)]; i != kNone; i = At(i).next) {
        if (At(i).inode == inode && At(i).device == device) {
            return i;
        }
    }
    return kNone;
}

void ZipExtractedItems::Index(size_t heads) {
    // The heads alone are built: the records stay where they are and are linked anew, in
    // the order they came, so that a later record of an item is the one found.
    mHeads.assign(heads, kNone);
    for (uint32_t i = 0; i < mCount; ++i) {
        Item& item = At(i);
        const size_t bucket = Bucket(item.device, item.inode);
        // Each record goes in front of its chain, so the newest duplicate is met first.
        item.next = mHeads[bucket];
        mHeads[bucket] = i;
    }
}

void ZipExtractedItems::Record(dev_t device, ino_t inode, const ZipEntry* entry) {
    const uint32_t dev = DeviceIndex(device, true);
    if (!mHeads.empty()) {
        const uint32_t found = Find(dev, inode);
        if (found != kNone) {
            At(found).entry = entry;
            return;
        }
    }
    // Four thousand million items would take 96 GB here: more than any disk extracts.
    if (mCount == kNone) {
        return;
    }
    // A new block is due when the count reaches the end of the last one: at 4096 records, 4096 /
    // 4096 equals the one block present.
    if (mCount % kBlock == 0 && mCount / kBlock == mBlocks.size()) {
        mBlocks.push_back(std::make_unique<Item[]>(kBlock));
    }
    const uint32_t index = mCount++;
    At(index) = Item{inode, entry, dev, kNone};
    // Until something is looked up, records are only appended.
    if (mHeads.empty()) {
        return;
    }
    // The new record is already counted and stored, so Index links it with the others. With 64
    // heads, the 65th record doubles them to 128.
    if (mCount > mHeads.size()) {
        Index(mHeads.size() * 2);
        return;
    }
    const size_t bucket = Bucket(dev, inode);
    At(index).next = mHeads[bucket];
    mHeads[bucket] = index;
}

std::optional<const ZipEntry*> ZipExtractedItems::MadeBy(dev_t device, ino_t inode) {
    if (mHeads.empty() && mCount > 0) {
        // 100 records get 128 heads. With no records the heads stay empty and Find reports
        // nothing.
        Index(std::max<size_t>(64, std::bit_ceil(size_t{mCount})));
    }
    const uint32_t found = Find(DeviceIndex(device), inode);
    if (found == kNone) {
        return std::nullopt;
    }
    return At(found).entry;
}

void ZipExtractedItems::Forget(const ZipEntry* entry) {
    // Goes over the records rather than the chains, so it also works before the first lookup, and
    // it does not stop at a match because one entry may have several records.
    for (uint32_t i = 0; i < mCount; ++i) {
        if (At(i).entry == entry) {
            At(i).entry = nullptr;
        }
    }
}

void ZipExtractedItems::Clear() {
    mBlocks.clear();
    mHeads.clear();
    mDevices.clear();
    mCount = 0;
}
