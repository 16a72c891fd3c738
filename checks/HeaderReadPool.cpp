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
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mQueued.notify_all();
    for (std::thread& thread : mThreads) {
        thread.join();
    }
}

void HeaderReadPool::Request(int folderFd, std::string name) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mSlots.push_back(Slot{folderFd, std::move(name), {}, false});
    }
    mQueued.notify_one();
}

size_t HeaderReadPool::Pending() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mSlots.size();
}

bool HeaderReadPool::OldestReady() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return !mSlots.empty() && mSlots.front().done;
}

std::string HeaderReadPool::TakeOldest() {
    std::unique_lock<std::mutex> lock(mMutex);
    mFinished.wait(lock, [this] { return mSlots.front().done; });
    std::string header = std::move(mSlots.front().header);
    mSlots.pop_front();
    ++mFirst;
    return header;
}

void HeaderReadPool::WaitForReads() {
    std::unique_lock<std::mutex> lock(mMutex);
    mFinished.wait(lock, [this] { return mReading == 0 && mNextToRead == mFirst + mSlots.size(); });
}

void HeaderReadPool::Work() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (true) {
        mQueued.wait(lock, [this] { return mStopping || mNextToRead < mFirst + mSlots.size(); });
        if (mStopping) {
            return;
        }
        // Slots leave from the front only once read, and a deque's elements stay where they
        // are while others come and go: this one can be read without the lock.
        Slot& slot = mSlots[mNextToRead++ - mFirst];
        ++mReading;
        lock.unlock();
        std::string header = FileKind::ReadHeaderAt(slot.folderFd, slot.name);
        lock.lock();
        slot.header = std::move(header);
        slot.done = true;
        --mReading;
        mFinished.notify_all();
    }
}
