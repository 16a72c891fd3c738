#pragma once

// A determinate progress bar fed with byte counts of any size: the counts are divided by a
// power of ten (Scale) so that the bar's maximum stays at most 30000. Main thread only.

#include <QProgressBar>
#include <cstdint>

class BetterProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit BetterProgressBar(QWidget* parent = nullptr);

    // Scale = the smallest power of ten that brings maximum down to 30000 or less; the
    // bar's maximum becomes maximum / Scale.
    void SetMaximum(int64_t maximum);
    // The bar shows value / Scale, unless that is above the maximum (then it keeps its
    // value) or no maximum was set yet through SetMaximum.
    void SetValue(int64_t value);
    // Value and maximum 0, bypassing the scaling (a new job's empty bar).
    void Clear();

    int64_t Scale() const { return mScale; }
    int64_t Maximum() const { return mMaximum; }
    int64_t Value() const { return mValue; }

    static constexpr int64_t kMaxUnits = 30000;

private:
    void SetBarMaximum(int64_t maximum);

    int64_t mScale = 0; // 0 until the first SetMaximum
    // The bar's own maximum and value. Qt draws a bar whose range is 0..0 as "busy", so an
    // empty maximum is kept here and the widget shows an empty bar instead.
    int64_t mMaximum = 0;
    int64_t mValue = 0;
};
