#pragma once

// The batch timer: armed again by each drop and each opened document, it fires once a
// period after the last item of a batch has arrived and decides the batch's one outcome.
// Main thread only.

#include <QTimer>

class MultipleDropTimer : public QTimer {
    Q_OBJECT
public:
    // The quiet interval after the last arrival. Every drop carries all of its items at
    // once, so a short wait suffices; the command line's batch does not wait at all.
    static constexpr int kPeriod = 100;

    MultipleDropTimer();

    // 0: off. 1: fire once, a full period from now (arming again restarts the period).
    void Mode(int mode);

    // For a batch known to be complete, as the command line's is once its last item has
    // arrived: an armed timer acts at once instead of waiting out the period.
    void FireIfArmed();

    enum class Outcome { EmptyBatch, FontReport, NameReport, FiveCReport, Archive };
    // The outcome the batch lists call for, in priority: nothing to compress, fonts that
    // break, names Windows cannot store, 0x5C names, else the archive.
    static Outcome Judge();

    // The timer's action: judges the batch once and starts its outcome.
    void Action();
};
