/*
 * Fits 64-bit counts into QProgressBar's int range: SetMaximum picks the divisor that SetValue
 * then applies, so it must come first.
 */
#include "job/BetterProgressBar.h"

BetterProgressBar::BetterProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    Clear();
}

void BetterProgressBar::SetBarMaximum(int64_t maximum) {
    mMaximum = maximum;
    if (maximum > 0) {
        setRange(0, static_cast<int>(maximum));
    } else {
        setRange(0, 1);
    }
}

// Leaves mScale as it is; the zero maximum makes SetValue ignore values until SetMaximum gives a
// positive one.
void BetterProgressBar::Clear() {
    mValue = 0;
    SetBarMaximum(0);
    setValue(0);
}

void BetterProgressBar::SetMaximum(int64_t maximum) {
    mScale = 1;
    // 30000 keeps scale 1; 1000000 ends at scale 100 with 10000 units.
    while (maximum / mScale > kMaxUnits) {
        mScale *= 10;
    }
    const int64_t units = maximum / mScale;
    if (units != mMaximum) {
        SetBarMaximum(units);
    }
}

void BetterProgressBar::SetValue(int64_t value) {
    if (mScale == 0) {
        return;
    }
    const int64_t units = value / mScale;
    if (mMaximum > 0 && units <= mMaximum) {
        mValue = units;
        setValue(static_cast<int>(units));
    }
}
