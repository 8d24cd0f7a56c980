#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace qzfx
{

/** Memory for what the audio thread touches in every block: delay rings, spectra, block buffers
    and the nodes themselves.

    A block of a plug-in touches a few hundred pages of such data; once the host has slept
    between blocks, finding each page again costs the audio thread more than many of the cache
    misses themselves. This memory comes from large chunks, packed together, so that it spans as
    few pages as it can.

    The chunks stay on ordinary pages: the system is told not to back them with large ones. In
    a virtual machine on a loaded host, eight instances whose chunks sat on large pages had their
    worst blocks under background load several times dearer (the whole of such a page's memory
    slow at once for a few blocks, scattered bursts every half second or so, with no fault, switch
    or system call on the audio thread), while ordinary pages cost the median block little.

    One emptied chunk is kept mapped for the allocations that follow (a rebuilt network frees
    about as much as it takes again); others are given back to the system. That chunk (4 MB) is
    all a freed instance leaves behind, once for the whole process: it is given back too when the
    code is unloaded (a host unloads a plug-in's library with its last instance and loads it again
    for the next) or the process ends.

    allocate and release take a lock: any thread but the audio thread. */
namespace DspMemory
{
    /** At least bytes, aligned to alignment (a power of two up to 4096; at least 64). Throws
        std::bad_alloc when the system has no memory left. */
    void* allocate (std::size_t bytes, std::size_t alignment = 64);

    /** Gives back memory from allocate (null is ignored). */
    void release (void* pointer) noexcept;

    struct Statistics
    {
        std::size_t chunks = 0;        // large chunks mapped
        std::size_t allocations = 0;   // live allocations (those outside the chunks included)
        std::size_t chunksMapped = 0;  // large chunks mapped since the start, given back or not
    };

    Statistics getStatistics();

    /** Whether the pointer lies in one of the large chunks. */
    bool isInChunks (const void* pointer);

    /** Calls of allocate made so far on the calling thread (for the checks that the audio
        thread allocates nothing). */
    long long getThreadAllocationCount() noexcept;
}

/** A base that puts a class's objects in DspMemory (through new and delete). */
struct DspAllocated
{
    static void* operator new (std::size_t bytes)             { return DspMemory::allocate (bytes, 64); }
    static void operator delete (void* pointer) noexcept      { DspMemory::release (pointer); }
};

/** A standard allocator on DspMemory, for the vectors the audio thread works through. */
template <typename T>
struct DspAllocator
{
    using value_type = T;

    DspAllocator() noexcept = default;
    template <typename U> DspAllocator (const DspAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_alloc();

        constexpr std::size_t alignment = alignof (T) > 64 ? alignof (T) : 64;
        return static_cast<T*> (DspMemory::allocate (n * sizeof (T), alignment));
    }

    void deallocate (T* pointer, std::size_t) noexcept    { DspMemory::release (pointer); }

    template <typename U> bool operator== (const DspAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!= (const DspAllocator<U>&) const noexcept { return false; }
};

/** A vector in DspMemory. */
template <typename T>
using DspVector = std::vector<T, DspAllocator<T>>;

} // namespace qzfx
