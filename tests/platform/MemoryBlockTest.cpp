/*
 * Checks a byte buffer through typed reads and writes: byte order, bounds and resizing, each on
 * its own small block.
 */
#include "platform/MemoryBlock.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

TEST(MemoryBlock, TypedAccessFollowsByteOrder) {
    MemoryBlock mb(8);
    mb.SetUInt32Value(0, 0x01020304);
    EXPECT_EQ(mb.StringValue(0, 4), std::string("\x01\x02\x03\x04", 4)); // big-endian by default
    mb.SetLittleEndian(true);
    mb.SetUInt32Value(4, 0x08074B50);
    // With the least significant byte first, 0x08074B50 is stored as 50 4B 07 08, and 50 4B is
    // "PK".
    EXPECT_EQ(mb.StringValue(4, 4), "PK\x07\x08");
    EXPECT_EQ(mb.UInt16Value(4), 0x4B50);
    // Bytes 01 02 03 04 were written big-endian; changing the order reinterprets them and does not
    // move them.
    EXPECT_EQ(mb.UInt32Value(0), 0x04030201u);
    mb.SetUInt64Value(0, 0x1122334455667788ull);
    EXPECT_EQ(mb.UInt64Value(0), 0x1122334455667788ull);
    EXPECT_EQ(mb.UInt8Value(0), 0x88);
}

TEST(MemoryBlock, EveryAccessOutsideTheBufferThrows) {
    MemoryBlock mb(4);
    EXPECT_NO_THROW(mb.UInt32Value(0));
    EXPECT_THROW(mb.UInt32Value(1), OutOfBoundsException);
    EXPECT_THROW(mb.UInt8Value(4), OutOfBoundsException);
    EXPECT_THROW(mb.SetUInt16Value(3, 1), OutOfBoundsException);
    EXPECT_THROW(mb.StringValue(2, 3), OutOfBoundsException);
    // An offset near SIZE_MAX must not wrap around into the buffer.
    EXPECT_THROW(mb.StringValue(SIZE_MAX, 2), OutOfBoundsException);
    EXPECT_NO_THROW(mb.StringValue(4, 0));
}

TEST(MemoryBlock, ResizeKeepsBytesAndZeroFills) {
    MemoryBlock mb(std::string_view("abc"));
    mb.SetSize(5);
    // The explicit length 5 is needed because the literal would otherwise end at its first NUL.
    EXPECT_EQ(mb.ToString(), std::string("abc\0\0", 5));
    mb.SetSize(2);
    EXPECT_EQ(mb.ToString(), "ab");
}
