#include "platform/Date.h"

#include <ctime>

namespace {
// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr int64_t kMacToUnixEpoch = 2082844800;
} // namespace

Date::Date() { SetUnix(static_cast<int64_t>(std::time(nullptr))); }

Date Date::FromUnixTime(int64_t seconds) {
    Date d;
    d.SetUnix(seconds);
    return d;
}

Date Date::FromFields(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    Date d;
    d.SetUnix(static_cast<int64_t>(std::mktime(&tm)));
    return d;
}

void Date::SetUnix(int64_t seconds) {
    mUnix = seconds;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    mYear = tm.tm_year + 1900;
    mMonth = tm.tm_mon + 1;
    mDay = tm.tm_mday;
    mHour = tm.tm_hour;
    mMinute = tm.tm_min;
    mSecond = tm.tm_sec;
}

int64_t Date::UTCOffsetSeconds() const {
    std::time_t t = static_cast<std::time_t>(mUnix);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<int64_t>(tm.tm_gmtoff);
}

int64_t Date::TotalSeconds() const { return mUnix + kMacToUnixEpoch + UTCOffsetSeconds(); }

void Date::SetTotalSeconds(int64_t seconds) {
    // The local offset depends on the instant itself; two passes settle it except in the
    // hour a clock change repeats, where either reading is a valid local time.
    int64_t unix = seconds - kMacToUnixEpoch - UTCOffsetSeconds();
    Date probe = FromUnixTime(unix);
    SetUnix(seconds - kMacToUnixEpoch - probe.UTCOffsetSeconds());
}
