#pragma once

// Busy threads at normal priority while the object lives: the load of a parallel build on the
// machine's other cores, for the benchmarks that measure deadlines under load.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace lumidra::bench
{
class BackgroundLoad
{
public:
    explicit BackgroundLoad (int numThreads)
    {
        if (numThreads <= 0)
            return;

        state = std::make_unique<State>();

        for (int i = 0; i < numThreads; ++i)
            state->busy.emplace_back ([flag = &state->running]
            {
                // Integer work that touches no memory: it takes cores, not the caches.
                volatile unsigned sink = 0;
                unsigned x = 1;

                while (flag->load (std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        sink = x = x * 1664525u + 1013904223u;

                (void) sink;
            });
    }

    ~BackgroundLoad()
    {
        if (state == nullptr)
            return;

        state->running = false;

        for (auto& t : state->busy)
            t.join();
    }

    BackgroundLoad (const BackgroundLoad&) = delete;
    BackgroundLoad& operator= (const BackgroundLoad&) = delete;

private:
    struct State
    {
        std::atomic<bool> running { true };
        std::vector<std::thread> busy;
    };

    std::unique_ptr<State> state;
};
} // namespace lumidra::bench
