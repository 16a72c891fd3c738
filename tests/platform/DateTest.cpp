/*
 * Checks that Date's calendar fields, Unix seconds and local seconds since 1904 agree, in a fixed
 * zone that has summer time.
 */
#include "platform/Date.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {
class DateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected numbers hold for this zone only. tzset makes the C library take up the new
        // value.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};
} // namespace

TEST_F(DateTest, FieldsRoundTripInLocalTime) {
    Date d = Date::FromFields(2024, 7, 15, 13, 45, 59);
    EXPECT_EQ(d.Year(), 2024);
    EXPECT_EQ(d.Month(), 7);
    EXPECT_EQ(d.Day(), 15);
    EXPECT_EQ(d.Hour(), 13);
    EXPECT_EQ(d.Minute(), 45);
    EXPECT_EQ(d.Second(), 59);
    EXPECT_EQ(d.UnixTime(), 1721043959); // 11:45:59 UTC, summer time
    EXPECT_EQ(d.UTCOffsetSeconds(), 7200);
}

TEST_F(DateTest, OutOfRangeFieldsNormalise) {
    Date d = Date::FromFields(2023, 13, 0, 25, 0, 0); // day 0 of month 13: 31 Dec 2023, +25 h
    EXPECT_EQ(d.Year(), 2024);
    EXPECT_EQ(d.Month(), 1);
    EXPECT_EQ(d.Day(), 1);
    EXPECT_EQ(d.Hour(), 1);
}

TEST_F(DateTest, MacEpochSecondsAreLocal) {
    EXPECT_EQ(Date::FromFields(1904, 1, 1).TotalSeconds(), 0);
    Date d = Date::FromFields(2024, 1, 2, 3, 4, 5);
    Date back;
    back.SetTotalSeconds(d.TotalSeconds());
    EXPECT_EQ(back, d);
    // Across the spring clock change the local offset differs from the one of the epoch.
    Date summer = Date::FromFields(2024, 6, 1, 12);
    // Noon comes back only if the offset of that day is used: with the winter offset of one hour
    // it would be 13.
    back.SetTotalSeconds(summer.TotalSeconds());
    EXPECT_EQ(back.Hour(), 12);
}
