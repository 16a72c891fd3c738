#pragma once

// Wakes the main thread from any thread without handing it any memory.
//
// A queued Qt invocation allocates its functor on the calling thread and the main thread
// reads it after passing Qt's event-queue lock; Qt is not built with ThreadSanitizer, so
// that lock is invisible to it and every such hand-over looks like a data race. Here the
// only thing that crosses threads is a write to an eventfd: the callback then takes what it
// needs from state behind the caller's own (instrumented) mutex, which the sanitizer checks
// in full. Wakes that arrive before the main thread runs are merged into one call.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class MainThreadWake : public QObject {
    Q_OBJECT
public:
    // onWake runs on the thread that owns this object (the main thread).
    explicit MainThreadWake(std::function<void()> onWake, QObject* parent = nullptr);
    ~MainThreadWake() override;

    // A function any thread may call, also after this object is gone (it then does nothing
    // visible). It only writes to a file descriptor, so it is async-signal-safe too.
    std::function<void()> Poster() const;

private:
    struct Counter;
    void z_drain();

    std::function<void()> mOnWake;
    std::shared_ptr<Counter> mCounter;
    QSocketNotifier* mNotifier = nullptr;
};
