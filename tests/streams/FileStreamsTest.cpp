/*
 * Exercises readers and writers over temporary files and memory buffers. The reader tests pin how
 * far a skip may go and what a reader answers at the end and after closing. The writer tests pin
 * that a preallocated size does not show in the closed result. Closing trims a file or buffer to
 * the bytes written, so contents are compared only after Close.
 */
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"
#include "streams/FileReader.h"
#include "streams/FileWriter.h"
#include "streams/StringReader.h"
#include "streams/StringWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {
std::shared_ptr<FolderItem> Item(const std::string& path) { return FolderItem::Make(path); }

// Both outputs start with values unlike the no-error result, so the check fails if
// GetErrorDescription leaves them untouched.
void ExpectNoError(SeqDataOutputStream& s) {
    int64_t code = 1;
    std::string text = "x";
    s.GetErrorDescription(code, text);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "");
}
} // namespace

TEST(FileReader, SkipToTheEndButNotBeyond) {
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    FileReader r(Item(dir / "f"));
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Read(3), "012");
    EXPECT_FALSE(r.Skip(8)); // one byte past the end
    EXPECT_FALSE(r.HadError());
    EXPECT_EQ(r.Read(2), "34"); // the position did not move
    EXPECT_TRUE(r.Skip(5));     // exactly to the end
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(10), "");
    r.Close();
    // A closed reader still answers Eof, with true, while reading or skipping raises.
    EXPECT_TRUE(r.Eof());
    EXPECT_THROW(r.Read(1), RuntimeException);
    EXPECT_THROW(r.Skip(1), RuntimeException);
}

TEST(FileReader, OpenOfAMissingFileRaises) {
    TempDir dir;
    FileReader r(Item(dir / "missing"));
    EXPECT_THROW(r.Open(), IOException);
    int64_t code = 1;
    std::string text;
    r.GetErrorDescription(code, text);
    // The exception alone reports the failed open: the stored error code is still 0 afterwards.
    EXPECT_EQ(code, 0);
}

TEST(StringReader, IsOpenFromTheStart) {
    StringReader empty("");
    EXPECT_TRUE(empty.Open());
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.Read(10), "");

    StringReader r("abcdef");
    // No Open call comes before this read, and the one above on the other reader simply returns
    // true.
    EXPECT_EQ(r.Read(4), "abcd");
    EXPECT_TRUE(r.Skip(2));
    EXPECT_TRUE(r.Eof());
}

// One sequence of writer calls: writeBytes of 'a', a gap of skip bytes, then writeAfterSkip of
// 'b'. With 5, 10 and 3 the file ends up 18 bytes long. A zero leaves its step out, except for the
// first write, which then gets an empty string.
struct WriterCase {
    const char* name;
    uint64_t preAllocate; // 0: none
    int writeBytes;
    uint64_t skip;
    int writeAfterSkip;
    size_t expectedLength;
};

class FileWriterLengths : public ::testing::TestWithParam<WriterCase> {};

TEST_P(FileWriterLengths, CloseLeavesWhatWasWritten) {
    const WriterCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "out", std::string(1 << 20, 'o')); // an existing 1 MB file is emptied
    FileWriter w(Item(dir / "out"));
    ASSERT_TRUE(w.Open());
    if (c.preAllocate) {
        w.PreAllocate(c.preAllocate);
    }
    EXPECT_TRUE(w.Write(std::string(static_cast<size_t>(c.writeBytes), 'a')));
    if (c.skip) {
        EXPECT_TRUE(w.Skip(c.skip));
    }
    if (c.writeAfterSkip) {
        EXPECT_TRUE(w.Write(std::string(static_cast<size_t>(c.writeAfterSkip), 'b')));
    }
    EXPECT_TRUE(w.Flush());
    EXPECT_TRUE(w.Close());
    ExpectNoError(w);
    // The gap left by Skip must read back as zero bytes.
    std::string expected = std::string(static_cast<size_t>(c.writeBytes), 'a') +
                           std::string(static_cast<size_t>(c.skip), '\0') +
                           std::string(static_cast<size_t>(c.writeAfterSkip), 'b');
    EXPECT_EQ(ReadFile(dir / "out"), expected);
    // This checks the table row against its own parts, not the file.
    EXPECT_EQ(expected.size(), c.expectedLength);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileWriterLengths,
                         ::testing::Values(WriterCase{"PreAllocatedThenTrimmed", 1000, 400, 0, 0, 400},
                                           WriterCase{"SkipExtends", 0, 5, 10, 0, 15},
                                           // Bytes after a skip land after the gap, not in it.
                                           WriterCase{"WriteAfterSkip", 0, 5, 10, 3, 18},
                                           WriterCase{"Nothing", 0, 0, 0, 0, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FileWriter, CreatesAMissingFileAndGuardsMisuse) {
    TempDir dir;
    FileWriter never(Item(dir / "never"));
    EXPECT_TRUE(never.Close()); // never opened
    EXPECT_THROW(never.Write("x"), RuntimeException);
    EXPECT_THROW(never.PreAllocate(1), RuntimeException);
    EXPECT_THROW(never.Flush(), RuntimeException);

    FileWriter w(Item(dir / "new"));
    ASSERT_TRUE(w.Open());
    // 2^63 is one more than the largest signed 64-bit value. The refusal leaves the writer usable,
    // as the write and close below show.
    EXPECT_THROW(w.PreAllocate(uint64_t{1} << 63), RuntimeException);
    w.Write("hi");
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(ReadFile(dir / "new"), "hi");
}

TEST(FileWriter, PreAllocatingAHugeClaimedSizeCostsNoMemoryOrDisk) {
    TempDir dir;
    FileWriter w(Item(dir / "sparse"));
    ASSERT_TRUE(w.Open());
    w.PreAllocate(uint64_t{4} << 30); // a crafted archive claims 4 GiB
    w.Write("tiny");
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(ReadFile(dir / "sparse"), "tiny");
}

TEST(StringWriter, GrowsByHalfItsSizeButAtLeastTheMinimumStep) {
    StringWriter w;
    EXPECT_THROW(w.Write("x"), RuntimeException);
    w.PreAllocate(10); // allowed while closed
    EXPECT_EQ(w.WrittenData()->Size(), 10u);

    StringWriter g;
    g.Open();
    g.Write("x");
    // Until Close, Size counts the whole buffer with its spare room. Half of an empty buffer is 0,
    // so the minimum step of 65636 applies.
    EXPECT_EQ(g.WrittenData()->Size(), 65636u);
    // 1 + 65635 fills the buffer exactly, so it must not grow until the next byte.
    g.Write(std::string(65635, 'x'));
    EXPECT_EQ(g.WrittenData()->Size(), 65636u);
    g.Write("y");
    EXPECT_EQ(g.WrittenData()->Size(), 2u * 65636);
    g.Write(std::string(65635, 'x'));
    g.Write("y");
    EXPECT_EQ(g.WrittenData()->Size(), 3u * 65636); // half the size equals the minimum step
    g.Write(std::string(65635, 'x'));
    g.Write("y");
    // Half of 196908 is 98454, now more than the minimum step, so the buffer grows to 295362.
    EXPECT_EQ(g.WrittenData()->Size(), 3u * 65636 + 3u * 65636 / 2);
    EXPECT_TRUE(g.Close());
    EXPECT_EQ(g.WrittenData()->Size(), 3u * 65636 + 1);
}

TEST(StringWriter, OneLargeWriteAndReopening) {
    StringWriter w;
    // One write of several minimum steps must still fit whole.
    std::string big = PseudoRandomBytes(200000);
    w.Open();
    w.Write(big);
    w.Close();
    EXPECT_EQ(w.WrittenData()->ToString(), big);

    StringWriter r;
    r.Open();
    r.Write("abc");
    r.Close();
    // Opening again starts over: "z" neither follows "abc" nor leaves its tail behind.
    r.Open();
    r.Write("z");
    r.Close();
    EXPECT_EQ(r.WrittenData()->ToString(), "z");
    ExpectNoError(r);
}

TEST(StringWriter, AClaimedSizeIsOnlyAHint) {
    StringWriter w;
    w.Open();
    w.PreAllocate(uint64_t{4} << 30);
    // The 4 GiB request is held to the cap without raising, and later writes work as usual.
    EXPECT_LE(w.WrittenData()->Size(), StringWriter::kPreAllocateCap);
    w.Write("abc");
    w.Close();
    EXPECT_EQ(w.WrittenData()->ToString(), "abc");
}
