// The CPU time the benchmarks report: the whole process's (every thread's,
// user and system) and the calling thread's, in seconds.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <time.h>
#endif

namespace bench {

#if defined(_WIN32)
// FILETIME holds 100 ns ticks split into two 32-bit halves. The high half is widened before the
// shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 0 make 4294967296
// ticks, about 429.5 s.
inline double FileTimeSeconds(const FILETIME& time) {
    return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime) /
           1e7;
}
#endif

// A running total since the process began, so an interval is measured by subtracting two readings.
inline double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The two microsecond parts may add up to more than a second: 700000 + 600000 gives 1.3 s
    // without a carry.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

// Covers only the caller, so both readings of an interval must come from the same thread.
inline double ThreadCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
}

}  // namespace bench
