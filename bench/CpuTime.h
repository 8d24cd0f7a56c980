#pragma once

// CPU time of the whole process (every thread), for the benchmarks' per-second-of-audio figures.

#include <sys/resource.h>

namespace lumidra::bench
{
inline double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
}
} // namespace lumidra::bench
