#pragma once

// Counts heap allocations per thread for the benchmarks' "allocations per block" figures.
// It replaces the global operator new, so include it in exactly one source file of a program.

#include <cstdlib>
#include <new>

namespace lumidra::bench
{
inline thread_local long long allocationCount = 0;

/** Allocations made so far on the calling thread. */
inline long long threadAllocations() noexcept   { return allocationCount; }
} // namespace lumidra::bench

void* operator new (std::size_t size)
{
    ++lumidra::bench::allocationCount;
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                 { return operator new (size); }
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }
