// The deflate pool: blocks primed with the previous block's tail join into one raw stream
// whatever the number of workers, a file deflated ahead is byte for byte what the
// writer's own deflater makes, and a pool that goes away releases everyone waiting.

#include "streams/DeflatePool.h"

#include "ZLibTestHelpers.h"
#include "streams/ZLibDeflator.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kBlock = 1024 * 1024;
constexpr size_t kWindow = 32 * 1024;

std::string RawInflate(const std::string& deflated, size_t expected) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    std::string out(expected + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END) << "the joined blocks are not one finished stream";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes follow the stream's end";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

struct Joined {
    std::string deflated;
    uint32_t crc = 0;
};

// The entry writer's way with a large entry, on a pool of the given size.
Joined DeflateInBlocks(const std::string& data, unsigned threads) {
    DeflatePool pool(threads);
    std::vector<std::shared_ptr<DeflateBlockTask>> blocks;
    for (size_t at = 0; at < data.size(); at += kBlock) {
        const size_t from = at >= kWindow ? at - kWindow : 0;
        blocks.push_back(std::make_shared<DeflateBlockTask>(
            data.substr(at, kBlock), data.substr(from, at - from), at + kBlock >= data.size()));
        pool.Submit(blocks.back());
    }
    Joined joined;
    for (const auto& block : blocks) {
        block->Wait();
        EXPECT_TRUE(block->ok);
        joined.deflated += block->output;
        joined.crc = static_cast<uint32_t>(
            crc32_combine(joined.crc, block->crc, static_cast<z_off_t>(block->Length())));
    }
    return joined;
}

} // namespace

TEST(DeflatePool, BlocksJoinIntoOneStreamWhateverTheWorkers) {
    // Not a whole number of blocks, with stretches that repeat across block edges.
    const std::string data = MixedBytes(3 * kBlock + 54321);
    const Joined one = DeflateInBlocks(data, 1);
    const Joined four = DeflateInBlocks(data, 4);
    EXPECT_EQ(one.deflated, four.deflated);
    EXPECT_EQ(one.crc, four.crc);
    EXPECT_EQ(one.crc, static_cast<uint32_t>(crc32(0, Bytes(data), Size32(data))));
    EXPECT_EQ(RawInflate(one.deflated, data.size()), data);

    // Priming with the tail keeps the cost of cutting small: within 0.5 % of one stream.
    Collector whole;
    ZLibDeflator deflater(whole.Proc(), -1, ZLibStream::Framing::Raw);
    deflater.Write(data);
    deflater.Finish();
    EXPECT_LT(static_cast<double>(one.deflated.size()), 1.005 * static_cast<double>(whole.Joined().size()));
}

TEST(DeflatePool, FileDeflatedAheadIsTheWritersOwnBytes) {
    TempDir tmp;
    const std::string path = tmp / "source.txt";
    const std::string data = MixedBytes(300000);
    WriteFile(path, data);

    Collector expected;
    ZLibDeflator deflater(expected.Proc(), -1, ZLibStream::Framing::Raw);
    for (size_t at = 0; at < data.size(); at += 16384) {
        deflater.Write(std::string_view(data).substr(at, 16384));
    }
    deflater.Finish();

    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    const FileIdentity seen = FileIdentity::Of(status);
    const auto with = [&seen](const std::function<void(FileIdentity&)>& change) {
        FileIdentity identity = seen;
        change(identity);
        return identity;
    };
    DeflatePool pool(2);
    auto task = std::make_shared<DeflateFileTask>(path, seen, 16384);
    // Not the file the walk saw (another length, another date, another object), a file that
    // is gone, a link: none is deflated.
    ASSERT_EQ(::symlink(path.c_str(), (tmp / "link").c_str()), 0);
    std::vector<std::shared_ptr<DeflateFileTask>> refused = {
        std::make_shared<DeflateFileTask>(path, with([](FileIdentity& i) { --i.length; }), 16384),
        std::make_shared<DeflateFileTask>(path, with([](FileIdentity& i) { ++i.length; }), 16384),
        std::make_shared<DeflateFileTask>(path, with([](FileIdentity& i) { ++i.modifiedNanoseconds; }),
                                          16384),
        std::make_shared<DeflateFileTask>(path, with([](FileIdentity& i) { ++i.inode; }), 16384),
        std::make_shared<DeflateFileTask>(tmp / "missing", seen, 16384),
        std::make_shared<DeflateFileTask>(tmp / "link", seen, 16384),
    };
    pool.Submit(task);
    for (const auto& other : refused) {
        pool.Submit(other);
    }
    task->Wait();
    ASSERT_TRUE(task->ok);
    EXPECT_EQ(task->output, expected.Joined());
    EXPECT_EQ(task->crc, static_cast<uint32_t>(crc32(0, Bytes(data), Size32(data))));
    for (size_t i = 0; i < refused.size(); ++i) {
        refused[i]->Wait();
        EXPECT_FALSE(refused[i]->ok) << "case " << i;
    }
}

TEST(DeflatePool, GoingAwayReleasesEveryWaiter) {
    const std::string data = MixedBytes(200000);
    std::vector<std::shared_ptr<DeflateBlockTask>> tasks;
    {
        DeflatePool pool(1);
        for (int i = 0; i < 40; ++i) {
            tasks.push_back(std::make_shared<DeflateBlockTask>(data, std::string(), true));
            if (i % 2 == 1) {
                tasks.back()->Cancel();
            }
            pool.Submit(tasks.back());
        }
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i]->Wait();
        EXPECT_FALSE(i % 2 == 1 && tasks[i]->ok) << "a cancelled task ran: " << i;
    }
}
