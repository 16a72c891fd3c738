#pragma once

// Parametrised CRC-16 (width 16, polynomial, initial value, reflected input and output, final
// XOR) from a most-significant-bit-first table; CCITT is CRC-16/XMODEM, the checksum of
// MacBinary headers.

#include "platform/MemoryBlock.h"

#include <array>
#include <cstdint>
#include <string_view>

class clsCRC16 {
public:
    explicit clsCRC16(uint16_t polynomial);

    uint16_t CRC16(std::string_view bytes, uint16_t initial, bool reflectIn, bool reflectOut,
                   uint16_t xorOut) const;

    // CRC-16/XMODEM (0x1021, initial 0, no reflection, no final XOR) of length bytes of block
    // from offset. Throws OutOfBoundsException when they are not all inside the block.
    static uint16_t CCITT(const MemoryBlock& block, int64_t offset, int64_t length);

private:
    void table(uint16_t polynomial);
    // The low width bits of value in reverse order.
    static uint32_t reflect(uint32_t value, int width);

    std::array<uint16_t, 256> crc16table{};
};
