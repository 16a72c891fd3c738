#pragma once

// The framework's byte buffer: an explicit size, a settable byte order and typed access at
// byte offsets. Every access is bounds-checked and throws OutOfBoundsException when it
// would leave the buffer. Resizing keeps the bytes below the old size and zero-fills the
// rest.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class MemoryBlock {
public:
    MemoryBlock() = default;
    explicit MemoryBlock(size_t size) : mBytes(size) {}
    explicit MemoryBlock(std::string_view bytes) : mBytes(bytes.begin(), bytes.end()) {}

    size_t Size() const { return mBytes.size(); }
    void SetSize(size_t size) { mBytes.resize(size); }
    bool LittleEndian() const { return mLittleEndian; }
    void SetLittleEndian(bool little) { mLittleEndian = little; }

    uint8_t UInt8Value(size_t offset) const;
    uint16_t UInt16Value(size_t offset) const;
    uint32_t UInt32Value(size_t offset) const;
    uint64_t UInt64Value(size_t offset) const;
    void SetUInt8Value(size_t offset, uint8_t value);
    void SetUInt16Value(size_t offset, uint16_t value);
    void SetUInt32Value(size_t offset, uint32_t value);
    void SetUInt64Value(size_t offset, uint64_t value);

    // length bytes from offset as a byte string.
    std::string StringValue(size_t offset, size_t length) const;
    void SetStringValue(size_t offset, std::string_view bytes);

    uint8_t* Data() { return mBytes.data(); }
    const uint8_t* Data() const { return mBytes.data(); }
    std::span<const uint8_t> Bytes() const { return mBytes; }
    std::string ToString() const { return std::string(mBytes.begin(), mBytes.end()); }

    bool operator==(const MemoryBlock& other) const { return mBytes == other.mBytes; }

private:
    void Check(size_t offset, size_t length) const;
    uint64_t Get(size_t offset, size_t width) const;
    void Put(size_t offset, size_t width, uint64_t value);

    std::vector<uint8_t> mBytes;
    bool mLittleEndian = false; // the framework's default is big-endian
};
