#pragma once

// Counts heap allocations per thread for the benchmarks' "allocations per block" figures, and with
// glibc the bytes they ask for.
// It replaces the global operator new and, with glibc, malloc, calloc and realloc (JUCE's
// HeapBlock, behind its Array and AudioBuffer, allocates with malloc), so include it in exactly
// one source file of a program.

#include "fx/core/DspMemory.h"

#include <cstdlib>
#include <new>

namespace lumidra::bench
{
inline thread_local long long allocationCount = 0;
inline thread_local long long allocatedBytes = 0;

/** Allocations made so far on the calling thread (DspMemory's included). */
inline long long threadAllocations() noexcept   { return allocationCount + qzfx::DspMemory::getThreadAllocationCount(); }

/** Bytes asked of malloc, calloc and realloc on the calling thread so far (0 without glibc). */
inline long long threadAllocatedBytes() noexcept { return allocatedBytes; }
} // namespace lumidra::bench

#if defined (__GLIBC__)
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    ++lumidra::bench::allocationCount;
    lumidra::bench::allocatedBytes += (long long) size;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    ++lumidra::bench::allocationCount;
    lumidra::bench::allocatedBytes += (long long) (count * size);
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    ++lumidra::bench::allocationCount;
    lumidra::bench::allocatedBytes += (long long) size;
    return __libc_realloc (p, size);
}
#endif

void* operator new (std::size_t size)
{
#if ! defined (__GLIBC__)
    ++lumidra::bench::allocationCount; // with glibc, malloc counts it
#endif
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                 { return operator new (size); }
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }
