#include <time.h>

#include "platform/clock.h"

namespace platform {

LocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The calendar conversion is the expensive part; it changes once a second.
    thread_local time_t cachedSecond = -1;
    thread_local tm cached{};
    if (now.tv_sec != cachedSecond) {
        localtime_r(&now.tv_sec, &cached);
        cachedSecond = now.tv_sec;
    }
    return LocalTime{cached.tm_year + 1900, cached.tm_mon + 1, cached.tm_mday, cached.tm_hour,
                     cached.tm_min,         cached.tm_sec,     static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace platform
