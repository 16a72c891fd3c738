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
    // At most this many reads run at once: enough to hide a read's wait, few enough to
    // leave the cores to the archive job.
    static constexpr size_t kMaxThreads = 4;

    HeaderReadPool();
    // Stops the threads after the reads under way; reads not yet started are dropped.
    ~HeaderReadPool();
    HeaderReadPool(const HeaderReadPool&) = delete;
    HeaderReadPool& operator=(const HeaderReadPool&) = delete;

    // Queues the header of name in the open folder folderFd.
    void Request(int folderFd, std::string name);
    // Requests whose header has not been taken yet.
    size_t Pending() const;
    // Whether the oldest request's header is there (false when none is pending).
    bool OldestReady() const;
    // The oldest request's header, once read. Only with a request pending.
    std::string TakeOldest();
    // Returns once no read is queued or under way: the folders the requests named may be
    // closed then.
    void WaitForReads();

private:
    struct Slot {
        int folderFd;
        std::string name;
        std::string header;
        bool done = false;
    };

    void Work();

    mutable std::mutex mMutex;
    std::condition_variable mQueued;   // a request came, or the pool stops
    std::condition_variable mFinished; // a read ended
    std::deque<Slot> mSlots;           // oldest first; mSlots[0] has sequence number mFirst
    uint64_t mFirst = 0;
    uint64_t mNextToRead = 0; // sequence number of the first request no thread has taken
    size_t mReading = 0;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};
