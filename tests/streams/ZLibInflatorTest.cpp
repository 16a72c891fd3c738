/*
 * Exercises the decompressing side of the zlib wrapper in its two modes. In push mode the caller
 * hands compressed bytes to Inflate and a Collector receives the output; in pull mode Read fetches
 * compressed input from a source and returns plain bytes. The tests separate three outcomes: a
 * stream decoded to its end, input that merely runs out, and damaged data. Streams come from the
 * deflator, from Python and from zip, so the end of a raw entry is also checked against other
 * encoders.
 */
#include "streams/ZLibInflator.h"

#include "ZLibTestHelpers.h"
#include "streams/ZLibDeflator.h"
#include "streams/ZLibStreamException.h"

#include <gtest/gtest.h>
#include <memory>

using Framing = ZLibStream::Framing;
using FlushCode = ZLibStream::FlushCode;

namespace {

std::string Compress(const std::string& input, int level, Framing framing) {
    Collector sink;
    ZLibDeflator d(sink.Proc(), level, framing);
    d.Write(input);
    d.Finish();
    return sink.Joined();
}

uint32_t Crc(const std::string& s) { return ZLibStream::CRC32(0, Bytes(s), Size32(s)); }

// Lowest byte first: 78 56 34 12 gives 0x12345678. The cast to unsigned char stops bytes from 0x80
// up from spreading sign bits over the result. The caller must make sure that four bytes exist at
// the offset.
uint32_t LE32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// data is the raw deflate stream, while crc and size describe the content after unpacking.
struct RawEntry {
    std::string data;
    uint32_t crc = 0;
    size_t size = 0;
};

// The deflate data of the one member of an archive made by Info-ZIP zip, as entry reading
// finds it: no zlib header, no Adler-32.
RawEntry ZipMember(const TempDir& dir, const std::string& content) {
    WriteFile(dir / "member.txt", content);
    // A second call in the same folder replaces the member in a.zip, because -j drops the path and
    // the name is the same; the archive keeps a single entry and the offsets below still hold.
    const auto result = RunCommand({"zip", "-q", "-j", "-6", dir / "a.zip", dir / "member.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string zip = ReadFile(dir / "a.zip");
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04"));
    // Flag bit 3 would mean that CRC and sizes follow the data, and the header fields read below
    // could not be used.
    EXPECT_EQ(zip[6] & 8, 0) << "sizes are in a data descriptor";
    // zip stores content that deflate cannot shrink, empty files included, so callers need content
    // that compresses.
    EXPECT_EQ(zip[8], 8) << "not deflated";
    // The local header has 30 fixed bytes, then the name and the extra field, whose 16-bit lengths
    // stand at 26 and 28; the mask drops the two bytes LE32 reads too many. For "member.txt" the
    // data starts at 40 plus the extra length.
    const size_t start = 30 + (LE32(zip, 26) & 0xFFFF) + (LE32(zip, 28) & 0xFFFF);
    // The fields at 18, 14 and 22 are compressed size, CRC and uncompressed size, in the order
    // RawEntry declares its members.
    return {zip.substr(start, LE32(zip, 18)), LE32(zip, 14), LE32(zip, 22)};
}

RawEntry PythonRaw(const TempDir& dir, const std::string& content) {
    WriteFile(dir / "plain", content);
    const auto result = RunCommand({"python3", "-c",
                                    "import sys, zlib\n"
                                    "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                                    "data = open(sys.argv[1], 'rb').read()\n"
                                    "open(sys.argv[2], 'wb').write(c.compress(data) + c.flush())\n",
                                    dir / "plain", dir / "raw"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The CRC is computed here from the content, whereas ZipMember takes the one zip recorded.
    return {ReadFile(dir / "raw"), Crc(content), content.size()};
}

// Reads size bytes in the pieces entry reading asks for, then the one extra byte.
std::string ReadLikeEntryReading(ZLibInflator& in, size_t size) {
    std::string out;
    while (out.size() < size) {
        // A size of 40000 is asked for as 16384, 16384 and 7232, never beyond what is expected.
        const std::string piece = in.Read(static_cast<int64_t>(std::min<size_t>(16384, size - out.size())));
        if (piece.empty())
            break;
        out += piece;
    }
    // All content can be out before the end-of-block code has been decoded. This read lets the
    // inflator reach the end, so callers may check IsFinished afterwards; for an empty entry it is
    // the only read.
    EXPECT_EQ(in.Read(1), "");
    return out;
}

} // namespace

TEST(ZLibInflatorTest, PushZeroLengthDoesNothing) {
    Collector sink;
    ZLibInflator in(sink.Proc());
    std::any context;
    // Both start with values the call must overwrite, so an output left untouched is noticed.
    uint32_t consumed = 7;
    bool finished = true;
    EXPECT_TRUE(in.Inflate(nullptr, 0, consumed, finished, context));
    EXPECT_EQ(consumed, 0u);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(sink.pieces.empty());
}

TEST(ZLibInflatorTest, PushInflatesAStreamInParts) {
    const std::string packed = Compress("abcdef", 9, Framing::ZLib);
    Collector sink;
    ZLibInflator in(sink.Proc());
    std::any context;
    uint32_t consumed = 0;
    bool finished = true;
    EXPECT_TRUE(in.Inflate(Bytes(packed), 5, consumed, finished, context));
    EXPECT_EQ(consumed, 5u);
    EXPECT_FALSE(finished);
    // Five bytes are the 2-byte zlib header and 24 bits of deflate data. The block header takes 3
    // bits and each of these letters 8, so "ab" needs 19 bits, while "c" would need 27.
    EXPECT_EQ(sink.Joined(), "ab");
    const std::string rest = packed.substr(5);
    EXPECT_TRUE(in.Inflate(Bytes(rest), Size32(rest), consumed, finished, context));
    // consumed counts the bytes of this call alone, not of the whole stream, and includes the
    // Adler-32 at the end.
    EXPECT_EQ(consumed, rest.size());
    EXPECT_TRUE(finished);
    EXPECT_EQ(sink.Joined(), "abcdef");
}

// Input that ends exactly where the output fills the buffer: the extra pass zlib gets finds
// nothing to do, which is not a failure.
TEST(ZLibInflatorTest, PushOutputFillingTheBufferAsInputEndsIsSuccess) {
    const std::string input = PseudoRandomBytes(100000);
    // Stored blocks: every input byte after a block header is one output byte, so the split
    // point is exact.
    const std::string packed = Compress(input, 0, Framing::ZLib);
    // Plain zlib finds the split: given exactly one buffer of output space, total_in tells how
    // many packed bytes fill it. Z_OK rather than Z_STREAM_END confirms that more data follows.
    z_stream probe{};
    ASSERT_EQ(inflateInit(&probe), Z_OK);
    std::string scratch(ZLibStream::kBufferSize, '\0');
    probe.next_in = const_cast<Bytef*>(Bytes(packed));
    probe.avail_in = Size32(packed);
    probe.next_out = reinterpret_cast<Bytef*>(scratch.data());
    probe.avail_out = Size32(scratch);
    ASSERT_EQ(inflate(&probe, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(probe.avail_out, 0u);
    const auto split = static_cast<uint32_t>(probe.total_in);
    inflateEnd(&probe);

    Collector sink;
    ZLibInflator in(sink.Proc());
    std::any context;
    uint32_t consumed = 0;
    bool finished = true;
    EXPECT_TRUE(in.Inflate(Bytes(packed), split, consumed, finished, context));
    EXPECT_EQ(consumed, split);
    EXPECT_FALSE(finished);
    EXPECT_EQ(sink.Joined(), input.substr(0, ZLibStream::kBufferSize));
    const std::string rest = packed.substr(split);
    EXPECT_TRUE(in.Inflate(Bytes(rest), Size32(rest), consumed, finished, context));
    EXPECT_TRUE(finished);
    EXPECT_EQ(sink.Joined(), input);
}

TEST(ZLibInflatorTest, PushFailures) {
    const std::string packed = Compress(PseudoRandomBytes(200000), 0, Framing::ZLib);
    Collector stopping;
    stopping.accept = false;
    ZLibInflator in(stopping.Proc());
    std::any context;
    uint32_t consumed = 0;
    bool finished = true;
    EXPECT_FALSE(in.Inflate(Bytes(packed), Size32(packed), consumed, finished, context));
    EXPECT_EQ(stopping.pieces.size(), 1u);
    // Even when the callback stops the call, consumed reports how far the input was used.
    EXPECT_GT(consumed, 0u);
    EXPECT_LT(consumed, packed.size());
    EXPECT_FALSE(finished);

    Collector sink;
    ZLibInflator damaged(sink.Proc(), Framing::Raw);
    // The low three bits of 0x07 announce a final block of type 3, which deflate reserves, so the
    // first byte alone is enough to fail.
    const std::string badBlockType = "\x07\x00\x00\x00";
    EXPECT_FALSE(damaged.Inflate(Bytes(badBlockType), Size32(badBlockType), consumed, finished, context));
    EXPECT_FALSE(finished);
    EXPECT_FALSE(damaged.Message().empty());
}

TEST(ZLibInflatorTest, PullRoundTripIsExact) {
    const std::string input = MixedBytes(400000);
    for (const Framing framing : {Framing::ZLib, Framing::Raw}) {
        const std::string packed = Compress(input, -1, framing);
        // The counts run from many small reads to one far larger than the 400000 bytes of content.
        for (const int64_t count : {int64_t{1000}, int64_t{65536}, int64_t{1} << 24}) {
            SCOPED_TRACE(std::to_string(count) + (framing == Framing::Raw ? " raw" : " zlib"));
            ZLibInflator in(std::make_shared<StringSource>(packed), framing);
            in.EnableCRCCalculation();
            std::string out;
            for (std::string piece; !(piece = in.Read(count)).empty();)
                out += piece;
            EXPECT_EQ(out, input);
            EXPECT_TRUE(in.IsFinished());
            EXPECT_FALSE(in.HadDataError());
            EXPECT_EQ(in.LastError(), 0);
            EXPECT_EQ(in.CRC(), Crc(input));
            // In zlib framing this includes the header and the checksum, not only the deflate
            // data.
            EXPECT_EQ(in.TotalIn(), packed.size());
        }
    }
}

TEST(ZLibInflatorTest, PullEmptyReadsAskNothingAndGiveNothing) {
    auto source = std::make_shared<StringSource>(Compress("abc", -1, Framing::ZLib));
    ZLibInflator in(source);
    uint8_t byte = 0;
    EXPECT_EQ(in.Read(&byte, 0, 0), 0u);
    EXPECT_EQ(in.Read(0), "");
    // A read of zero bytes must not touch the source.
    EXPECT_EQ(source->reads, 0);

    ZLibInflator empty(std::make_shared<StringSource>(""), Framing::Raw);
    EXPECT_EQ(empty.Read(100), "");
    // Input that runs out is neither an end nor damage; a caller has to check IsFinished to notice
    // a truncated stream.
    EXPECT_FALSE(empty.IsFinished());
    EXPECT_FALSE(empty.HadDataError());
}

TEST(ZLibInflatorTest, PullFetchesInputInChunks) {
    const std::string packed = Compress(PseudoRandomBytes(20000), -1, Framing::Raw);
    auto source = std::make_shared<StringSource>(packed);
    ZLibInflator in(source, Framing::Raw);
    EXPECT_EQ(in.Read(100000).size(), 20000u);
    // The division rounds up: 20010 packed bytes would give (20010 + 4095) / 4096 = 5 fetches.
    // Equality also rules out another fetch once the final block has been decoded.
    EXPECT_EQ(source->reads, static_cast<int>((packed.size() + 4095) / 4096));
}

// The end of a ZIP entry's raw deflate data, from real peers: finished once the final block
// is decoded, with the CRC and the consumed count exact even when more bytes follow.
TEST(ZLibInflatorTest, RawPullFindsTheEndOfPeerEntries) {
    if (!HaveTool("python3") || !HaveTool("zip"))
        GTEST_SKIP() << "python3 or zip missing";
    TempDir dir;
    const std::string content = MixedBytes(300000, 11);
    const std::vector<std::pair<std::string, RawEntry>> entries = {
        {"python", PythonRaw(dir, content)},
        {"zip", ZipMember(dir, content)},
        {"python, empty", PythonRaw(dir, "")},
        {"zip, small", ZipMember(dir, "hello hello hello")},
    };
    for (const auto& [name, entry] : entries) {
        for (const std::string& trailer : {std::string(), std::string("PK\x07\x08 next record")}) {
            SCOPED_TRACE(name + (trailer.empty() ? "" : " + trailer"));
            ZLibInflator in(std::make_shared<StringSource>(entry.data + trailer), Framing::Raw);
            in.EnableCRCCalculation();
            const std::string out = ReadLikeEntryReading(in, entry.size);
            EXPECT_EQ(out.size(), entry.size);
            EXPECT_TRUE(in.IsFinished());
            EXPECT_FALSE(in.HadDataError());
            EXPECT_EQ(in.CRC(), entry.crc);
            // The trailer may be fetched together with the data, yet it must not count as
            // consumed.
            EXPECT_EQ(in.TotalIn(), entry.data.size());
        }
        if (entry.size == 0)
            continue;
        // Even the cut by one byte leaves the stream unfinished, since the last byte carries bits
        // the final block needs.
        for (const size_t keep : {size_t{1}, entry.data.size() / 2, entry.data.size() - 1}) {
            SCOPED_TRACE(name + " cut to " + std::to_string(keep));
            ZLibInflator in(std::make_shared<StringSource>(entry.data.substr(0, keep)), Framing::Raw);
            ReadLikeEntryReading(in, entry.size);
            EXPECT_FALSE(in.IsFinished());
            EXPECT_FALSE(in.HadDataError());
        }
    }
}

TEST(ZLibInflatorTest, PullDamagedDataIsReportedNotRaised) {
    const std::string original = MixedBytes(100000);
    const std::string good = Compress(original, -1, Framing::Raw);
    struct Row {
        std::string name;
        std::string data;
        Framing framing;
        bool surelyDetected; // flipped bits may also decode to other data without an error
    };
    // The explicit length keeps the zero bytes of the first row. In the third, the zlib header
    // byte 0x78 reads as a stored block, and the length fields after it do not match.
    std::vector<Row> rows = {
        {"invalid block type", std::string("\x07\x00\x00\x00", 4), Framing::Raw, true},
        {"bad zlib header", "\x12\x34 not a zlib stream", Framing::ZLib, true},
        {"zlib stream read raw", Compress("abcdef", -1, Framing::ZLib), Framing::Raw, true},
    };
    for (const size_t at : {size_t{0}, size_t{3}, good.size() / 3, good.size() / 2}) {
        std::string damaged = good;
        // XOR with a nonzero value changes each of up to 64 bytes, and the bound stops at the end
        // of the data.
        for (size_t i = at; i < std::min(at + 64, damaged.size()); ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        rows.push_back({"flipped at " + std::to_string(at), damaged, Framing::Raw, false});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ZLibInflator in(std::make_shared<StringSource>(row.data), row.framing);
        in.EnableCRCCalculation();
        std::string out;
        // The cap ends the test should damaged data keep producing output; 200 reads leave ample
        // room for 100000 bytes.
        for (int i = 0; i < 200; ++i) {
            const std::string piece = in.Read(16384);
            if (piece.empty())
                break;
            out += piece;
        }
        EXPECT_EQ(in.Read(1), "");
        // The CRC covers exactly the bytes handed out, also when decoding broke off.
        EXPECT_EQ(in.CRC(), Crc(out));
        EXPECT_NE(out, original);
        // A flipped row may decode without an error, but once one is reported the state must be
        // the same as for the certain rows. Damage counts as finished, unlike truncation.
        if (row.surelyDetected || in.HadDataError()) {
            EXPECT_TRUE(in.HadDataError());
            EXPECT_TRUE(in.IsFinished());
            EXPECT_EQ(in.LastError(), -1);
        }
    }
}

TEST(ZLibInflatorTest, ResetStartsOver) {
    const std::string packed = Compress("abcdef", -1, Framing::Raw);
    // Two bad bytes stand before a good stream in the same source.
    auto source = std::make_shared<StringSource>(std::string("\x07\x00", 2) + packed);
    ZLibInflator in(source, Framing::Raw);
    in.EnableCRCCalculation();
    uint8_t bytes[16];
    // The last argument matches the two bad bytes. The later read works only if no more than these
    // have left the source, since a larger fetch would take part of the good stream with it.
    EXPECT_EQ(in.Read(bytes, sizeof bytes, 2), 0u);
    EXPECT_TRUE(in.HadDataError());
    in.Reset();
    EXPECT_FALSE(in.IsFinished());
    EXPECT_FALSE(in.HadDataError());
    EXPECT_EQ(in.Read(100), "abcdef");
    EXPECT_TRUE(in.IsFinished());
    // Reset also switches the CRC calculation off, so it stays 0 although data was read since.
    EXPECT_EQ(in.CRC(), 0);
}

TEST(ZLibInflatorTest, MisuseRaises) {
    Collector sink;
    ZLibInflator push(sink.Proc());
    // A push inflator has no source to read from and a pull inflator no callback to write to, so
    // each raises when used the other way.
    EXPECT_THROW(push.Read(10), NilObjectException);
    ZLibInflator pull(std::make_shared<StringSource>(""));
    std::any context;
    uint32_t consumed = 0;
    bool finished = false;
    EXPECT_THROW(pull.Inflate(Bytes("x"), 1, consumed, finished, context), NilObjectException);
    EXPECT_THROW(ZLibInflator(std::shared_ptr<Readable>()), NilObjectException);
}
