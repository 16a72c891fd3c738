#include "job/MainThreadWake.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

// Owned by every poster as well as by the object, so that a late wake writes to an open
// descriptor rather than to a number the process may have reused.
struct MainThreadWake::Counter {
    int fd = -1;
    Counter() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0) {
            throw std::runtime_error("eventfd failed");
        }
    }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;
    ~Counter() { close(fd); }

    void Wake() const {
        const uint64_t one = 1;
        // EAGAIN means the counter is saturated: a wake is pending anyway.
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

MainThreadWake::MainThreadWake(std::function<void()> onWake, QObject* parent)
    : QObject(parent), mOnWake(std::move(onWake)), mCounter(std::make_shared<Counter>()) {
    mNotifier = new QSocketNotifier(mCounter->fd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { z_drain(); });
}

MainThreadWake::~MainThreadWake() {
    // Unregister from the event dispatcher while the descriptor is still open.
    delete mNotifier;
    mNotifier = nullptr;
}

std::function<void()> MainThreadWake::Poster() const {
    return [counter = mCounter] { counter->Wake(); };
}

void MainThreadWake::z_drain() {
    uint64_t count = 0;
    while (read(mCounter->fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (mOnWake) {
        mOnWake();
    }
}
