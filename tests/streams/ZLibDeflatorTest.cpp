/*
 * Exercises the compressing side of the zlib wrapper: input goes in through Write or Deflate, and
 * compressed pieces come out through a callback supplied by a Collector. Finish completes the
 * stream, so the tests that compare or unpack whole output call it first. The checks cover exact
 * bytes, piece size, a callback that refuses output, the CRC of the input and Reset, and finally
 * Python's zlib unpacks the result.
 */
#include "streams/ZLibDeflator.h"

#include "ZLibTestHelpers.h"
#include "streams/ZLibStreamException.h"

#include <gtest/gtest.h>

using Framing = ZLibStream::Framing;
using FlushCode = ZLibStream::FlushCode;

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would give a negative index into digits after the
    // shift.
    for (const unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// With a sink the caller can inspect the single pieces afterwards; the returned text joins all
// that the sink holds, including anything it held before the call.
std::string Compress(const std::string& input, int level, Framing framing, Collector* sink = nullptr) {
    Collector own;
    Collector& out = sink ? *sink : own;
    ZLibDeflator d(out.Proc(), level, framing);
    d.Write(input);
    d.Finish();
    return out.Joined();
}

} // namespace

TEST(ZLibDeflatorTest, SmallStreamsHaveTheExpectedBytes) {
    struct Row {
        int level;
        Framing framing;
        std::string input;
        std::string expectedStart; // hex
        size_t expectedSize;       // 0: not checked
    };
    // Level -1 is zlib's default and gives the same bytes as 6. The second header byte reflects
    // the level: 9C, DA and 01 for 6, 9 and 1. Empty input still yields the block 03 00, and zlib
    // framing adds the Adler-32 of nothing, 00 00 00 01; raw framing has neither header nor
    // checksum.
    const std::vector<Row> rows = {
        {-1, Framing::ZLib, "", "78 9C 03 00 00 00 00 01", 8},
        {6, Framing::ZLib, "", "78 9C 03 00 00 00 00 01", 8},
        {9, Framing::ZLib, "", "78 DA 03 00 00 00 00 01", 8},
        {9, Framing::ZLib, "abcdef", "78 DA", 0},
        {1, Framing::ZLib, "abcdef", "78 01", 0},
        {-1, Framing::Raw, "", "03 00", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expectedStart + " level " + std::to_string(row.level));
        const std::string out = Compress(row.input, row.level, row.framing);
        // n bytes print as 3n - 1 characters, so size / 3 + 1 gives n back: "78 9C" has 5
        // characters, and 5 / 3 + 1 = 2 bytes are compared.
        EXPECT_EQ(Hex(out.substr(0, row.expectedStart.size() / 3 + 1)), row.expectedStart);
        if (row.expectedSize) {
            EXPECT_EQ(out.size(), row.expectedSize);
        }
    }
}

TEST(ZLibDeflatorTest, ZeroInputWithoutFlushProducesNothing) {
    Collector sink;
    ZLibDeflator d(sink.Proc(), -1);
    // zlib 1.2.12 and later hand out the two header bytes on the first call of a stream even
    // without input; from then on an empty call has nothing to give.
    d.Write("abc");
    sink.pieces.clear();
    std::any context;
    EXPECT_TRUE(d.Deflate(nullptr, 0, FlushCode::NoFlush, context));
    d.Write(std::string_view());
    EXPECT_TRUE(sink.pieces.empty());
    d.Finish();
    EXPECT_FALSE(sink.pieces.empty());
}

TEST(ZLibDeflatorTest, OutputComesInPiecesOfAtMost64KiB) {
    Collector sink;
    const std::string input = PseudoRandomBytes(300000);
    Compress(input, 9, Framing::ZLib, &sink);
    // Pseudo-random input hardly shrinks, so 300000 bytes at 65536 a piece need at least 5 pieces.
    EXPECT_GT(sink.pieces.size(), 4u);
    EXPECT_EQ(sink.LargestPiece(), ZLibStream::kBufferSize);
}

TEST(ZLibDeflatorTest, WriterThatStopsEndsTheCallWithoutRaising) {
    Collector sink;
    sink.accept = false;
    // Level 0 stores without compressing, so the 200000 bytes must outgrow one output buffer and
    // the first refusal comes with input still left.
    ZLibDeflator d(sink.Proc(), 0);
    const std::string input = PseudoRandomBytes(200000);
    std::any context;
    EXPECT_FALSE(d.Deflate(Bytes(input), Size32(input), FlushCode::NoFlush, context));
    // The refused piece is still recorded, and the callback is not called again in that Deflate.
    EXPECT_EQ(sink.pieces.size(), 1u);
    EXPECT_NO_THROW(d.Write(input));
    // A finish cut short raises no 102 either; zlib keeps its pending output for the next call.
    EXPECT_FALSE(d.Deflate(nullptr, 0, FlushCode::Finish, context));
    sink.accept = true;
    EXPECT_TRUE(d.Deflate(nullptr, 0, FlushCode::Finish, context));
}

TEST(ZLibDeflatorTest, CRCCoversTheInputHoweverItIsSplit) {
    // Each split joins to "abcd", so the CRC must come out the same; the empty part must not
    // disturb it. The value covers the uncompressed input, not the bytes produced.
    const std::vector<std::vector<std::string>> splits = {{"abcd"}, {"ab", "cd"}, {"a", "", "bcd"}};
    for (const auto& split : splits) {
        Collector sink;
        ZLibDeflator d(sink.Proc(), -1);
        EXPECT_EQ(d.CRC(), 0);
        d.EnableCRCCalculation();
        for (const auto& part : split)
            d.Write(part);
        d.Finish();
        EXPECT_EQ(d.CRC(), 0xED82CD11);
        EXPECT_EQ(d.LastError(), 0);
    }
}

TEST(ZLibDeflatorTest, ResetStartsANewStreamWithTheCRCOff) {
    Collector sink;
    ZLibDeflator d(sink.Proc(), 9);
    d.EnableCRCCalculation();
    d.Write("some data that is dropped");
    d.Reset();
    EXPECT_EQ(d.CRC(), 0);
    // The dropped stream may already have handed out its header, which would otherwise stand
    // before the new output.
    sink.pieces.clear();
    d.Write("abcd");
    d.Finish();
    EXPECT_EQ(d.CRC(), 0);
    // Equality with a fresh level 9 stream shows that Reset keeps the level and carries over none
    // of the dropped data.
    EXPECT_EQ(sink.Joined(), Compress("abcd", 9, Framing::ZLib));
}

// Python's zlib reads what we write, in both framings, and finds nothing after the end.
TEST(ZLibDeflatorTest, PeerDecompressesOurOutput) {
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    const std::string input = MixedBytes(700000);
    WriteFile(dir / "input", input);
    struct Row {
        int level;
        Framing framing;
        int pythonWbits;
    };
    // Python takes a negative window size to mean raw deflate, so -15 pairs with Raw and 15 with
    // ZLib.
    for (const Row row : {Row{-1, Framing::ZLib, 15}, Row{9, Framing::ZLib, 15}, Row{-1, Framing::Raw, -15},
                          Row{1, Framing::Raw, -15}, Row{0, Framing::Raw, -15}}) {
        SCOPED_TRACE("level " + std::to_string(row.level) + " wbits " + std::to_string(row.pythonWbits));
        Collector sink;
        ZLibDeflator d(sink.Proc(), row.level, row.framing);
        // Odd-sized writes, as file chunks and small records arrive.
        for (size_t at = 0; at < input.size(); at += 12345)
            d.Write(std::string_view(input).substr(at, 12345));
        d.Finish();
        EXPECT_LE(sink.LargestPiece(), ZLibStream::kBufferSize);
        WriteFile(dir / "packed", sink.Joined());
        // With -c, argv[0] is "-c" itself, so the paths start at argv[1]. d.eof proves the stream
        // was properly ended, and unused_data would hold anything written after that end.
        const auto result =
            RunCommand({"python3", "-c",
                        "import sys, zlib\n"
                        "d = zlib.decompressobj(int(sys.argv[3]))\n"
                        "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
                        "ok = out == open(sys.argv[2], 'rb').read() and d.eof and not d.unused_data\n"
                        "print('ok' if ok else 'mismatch')\n",
                        dir / "packed", dir / "input", std::to_string(row.pythonWbits)});
        EXPECT_EQ(result.output, "ok\n");
    }
}
