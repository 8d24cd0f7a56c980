#pragma once

// Busy threads at normal priority while the object lives: the load of a parallel build on the
// machine's other cores, for the benchmarks that measure deadlines under load.

#include "BusyThreads.h"

namespace lumidra::bench
{
using BackgroundLoad = lumidra::test::BusyThreads;
} // namespace lumidra::bench
