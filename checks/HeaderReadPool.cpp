/*
 * Runs a queue whose slots are claimed from the front by whichever thread comes first and removed
 * from the front by the caller alone. mFirst numbers the front slot and mNextToRead the first
 * unclaimed one, so the difference is that slot's index. Pool threads in Work and the caller in
 * TakeOldest and WaitForReads read through ReadBatch, which drops mMutex only around the file
 * reads.
 */
#include "checks/HeaderReadPool.h"

#include "checks/FileKind.h"

#include <algorithm>

HeaderReadPool::HeaderReadPool() {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t count = std::min(kMaxThreads, cores);
    mThreads.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        mThreads.emplace_back([this] { Work(); });
    }
}

HeaderReadPool::~HeaderReadPool() {
    {
        // Set under the lock, so a thread between testing mStopping and waiting cannot miss the
        // wake-up.
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mQueued.notify_all();
    for (std::thread& thread : mThreads) {
        thread.join();
    }
}

void HeaderReadPool::Request(int folderFd, std::string name) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mSlots.push_back(Slot{folderFd, std::move(name), {}, false});
        // With 31 unclaimed requests nobody is woken, with 32 one idle thread is; a smaller rest
        // is left to threads already busy or to the caller.
        wake = mIdle > 0 && Unclaimed() >= kBatch;
    }
    if (wake) {
        mQueued.notify_one();
    }
}

bool HeaderReadPool::OldestReady() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return !mSlots.empty() && mSlots.front().done;
}

std::string HeaderReadPool::TakeOldest() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mSlots.front().done && mNextToRead == mFirst) {
        // Nobody has it yet: waking a thread for it would take longer than the read.
        ReadBatch(lock, 1);
    }
    mCallerWaits = true;
    mFinished.wait(lock, [this] { return mSlots.front().done; });
    mCallerWaits = false;
    std::string header = std::move(mSlots.front().header);
    mSlots.pop_front();
    ++mFirst;
    return header;
}

void HeaderReadPool::WaitForReads() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The caller reads one batch itself: of 100 requests, 68 are left for the threads.
    if (mIdle > 0 && Unclaimed() > kBatch) {
        mQueued.notify_all();
    }
    while (Unclaimed() > 0) {
        ReadBatch(lock, kBatch);
    }
    mCallerWaits = true;
    // Batches claimed by pool threads may still be using the folders.
    mFinished.wait(lock, [this] { return mReading == 0; });
    mCallerWaits = false;
}

void HeaderReadPool::ReadBatch(std::unique_lock<std::mutex>& lock, uint64_t count) {
    count = std::min(count, Unclaimed());
    // Slots leave from the front only once read, and a deque's elements stay where they
    // are while others come and go: these can be read without the lock.
    std::vector<Slot*> batch;
    batch.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // With mFirst 40 and mNextToRead 45 this takes mSlots[5].
        batch.push_back(&mSlots[mNextToRead++ - mFirst]);
    }
    mReading += count;
    lock.unlock();
    std::vector<std::string> headers;
    headers.reserve(count);
    for (const Slot* slot : batch) {
        headers.push_back(FileKind::ReadHeaderAt(slot->folderFd, slot->name));
    }
    lock.lock();
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i]->header = std::move(headers[i]);
        batch[i]->done = true;
    }
    mReading -= count;
    if (mCallerWaits) {
        mFinished.notify_all();
    }
}

void HeaderReadPool::Work() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopping) {
        if (Unclaimed() == 0) {
            ++mIdle;
            // Needs no predicate: the loop tests mStopping and Unclaimed again after any wake-up.
            mQueued.wait(lock);
            --mIdle;
            continue;
        }
        ReadBatch(lock, kBatch);
    }
}
