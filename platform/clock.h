// Wall-clock time of day for the trace log.
#pragma once

namespace platform {

struct LocalTime {
    int year;    // four digits
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
    int millisecond;  // 0..999
};

// The current local time, date, time of day and milliseconds all taken from
// one reading of the clock.
LocalTime LocalTimeNow();

}  // namespace platform
