/*
 * Checks the configurable CRC-16 against known parameter sets over one fixed input, then the
 * static CCITT call over a byte range that must lie inside a memory block.
 */
#include "platform/Exceptions.h"
#include "streams/clsCRC16.h"

#include <gtest/gtest.h>

TEST(CRC16Test, PublishedCheckValues) {
    struct Row {
        const char* name;
        uint16_t polynomial, initial;
        bool reflectIn, reflectOut;
        uint16_t xorOut, check; // over "123456789"
    };
    const Row rows[] = {
        {"XMODEM", 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
        {"KERMIT", 0x1021, 0x0000, true, true, 0x0000, 0x2189},
        {"CCITT-FALSE", 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
        {"X-25", 0x1021, 0xFFFF, true, true, 0xFFFF, 0x906E},
        {"ARC", 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
        {"BUYPASS", 0x8005, 0x0000, false, false, 0x0000, 0xFEE8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const clsCRC16 crc(row.polynomial);
        EXPECT_EQ(crc.CRC16("123456789", row.initial, row.reflectIn, row.reflectOut, row.xorOut), row.check);
    }
}

TEST(CRC16Test, CCITTOverPartOfABlock) {
    const MemoryBlock block(std::string_view("xx123456789yy"));
    // Offset 2 and length 9 pick out the digits between the padding, so the result equals the
    // XMODEM row above.
    EXPECT_EQ(clsCRC16::CCITT(block, 2, 9), 0x31C3);
    EXPECT_EQ(clsCRC16::CCITT(block, 0, 0), 0);
    EXPECT_EQ(clsCRC16::CCITT(MemoryBlock(), 0, 0), 0);
    EXPECT_EQ(clsCRC16::CCITT(block, 13, 0), 0);
    // The block has 13 bytes: 5 + 9 = 14 runs one past the end, while offset 13 with length 0
    // still fits.
    EXPECT_THROW(clsCRC16::CCITT(block, 5, 9), OutOfBoundsException);
    EXPECT_THROW(clsCRC16::CCITT(block, -1, 2), OutOfBoundsException);
    EXPECT_THROW(clsCRC16::CCITT(block, 0, -1), OutOfBoundsException);
}
