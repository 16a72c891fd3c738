/*
 * Computes CRC-16 values a byte at a time from a 256-entry table built once per polynomial;
 * reflection and the final XOR are applied around that loop.
 */
#include "streams/clsCRC16.h"

#include "platform/Exceptions.h"

clsCRC16::clsCRC16(uint16_t polynomial) { table(polynomial); }

void clsCRC16::table(uint16_t polynomial) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i << 8;
        // Bits pushed above bit 15 stay in v but are never tested and are masked off at the end.
        // For i = 1 the last shift gives 0x10000, so the entry is the polynomial itself.
        for (int bit = 0; bit < 8; ++bit)
            v = (v << 1) ^ ((v & 0x8000) ? polynomial : 0u);
        crc16table[i] = static_cast<uint16_t>(v & 0xFFFF);
    }
}

uint32_t clsCRC16::reflect(uint32_t value, int width) {
    uint32_t out = 0;
    for (int bit = 0; bit < width; ++bit) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

uint16_t clsCRC16::CRC16(std::string_view bytes, uint16_t initial, bool reflectIn, bool reflectOut,
                         uint16_t xorOut) const {
    uint32_t crc = initial;
    for (const char c : bytes) {
        uint32_t b = static_cast<uint8_t>(c);
        if (reflectIn)
            b = reflect(b, 8);
        crc = (crc16table[(b ^ (crc >> 8)) & 0xFF] ^ (crc << 8)) & 0xFFFF;
    }
    if (reflectOut)
        crc = reflect(crc, 16);
    return static_cast<uint16_t>(crc ^ xorOut);
}

uint16_t clsCRC16::CCITT(const MemoryBlock& block, int64_t offset, int64_t length) {
    // offset is checked first, so the subtraction cannot wrap.
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > block.Size() ||
        static_cast<uint64_t>(length) > block.Size() - static_cast<uint64_t>(offset))
        throw OutOfBoundsException("CCITT: range outside the block");
    static const clsCRC16 mCCITT(0x1021);
    std::string_view bytes;
    // A zero length leaves the view empty and the result 0.
    if (length > 0)
        bytes = std::string_view(reinterpret_cast<const char*>(block.Data()) + offset,
                                 static_cast<size_t>(length));
    return mCCITT.CRC16(bytes, 0, false, false, 0);
}
