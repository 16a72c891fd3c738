#pragma once

// Worker threads that deflate for the archive writer while it writes what is ready: whole
// small files read and deflated ahead of their turn, and the blocks of a large entry.
//
// Every task is independent of the thread that runs it and of how many threads there are:
// a file is deflated exactly as ZLibDeflator would (level -1, raw, 15-bit window, fed in
// the writer's copy chunks), and a block's bytes depend only on its data, the dictionary
// it is given and whether it is the last one. Joined in order, the blocks of an entry are
// one raw deflate stream: every block but the last ends on a byte boundary with an empty
// stored block (a sync flush) and no final bit.
//
// Threads: Submit, Wait and Cancel are called by one owner thread; a task's results are
// read only after Wait has returned. Destroying the pool drops the tasks not yet started
// and joins the workers.

#include "platform/FileIdentity.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DeflateTask {
public:
    virtual ~DeflateTask() = default;
    DeflateTask(const DeflateTask&) = delete;
    DeflateTask& operator=(const DeflateTask&) = delete;

    // Until the task has run, or was dropped (cancelled, or the pool went away first).
    void Wait();
    // Asks that the task not be started; one already running ends as it would.
    void Cancel() { mCancelled.store(true, std::memory_order_relaxed); }

protected:
    DeflateTask() = default;
    // On a worker thread. Exceptions are caught there and end the task with ok false.
    virtual void Run() = 0;

private:
    friend class DeflatePool;
    void Finish();

    std::atomic<bool> mCancelled{false};
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
};

// One block of a large entry: data deflated after dictionary (the previous block's last
// 32 KiB, empty for the first), ended with a sync flush or, for the last block, finished.
class DeflateBlockTask : public DeflateTask {
public:
    DeflateBlockTask(std::string data, std::string dictionary, bool last)
        : mData(std::move(data)), mDictionary(std::move(dictionary)), mLast(last) {}

    // After Wait: whether it ran to its end, the deflate bytes and the CRC-32 of the data.
    bool ok = false;
    std::string output;
    uint32_t crc = 0;
    uint64_t Length() const { return mData.size(); }

protected:
    void Run() override;

private:
    std::string mData;
    std::string mDictionary;
    bool mLast;
};

// One whole file of at most a few MiB: read from path (never through a link) and deflated
// as one stream, fed in chunks of chunkSize as the writer feeds its deflater. Only the file
// the walk saw is read: one whose identity (object, length, modification time) is not the
// expected one when it is opened is left to the writer.
class DeflateFileTask : public DeflateTask {
public:
    DeflateFileTask(std::string path, const FileIdentity& expected, uint64_t chunkSize)
        : mPath(std::move(path)), mExpected(expected), mChunk(chunkSize) {}

    // After Wait: ok when the file opened as the expected one and held exactly its length;
    // then the deflate bytes and the CRC-32 of the file's bytes.
    bool ok = false;
    std::string output;
    uint32_t crc = 0;
    uint64_t ExpectedLength() const { return mExpected.length; }
    // After Wait, on the owner's thread, when the entry's turn has come: whether the file is
    // still the one that was read. A file that went away or changed since is the writer's to
    // read again, so that what happens to it is what would have happened without the
    // look-ahead, whatever the timing of the workers. One status call, no open.
    bool StillTheSame() const;

protected:
    void Run() override;

private:
    std::string mPath;
    FileIdentity mExpected;
    uint64_t mChunk;
};

class DeflatePool {
public:
    // threads workers (at least one).
    explicit DeflatePool(unsigned threads);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(mWorkers.size()); }
    void Submit(std::shared_ptr<DeflateTask> task);
    // Several at once, in order; tasks is left empty.
    void Submit(std::vector<std::shared_ptr<DeflateTask>>& tasks);

    // The cores this process may run on (its affinity mask), at least 1.
    static unsigned CoresAvailable();

private:
    void Work();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::shared_ptr<DeflateTask>> mQueue;
    bool mStopping = false;
    std::vector<std::thread> mWorkers;
};
