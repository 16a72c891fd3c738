#pragma once

// A calendar date in local time, as the archive formats need it: MS-DOS fields are local
// time, Mac dates are seconds since 1 January 1904 00:00 local time, Unix times are UTC.
// Field values outside their range are normalised the way mktime does (month 13 is
// January of the next year, day 0 the last day of the month before).

#include <cstdint>

class Date {
public:
    Date(); // now
    static Date FromUnixTime(int64_t seconds);
    static Date FromFields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    int Year() const { return mYear; }
    int Month() const { return mMonth; }
    int Day() const { return mDay; }
    int Hour() const { return mHour; }
    int Minute() const { return mMinute; }
    int Second() const { return mSecond; }

    int64_t UnixTime() const { return mUnix; }
    // Seconds since 1904-01-01 00:00 local time (the Mac epoch).
    int64_t TotalSeconds() const;
    void SetTotalSeconds(int64_t seconds);
    // Offset of local time from UTC at this date, in seconds (east positive).
    int64_t UTCOffsetSeconds() const;

    bool operator==(const Date& other) const { return mUnix == other.mUnix; }

private:
    void SetUnix(int64_t seconds);

    int64_t mUnix = 0;
    int mYear = 1970, mMonth = 1, mDay = 1, mHour = 0, mMinute = 0, mSecond = 0;
};
