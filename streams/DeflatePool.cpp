#include "streams/DeflatePool.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// One raw deflate stream per worker, reset between tasks: setting one up costs more than
// deflating a small file. The settings are ZLibDeflator's at level -1 in raw framing.
class WorkerDeflater {
public:
    WorkerDeflater() {
        if (deflateInit2(&mStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("zlib refused a deflate stream");
        }
    }
    ~WorkerDeflater() { deflateEnd(&mStream); }
    WorkerDeflater(const WorkerDeflater&) = delete;
    WorkerDeflater& operator=(const WorkerDeflater&) = delete;

    void Start(const std::string& dictionary) {
        deflateReset(&mStream);
        if (!dictionary.empty() &&
            deflateSetDictionary(&mStream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())) != Z_OK) {
            throw std::runtime_error("zlib refused a dictionary");
        }
    }

    // Deflates length bytes with flush and appends what comes out to output. zlib writes
    // into the worker's own buffer, so output grows by what came out and no more: a small
    // file's output is not a large block cleared and then cut back.
    void Deflate(const char* data, size_t length, int flush, std::string& output) {
        mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        mStream.avail_in = static_cast<uInt>(length);
        int result = Z_OK;
        do {
            mStream.next_out = mOut.data();
            mStream.avail_out = static_cast<uInt>(mOut.size());
            result = deflate(&mStream, flush);
            if (result == Z_STREAM_ERROR) {
                throw std::runtime_error("zlib stream error");
            }
            output.append(reinterpret_cast<const char*>(mOut.data()), mOut.size() - mStream.avail_out);
            // Room left over means zlib has given all it has for this call.
        } while (mStream.avail_out == 0 || mStream.avail_in > 0 ||
                 (flush == Z_FINISH && result != Z_STREAM_END));
    }

private:
    z_stream mStream{};
    std::vector<Bytef> mOut = std::vector<Bytef>(size_t{256} * 1024);
};

WorkerDeflater& ThisWorkersDeflater() {
    thread_local WorkerDeflater deflater;
    return deflater;
}

uint32_t Crc(uint32_t crc, const char* data, size_t length) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

} // namespace

void DeflateTask::Wait() {
    std::unique_lock lock(mMutex);
    mDone.wait(lock, [this] { return mFinished; });
}

void DeflateTask::Finish() {
    {
        const std::lock_guard lock(mMutex);
        mFinished = true;
    }
    mDone.notify_all();
}

void DeflateBlockTask::Run() {
    WorkerDeflater& deflater = ThisWorkersDeflater();
    deflater.Start(mDictionary);
    output.reserve(mData.size() / 2 + 64);
    deflater.Deflate(mData.data(), mData.size(), mLast ? Z_FINISH : Z_SYNC_FLUSH, output);
    crc = Crc(0, mData.data(), mData.size());
    ok = true;
}

void DeflateFileTask::Run() {
    // The walk's own file or nothing (the opening raises, and the writer reads it itself,
    // with the same rules and the error that belongs to the entry); never blocked on a FIFO.
    const FileDescriptor file = OpenSeenFile(mPath, mExpected);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !(FileIdentity::Of(status) == mExpected)) {
        return;
    }
    // Exactly the length seen: a file that changes while it is read also changes its
    // modification time, and then the writer's check at its turn reads it again. One byte
    // more is asked for: a file that grew, or holds more than its size says, is the
    // writer's to read, which fails it.
    const uint64_t length = mExpected.length;
    std::string data(length + 1, '\0');
    size_t have = 0;
    while (have < data.size()) {
        const ssize_t got = ::read(file.Get(), data.data() + have, data.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    if (have != length) {
        return;
    }
    WorkerDeflater& deflater = ThisWorkersDeflater();
    deflater.Start(std::string());
    output.reserve(length / 2 + 64);
    const size_t chunk = static_cast<size_t>(std::max<uint64_t>(mChunk, 1));
    for (size_t at = 0; at < have; at += chunk) {
        deflater.Deflate(data.data() + at, std::min(chunk, have - at), Z_NO_FLUSH, output);
    }
    deflater.Deflate(nullptr, 0, Z_FINISH, output);
    crc = Crc(0, data.data(), have);
    ok = true;
}

bool DeflateFileTask::StillTheSame() const {
    struct stat status {};
    return ::fstatat(AT_FDCWD, mPath.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileIdentity::Of(status) == mExpected;
}

DeflatePool::DeflatePool(unsigned threads) {
    const unsigned count = std::max(threads, 1u);
    mWorkers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        mWorkers.emplace_back([this] { Work(); });
    }
}

DeflatePool::~DeflatePool() {
    std::deque<std::shared_ptr<DeflateTask>> dropped;
    {
        const std::lock_guard lock(mMutex);
        mStopping = true;
        dropped.swap(mQueue);
    }
    mWake.notify_all();
    for (std::thread& worker : mWorkers) {
        worker.join();
    }
    // Whoever still waits for a dropped task is told it is over (ok stays false).
    for (const std::shared_ptr<DeflateTask>& task : dropped) {
        task->Finish();
    }
}

void DeflatePool::Submit(std::shared_ptr<DeflateTask> task) {
    std::vector<std::shared_ptr<DeflateTask>> one{std::move(task)};
    Submit(one);
}

void DeflatePool::Submit(std::vector<std::shared_ptr<DeflateTask>>& tasks) {
    if (tasks.empty()) {
        return;
    }
    {
        const std::lock_guard lock(mMutex);
        for (std::shared_ptr<DeflateTask>& task : tasks) {
            mQueue.push_back(std::move(task));
        }
    }
    // One wake-up call for the batch rather than one per task.
    if (tasks.size() == 1) {
        mWake.notify_one();
    } else {
        mWake.notify_all();
    }
    tasks.clear();
}

void DeflatePool::Work() {
    for (;;) {
        std::shared_ptr<DeflateTask> task;
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mStopping) {
                return;
            }
            task = std::move(mQueue.front());
            mQueue.pop_front();
        }
        if (!task->mCancelled.load(std::memory_order_relaxed)) {
            try {
                task->Run();
            } catch (const std::exception&) {
                // ok stays false: the writer falls back to deflating the entry itself, or
                // fails the entry, on its own thread where errors are reported.
            }
        }
        task->Finish();
    }
}

unsigned DeflatePool::CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
