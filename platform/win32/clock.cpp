/*
 * Reads the system's local wall-clock time once and repacks its fields, down to milliseconds.
 */
#include <windows.h>

#include "platform/clock.h"

namespace platform {

LocalTime LocalTimeNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace platform
