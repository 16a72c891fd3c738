/*
 * Drives the zip reader and writer adapters over in-memory streams, and the sequential output
 * stream through its handlers. The writer tests follow bytes from Write or WriteFromZLib through
 * the dropped prefix to the target stream; the reader tests follow prefix, slice and suffix out
 * through Read. Both adapters keep their own counters and error state, so the tests compare these
 * with the bytes that really moved.
 */
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "streams/ZipBinaryStreamReader.h"
#include "streams/ZipBinaryStreamWriter.h"
#include "streams/ZipSeqOutputStream.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// zlib's complete stream for empty input at the default level.
const std::string kEmptyZlib("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
} // namespace

TEST(ZipBinaryStreamWriter, DropsTheZlibHeaderOnly) {
    for (int64_t drop : {0, 2}) {
        SCOPED_TRACE(drop);
        auto bs = std::make_shared<BinaryStream>();
        ZipBinaryStreamWriter w(bs, drop);
        std::any context;
        EXPECT_TRUE(w.WriteFromZLib(reinterpret_cast<const uint8_t*>(kEmptyZlib.data()), 8, context));
        // BytesWritten leaves out the dropped bytes: 8 with nothing dropped, 6 with two.
        EXPECT_EQ(w.BytesWritten(), 8 - drop);
        EXPECT_EQ(bs->Data(), kEmptyZlib.substr(static_cast<size_t>(drop)));
    }
}

TEST(ZipBinaryStreamWriter, DropSpansPiecesAndTheCrcCoversEverything) {
    auto bs = std::make_shared<BinaryStream>();
    ZipBinaryStreamWriter w(bs, 2);
    // Switched on before the first write, so that the sum also takes in the bytes that are
    // dropped.
    w.EnableCRCCalculation();
    w.Write("a");
    // "a" used up one of the two bytes to drop, so "b" goes as well and only "cd" reaches the
    // stream.
    w.Write("bcd");
    EXPECT_EQ(bs->Data(), "cd");
    EXPECT_EQ(w.BytesWritten(), 2);
    EXPECT_EQ(w.CRC(), 0xED82CD11); // CRC-32 of "abcd"
}

TEST(ZipBinaryStreamWriter, RefusesAnUnexpectedZlibHeader) {
    auto bs = std::make_shared<BinaryStream>();
    ZipBinaryStreamWriter w(bs, 2);
    // The second byte differs from the 0x9C in kEmptyZlib, and that is enough for a refusal when
    // two bytes are to be dropped.
    const uint8_t level9[] = {0x78, 0xDA, 0x01};
    std::any context;
    EXPECT_THROW(w.WriteFromZLib(level9, 3, context), UnsupportedFormatException);

    ZipBinaryStreamWriter plain(bs, 0); // nothing to drop: nothing is checked
    EXPECT_TRUE(plain.WriteFromZLib(level9, 3, context));
}

TEST(ZipBinaryStreamReader, PrefixThenSliceThenSuffix) {
    auto bs = std::make_shared<BinaryStream>("0123456789");
    bs->SetPosition(3);
    ZipBinaryStreamReader r(bs, 5, "PP", "S");
    EXPECT_EQ(r.Read(1), "P"); // the prefix goes first, without touching the stream
    EXPECT_EQ(bs->Position(), 3u);
    // One prefix byte is already gone, so 1 + 5 + 1 = 7 bytes are left. Asking for 100 simply
    // returns those, without an error.
    EXPECT_EQ(r.Read(100), "P34567S");
    EXPECT_EQ(r.TotalRead(), 8);
    EXPECT_EQ(r.Remaining(), 0);
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.LastError(), 0);
    EXPECT_EQ(r.Read(1), "");
    // The error appears only on a read that starts at the end, not on the short read before it.
    EXPECT_EQ(r.LastError(), -39);
}

TEST(ZipBinaryStreamReader, ASliceBeyondTheStreamIsShortButCounted) {
    auto bs = std::make_shared<BinaryStream>("abc");
    ZipBinaryStreamReader r(bs, 10, "", "");
    EXPECT_EQ(r.Read(6), "abc");
    // The six bytes asked for are counted, not the three delivered: 10 - 6 = 4.
    EXPECT_EQ(r.Remaining(), 4);
}

TEST(ZipBinaryStreamReader, StreamFailuresBecomeErrorMinusOne) {
    auto bs = std::make_shared<BinaryStream>("abc");
    bs->Close();
    ZipBinaryStreamReader r(bs, 3, "x", "");
    // The failure also discards the prefix byte "x" that the same call would have returned, and
    // leaves nothing to read.
    EXPECT_EQ(r.Read(4), "");
    EXPECT_EQ(r.LastError(), -1);
    EXPECT_EQ(r.Remaining(), 0);
}

TEST(ZipSeqOutputStream, WritesLeaveThroughTheHandlerLittleEndian) {
    ZipSeqOutputStream s;
    std::vector<std::string> pieces;
    int calls = 0;
    s.OnWrite = [&](std::string_view data, bool& error) {
        pieces.emplace_back(data);
        // The third call sets error back to false, yet SeqStreamHadError() must stay true.
        error = (++calls == 2); // refuse the second write
    };
    bool closed = false;
    s.OnClose = [&] { closed = true; };
    s.WriteUInt32(0x08074B50);
    s.WriteUInt16(0x1234);
    s.Write("abc");
    EXPECT_EQ(pieces, (std::vector<std::string>{"PK\x07\x08", "\x34\x12", "abc"}));
    // The refused two bytes are not counted: 4 + 3 = 7.
    EXPECT_EQ(s.SeqStreamLength(), 7u);
    EXPECT_TRUE(s.SeqStreamHadError());
    s.SetLength(uint64_t{8} << 30); // declaring a huge end allocates nothing
    EXPECT_EQ(s.Length(), uint64_t{8} << 30);
    s.Close();
    EXPECT_TRUE(closed);
}

TEST(ZipSeqOutputStream, WithoutAHandlerEverythingCounts) {
    ZipSeqOutputStream s;
    s.Write("12345");
    s.WriteUInt32(1);
    // Five characters and a four-byte integer.
    EXPECT_EQ(s.SeqStreamLength(), 9u);
    EXPECT_FALSE(s.SeqStreamHadError());
}
