#pragma once

// Reads the first bytes of files (FileKind::ReadHeaderAt) on a few threads while the
// caller goes on walking, and hands the headers back in the order they were asked for.
// Opening a file costs the walk more than everything else it does per file; a few reads
// under way at once hide most of that.
//
// One thread asks and takes; the pool's own threads only read. The folders named by the
// requests must stay open until WaitForReads has returned (or the pool is gone).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HeaderReadPool {
public:
    // At most this many reads run at once beside the caller's own: enough to hide a read's
    // wait, few enough to leave the cores to the archive job.
    static constexpr size_t kMaxThreads = 3;
    // Reads are handed out this many at a time: a thread is woken for a batch, not for
    // every file, which would cost as much as the read itself.
    static constexpr size_t kBatch = 32;

    HeaderReadPool();
    // Stops the threads after the reads under way; reads not yet started are dropped.
    ~HeaderReadPool();
    HeaderReadPool(const HeaderReadPool&) = delete;
    HeaderReadPool& operator=(const HeaderReadPool&) = delete;

    // Queues the header of name in the open folder folderFd.
    void Request(int folderFd, std::string name);
    // Whether the oldest request's header is there (false when none is pending).
    bool OldestReady() const;
    // The oldest request's header; reads it here when no thread has taken it yet. Only
    // with a request pending.
    std::string TakeOldest();
    // Returns once no read is queued or under way: the folders the requests named may be
    // closed then. Helps with the reads that are left.
    void WaitForReads();

private:
    struct Slot {
        int folderFd;
        std::string name;
        std::string header;
        bool done = false;
    };

    void Work();
    uint64_t Unclaimed() const { return mFirst + mSlots.size() - mNextToRead; }
    // Takes up to count of the oldest unread requests and reads them, without the lock
    // while reading; the lock is held on entry and on return.
    void ReadBatch(std::unique_lock<std::mutex>& lock, uint64_t count);

    mutable std::mutex mMutex;
    std::condition_variable mQueued;   // a batch is waiting, or the pool stops
    std::condition_variable mFinished; // reads ended while the caller waited for them
    std::deque<Slot> mSlots;           // oldest first; mSlots[0] has sequence number mFirst
    uint64_t mFirst = 0;
    uint64_t mNextToRead = 0; // sequence number of the first request nobody has taken
    size_t mReading = 0;      // requests taken and not yet read
    size_t mIdle = 0;         // threads waiting for work
    bool mCallerWaits = false;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};
