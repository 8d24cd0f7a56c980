/*
 * Starts count threads spinning on arithmetic; the destructor sets the shared stop flag, then
 * joins each, blocking until all exit.
 */
#include "BusyThreads.h"

namespace lumidra::test
{
BusyThreads::BusyThreads (int count)
{
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([this]
        {
            volatile double x = 1.0;

            while (! stop.load (std::memory_order_relaxed))
                x = x * 1.0000001 + 1e-9;
        });
}

BusyThreads::~BusyThreads()
{
    stop = true;

    for (auto& t : threads)
        t.join();
}
} // namespace lumidra::test
