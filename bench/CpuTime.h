#pragma once

// CPU time of the whole process (every thread) or of the calling thread, for the benchmarks'
// per-second-of-audio and idle figures.

#include <sys/resource.h>

namespace lumidra::bench
{
/** CPU seconds (user and system) and wake-ups (voluntary context switches) so far. */
struct Usage
{
    double cpuSeconds = 0;
    long wakeUps = 0;
};

/** RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread). */
inline Usage usage (int who)
{
    rusage u {};
    getrusage (who, &u);
    return { (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec * 1.0e-6
                 + (double) u.ru_stime.tv_sec + (double) u.ru_stime.tv_usec * 1.0e-6,
             u.ru_nvcsw };
}

inline double processCpuSeconds()
{
    return usage (RUSAGE_SELF).cpuSeconds;
}
} // namespace lumidra::bench
