#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace lumidra::test
{
/** Threads that keep cores busy for as long as the object lives: a loaded machine beside a test or
    a benchmark. Arithmetic on one register only, so it takes cores, not caches or memory bandwidth.
    Made and destroyed on one thread; the busy threads touch nothing of the caller's. */
class BusyThreads
{
public:
    explicit BusyThreads (int count);
    ~BusyThreads();

    BusyThreads (const BusyThreads&) = delete;
    BusyThreads& operator= (const BusyThreads&) = delete;

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};
} // namespace lumidra::test
