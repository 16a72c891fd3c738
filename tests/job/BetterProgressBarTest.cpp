/*
 * Checks how BetterProgressBar fits 64-bit totals into a bar of at most 30000 units by dividing
 * them by a power of ten. Maximum() and Value() report the scaled numbers, while maximum() and
 * value() are what the Qt widget holds. SetMaximum chooses the scale, so it has to come before
 * SetValue.
 */
#include "job/BetterProgressBar.h"

#include "shell/QtTestApp.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

struct ScaleCase {
    int64_t maximum;
    std::optional<int64_t> value; // SetValue after SetMaximum
    int64_t scale;
    int64_t barMaximum;
    int64_t barValue;
};

// GoogleTest finds this through the namespace of ScaleCase and uses it to describe a failing case.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << "max " << c.maximum << " value " << (c.value ? std::to_string(*c.value) : "-");
}

class BetterProgressBarScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(BetterProgressBarScale, KeepsTheBarAtMost30000Units) {
    const ScaleCase& c = GetParam();
    BetterProgressBar bar;
    bar.SetMaximum(c.maximum);
    if (c.value) {
        bar.SetValue(*c.value);
    }
    EXPECT_EQ(bar.Scale(), c.scale);
    EXPECT_EQ(bar.Maximum(), c.barMaximum);
    EXPECT_EQ(bar.Value(), c.barValue);
    // Without a positive maximum the widget keeps a range of its own, so the two pairs need not
    // agree.
    if (c.barMaximum > 0) {
        EXPECT_EQ(bar.maximum(), c.barMaximum);
        EXPECT_EQ(bar.value(), c.barValue);
    }
}

// For 1000000, dividing by 10 leaves 100000, still too much, so the scale is 100 and 5000 becomes
// 50. Fractions are dropped: 4999999999 / 1000000 gives 4999.
INSTANTIATE_TEST_SUITE_P(Table, BetterProgressBarScale,
                         ::testing::Values(ScaleCase{30000, 30000, 1, 30000, 30000},    // full
                                           ScaleCase{30000, 30001, 1, 30000, 0},        // above: ignored
                                           ScaleCase{30001, std::nullopt, 10, 3000, 0}, // first step
                                           ScaleCase{1000000, 5000, 100, 10000, 50},    //
                                           ScaleCase{5'000'000'000, 4'999'999'999, 1'000'000, 5000, 4999},
                                           ScaleCase{0, 0, 1, 0, 0}, // no maximum
                                           ScaleCase{-5, 3, 1, -5, 0}));

TEST(BetterProgressBar, ValueBeforeAnyMaximumDoesNothing) {
    BetterProgressBar bar;
    bar.SetValue(10);
    // A scale of 0 means that no maximum has been set yet.
    EXPECT_EQ(bar.Scale(), 0);
    EXPECT_EQ(bar.Value(), 0);
}

TEST(BetterProgressBar, EmptyBarIsNotABusyIndicator) {
    // Qt draws a range of 0..0 as "busy"; a job of empty files must show an empty bar.
    BetterProgressBar bar;
    bar.Clear();
    EXPECT_GT(bar.maximum(), bar.minimum());
    EXPECT_EQ(bar.value(), 0);
    bar.SetMaximum(0);
    EXPECT_GT(bar.maximum(), bar.minimum());
}

TEST(BetterProgressBar, ClearKeepsTheScaleUnset) {
    BetterProgressBar bar;
    bar.Clear();
    bar.SetValue(5);
    EXPECT_EQ(bar.Value(), 0);
    // Sets the scale to 1, so from here on 40 is accepted unchanged.
    bar.SetMaximum(100);
    bar.SetValue(40);
    EXPECT_EQ(bar.Value(), 40);
}

} // namespace
