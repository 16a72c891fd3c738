#pragma once

// The items that entries of one open archive made on disk, by identity (device and inode):
// an entry whose destination is one of them must not write over it, whatever the names
// that led there (two names that decode alike, a file system that folds letter case).
// Items that were on disk before stay out of it and are replaced as ever.
//
// It costs O(1) per item made and 24 bytes: a record in fixed blocks, never moved, so
// growing copies nothing. A lookup is needed only where a destination exists already; the
// first one links the records into hash chains (a 4-byte head for every one or two
// records), which every later record then joins. An extraction into an empty folder never
// looks anything up and only appends.
//
// An entry is named by its address. The archive keeps every entry that made an item alive
// until the list is dropped (ZipArchiveData::z_retire), and an entry that goes all the
// same is forgotten first (Forget), so no record names an entry that is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class ZipEntry;

class ZipExtractedItems {
public:
    bool Empty() const { return mCount == 0; }
    // entry made the item; a later record of the same item wins.
    void Record(dev_t device, ino_t inode, const ZipEntry* entry);
    // The entry that made the item: nullopt when no entry of this open made it, null when
    // the entry that made it is gone.
    std::optional<const ZipEntry*> MadeBy(dev_t device, ino_t inode);
    // The entry is going: its records stay, naming no entry. O(records).
    void Forget(const ZipEntry* entry);
    void Clear();

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr size_t kBlock = 4096;

    struct Item {
        uint64_t inode = 0;
        const ZipEntry* entry = nullptr;
        uint32_t device = 0; // index into mDevices
        uint32_t next = kNone;
    };

    Item& At(uint32_t index) { return mBlocks[index / kBlock][index % kBlock]; }
    const Item& At(uint32_t index) const { return mBlocks[index / kBlock][index % kBlock]; }
    // The index of device in mDevices, or UINT32_MAX when it was never seen (add: seen now).
    uint32_t DeviceIndex(dev_t device, bool add);
    uint32_t DeviceIndex(dev_t device) const;
    size_t Bucket(uint32_t device, uint64_t inode) const;
    // The record of the item, or kNone; the records must be indexed.
    uint32_t Find(uint32_t device, uint64_t inode) const;
    // Links every record into heads chain heads (a power of two).
    void Index(size_t heads);

    std::vector<std::unique_ptr<Item[]>> mBlocks;
    std::vector<uint32_t> mHeads; // a power of two long, or empty until the first lookup
    std::vector<dev_t> mDevices;
    uint32_t mCount = 0;
};
