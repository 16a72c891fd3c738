/*
 * Runs the zlib wrapper classes against a replaced availability probe and against the real
 * library, checking error codes, exception texts, stderr output and CRC-32 values. The probe is
 * set through a static function, so it is state shared by the whole process, and the fixture puts
 * it back after each of its tests. Thrown errors are reduced to numbers by CodeOf, and log lines
 * are counted in captured stderr, so each capture has to start before the calls whose output it
 * judges.
 */
#include "streams/ZLibStream.h"

#include "ZLibTestHelpers.h"
#include "streams/ZLibDeflator.h"
#include "streams/ZLibInflator.h"
#include "streams/ZLibSelfTest.h"
#include "streams/ZLibStreamException.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr const char* kFatalLine =
    "ZLibStream fatal error: zlib library is missing or of another major version";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Gives 0 when f throws nothing, so it suits only errors whose code is not 0. An exception of
// another type passes through and fails the test.
template <typename F> int64_t CodeOf(F&& f) {
    try {
        f();
    } catch (const ZLibStreamException& e) {
        return e.ErrorCode();
    }
    return 0;
}

class ZLibAvailabilityTest : public ::testing::Test {
protected:
    // The probes capture locals of the test body by reference, so none may stay installed for a
    // later test.
    void TearDown() override { ZLibStream::SetAvailabilityProbeForTesting(nullptr); }
};

} // namespace

TEST_F(ZLibAvailabilityTest, MissingLibraryFailsEveryEntryPointAndLogsOnce) {
    // Atomic because the four threads below may reach the probe at the same time.
    std::atomic<int> probes{0};
    ZLibStream::SetAvailabilityProbeForTesting([&] {
        ++probes;
        return false;
    });
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            // With false as the argument an absent library is reported by the result alone, so
            // these 400 calls add no exception lines to the log counted below.
            for (int j = 0; j < 100; ++j)
                EXPECT_FALSE(ZLibStream::IsZLibAvailable(false));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ZLibStream::Version(), "");
    EXPECT_EQ(CodeOf([] { ZLibStream::IsZLibAvailable(true); }), -1);
    EXPECT_EQ(CodeOf([] { ZLibDeflator d(Collector().Proc(), -1); }), -1);
    EXPECT_EQ(CodeOf([] { ZLibInflator i(Collector().Proc()); }), -1);
    EXPECT_EQ(CodeOf([] { ZLibStream::CRC32(0, nullptr, 0); }), -1);
    EXPECT_EQ(CodeOf([] { ZLibStream::CRC32(MemoryBlock()); }), -1);
    EXPECT_TRUE(ZLibSelfTest().empty());
    try {
        ZLibStream::IsZLibAvailable(true);
        ADD_FAILURE() << "no exception";
    } catch (const ZLibStreamException& e) {
        EXPECT_EQ(e.Message(), "zlib missing, Code -1");
        EXPECT_STREQ(e.ClassName(), "ZLibStreamException");
    }
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(Count(log, kFatalLine), 1u) << log;
    // Six exceptions are raised above: five inside CodeOf and one in the try block. Version() and
    // the self-test add none.
    EXPECT_EQ(Count(log, "ZLibStreamException: zlib missing"), 6u) << log;
}

TEST_F(ZLibAvailabilityTest, PresentLibraryIsProbedOnce) {
    int probes = 0;
    ZLibStream::SetAvailabilityProbeForTesting([&] {
        ++probes;
        return true;
    });
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ZLibStream::IsZLibAvailable(true));
    // A successful probe must leave stderr empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(ZLibStream::Version(), zlibVersion());
}

TEST(ZLibStreamExceptionTest, MessageTable) {
    // Two inflators are needed: one that has met no error and has an empty message, and one that
    // keeps the text of a real zlib failure.
    Collector sink;
    ZLibInflator quiet(sink.Proc());
    ZLibInflator damaged(sink.Proc());
    std::any context;
    uint32_t consumed = 0;
    bool finished = false;
    // A zlib header read as a big-endian number must be a multiple of 31. 0x1234 is 4660, which
    // leaves 10, so Inflate fails on the first two bytes.
    const std::string notZLib = "\x12\x34 not a zlib stream";
    EXPECT_FALSE(damaged.Inflate(Bytes(notZLib), Size32(notZLib), consumed, finished, context));
    const std::string zlibText = damaged.Message();
    ASSERT_FALSE(zlibText.empty());
    EXPECT_EQ(quiet.Message(), "");

    struct Row {
        const ZLibStream* stream;
        int64_t code;
        std::string expected;
    };
    testing::internal::CaptureStderr();
    // The text comes from the stream's message, or "zlib missing" for a null stream, and the code
    // is appended only when it is not 0. With no message the code stands alone, without a leading
    // comma.
    const std::vector<Row> rows = {
        {&quiet, 101, "Code 101"},    {nullptr, -1, "zlib missing, Code -1"},
        {nullptr, 0, "zlib missing"}, {&damaged, -2, zlibText + ", Code -2"},
        {&damaged, 0, zlibText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const ZLibStreamException e(row.stream, row.code);
        EXPECT_EQ(e.Message(), row.expected);
        EXPECT_EQ(e.ErrorCode(), row.code);
    }
    // Only the two rows with a null stream log this text.
    EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "ZLibStreamException: zlib missing"), 2u);
}

TEST(ZLibStreamTest, RefusedInitRaisesZLibsResult) {
    // zlib takes levels from -1 to 9, so 10 and -2 lie just outside at either end.
    EXPECT_EQ(CodeOf([] { ZLibDeflator d(Collector().Proc(), 10); }), Z_STREAM_ERROR);
    EXPECT_EQ(CodeOf([] { ZLibDeflator d(Collector().Proc(), -2, ZLibStream::Framing::Raw); }),
              Z_STREAM_ERROR);
}

TEST(ZLibStreamTest, CRC32) {
    const std::string abcd = "abcd";
    EXPECT_EQ(ZLibStream::CRC32(0, nullptr, 0), 0u);
    EXPECT_EQ(ZLibStream::CRC32(MemoryBlock()), 0u);
    EXPECT_EQ(ZLibStream::CRC32(0, Bytes(abcd), 4), 0xED82CD11u);
    // A CRC can be carried on: the result for "a" is the starting value for "bcd" and gives the
    // same sum as "abcd" in one call.
    EXPECT_EQ(ZLibStream::CRC32(ZLibStream::CRC32(0, Bytes(abcd), 1), Bytes(abcd) + 1, 3), 0xED82CD11u);
    EXPECT_EQ(ZLibStream::CRC32(MemoryBlock(std::string_view("123456789"))), 0xCBF43926u);
}

TEST(ZLibStreamTest, SelfTestPasses) {
    testing::internal::CaptureStderr();
    // The result is also empty when the library is missing, so the version line on stderr is what
    // shows that the test really ran.
    EXPECT_TRUE(ZLibSelfTest().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZLib version: " + ZLibStream::Version() + "\n");
}
