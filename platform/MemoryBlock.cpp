/*
 * Reads and writes integers and byte strings at offsets in a byte buffer. The typed accessors only
 * choose a width; Get and Put apply the byte order. Both, like the string pair, call Check before
 * they touch a byte, so a refused write changes nothing.
 */
#include "platform/MemoryBlock.h"

#include "platform/Exceptions.h"

#include <cstring>

void MemoryBlock::Check(size_t offset, size_t length) const {
    // Subtracts instead of adding, since offset + length could wrap around. With size 8, offset 6
    // and length 4 fail because 4 > 2; offset 8 passes with length 0 only.
    if (offset > mBytes.size() || length > mBytes.size() - offset)
        throw OutOfBoundsException("MemoryBlock access at " + std::to_string(offset) + "+" +
                                   std::to_string(length) + " beyond size " + std::to_string(mBytes.size()));
}

uint64_t MemoryBlock::Get(size_t offset, size_t width) const {
    Check(offset, width);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        // Takes the most significant byte first: bytes 01 02 give 0x0102 big-endian and 0x0201
        // little-endian.
        size_t byteIndex = mLittleEndian ? width - 1 - i : i;
        value = (value << 8) | mBytes[offset + byteIndex];
    }
    return value;
}

void MemoryBlock::Put(size_t offset, size_t width, uint64_t value) {
    Check(offset, width);
    for (size_t i = 0; i < width; ++i) {
        // The mirror of Get, least significant byte first: 0x0102 in two big-endian bytes stores
        // 02 at index 1, then 01 at index 0.
        size_t byteIndex = mLittleEndian ? i : width - 1 - i;
        mBytes[offset + byteIndex] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

uint8_t MemoryBlock::UInt8Value(size_t offset) const { return static_cast<uint8_t>(Get(offset, 1)); }
uint16_t MemoryBlock::UInt16Value(size_t offset) const { return static_cast<uint16_t>(Get(offset, 2)); }
uint32_t MemoryBlock::UInt32Value(size_t offset) const { return static_cast<uint32_t>(Get(offset, 4)); }
uint64_t MemoryBlock::UInt64Value(size_t offset) const { return Get(offset, 8); }
void MemoryBlock::SetUInt8Value(size_t offset, uint8_t value) { Put(offset, 1, value); }
void MemoryBlock::SetUInt16Value(size_t offset, uint16_t value) { Put(offset, 2, value); }
void MemoryBlock::SetUInt32Value(size_t offset, uint32_t value) { Put(offset, 4, value); }
void MemoryBlock::SetUInt64Value(size_t offset, uint64_t value) { Put(offset, 8, value); }

std::string MemoryBlock::StringValue(size_t offset, size_t length) const {
    Check(offset, length);
    return std::string(reinterpret_cast<const char*>(mBytes.data() + offset), length);
}

void MemoryBlock::SetStringValue(size_t offset, std::string_view bytes) {
    Check(offset, bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(mBytes.data() + offset, bytes.data(), bytes.size());
}
