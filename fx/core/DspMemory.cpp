#include "fx/core/DspMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

// Under AddressSanitizer every allocation stays on its own, where the sanitizer can check it.
#if (defined(__linux__) || defined(__APPLE__)) && ! defined(__SANITIZE_ADDRESS__)
 #include <sys/mman.h>
 #define QZFX_DSP_MEMORY_MAPS 1
#else
 #define QZFX_DSP_MEMORY_MAPS 0
#endif

namespace qzfx
{
namespace
{
constexpr std::size_t chunkGranule = (std::size_t) 2 << 20;   // chunk sizes are multiples of it
constexpr std::size_t defaultChunkSize = (std::size_t) 4 << 20;
constexpr std::size_t headerSize = 64;
constexpr std::uint64_t headerMagic = 0x51a7d5b0e11e0a11ull;

std::size_t roundUp (std::size_t value, std::size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

struct Chunk
{
    char* base = nullptr;
    std::size_t size = 0;
    std::size_t allocations = 0;
    std::map<std::size_t, std::size_t> freeRanges;   // offset -> length, none touching another
};

// Sits just before every pointer handed out.
struct Header
{
    Chunk* chunk;             // null: from the fallback, whose block starts at blockStart
    char* blockStart;
    std::size_t blockSize;
    std::uint64_t magic;
};

static_assert (sizeof (Header) <= headerSize, "the header must fit before an aligned pointer");

struct State
{
    std::mutex lock;
    std::vector<Chunk*> chunks;
    std::size_t fallbacks = 0;
    std::size_t chunksMapped = 0;
    bool keepAnEmptiedChunk = true;   // false once the code is being unloaded

    // Maps a chunk and touches every page of it, outside the lock: the kernel zeroing fresh
    // pages takes milliseconds, and a thread waiting for the lock meanwhile would wait
    // that long. Null when the system gives no chunk.
    static Chunk* mapChunk (std::size_t size)
    {
       #if QZFX_DSP_MEMORY_MAPS
        auto* raw = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (raw == MAP_FAILED)
            return nullptr;

        auto* base = static_cast<char*> (raw);

        // Ordinary pages, even where the system would give large ones (see DspMemory.h).
       #ifdef MADV_NOHUGEPAGE
        madvise (base, size, MADV_NOHUGEPAGE);
       #endif

        for (std::size_t offset = 0; offset < size; offset += 4096)
            static_cast<volatile char*> (base)[offset] = 0;

        auto* chunk = new Chunk();
        chunk->base = base;
        chunk->size = size;
        chunk->freeRanges[0] = size;
        return chunk;
       #else
        (void) size;
        return nullptr;
       #endif
    }

    // Outside the lock, once the chunk is no longer listed.
    static void unmapChunk (Chunk* chunk)
    {
       #if QZFX_DSP_MEMORY_MAPS
        munmap (chunk->base, chunk->size);
       #endif
        delete chunk;
    }

    static void* placeIn (Chunk& chunk, std::size_t bytes, std::size_t alignment)
    {
        for (auto it = chunk.freeRanges.begin(); it != chunk.freeRanges.end(); ++it)
        {
            const auto offset = it->first;
            const auto length = it->second;
            auto* rangeStart = chunk.base + offset;
            auto* user = reinterpret_cast<char*> (roundUp ((std::uintptr_t) (rangeStart + headerSize), alignment));
            auto* end = user + roundUp (bytes, headerSize);

            if (end > rangeStart + length)
                continue;

            chunk.freeRanges.erase (it);
            const auto endOffset = (std::size_t) (end - chunk.base);

            if (endOffset < offset + length)
                chunk.freeRanges[endOffset] = offset + length - endOffset;

            auto* header = reinterpret_cast<Header*> (user - headerSize);
            *header = { &chunk, rangeStart, (std::size_t) (end - rangeStart), headerMagic };
            ++chunk.allocations;
            return user;
        }

        return nullptr;
    }

    void* allocate (std::size_t bytes, std::size_t alignment)
    {
        alignment = std::max (alignment, headerSize);

        {
            const std::lock_guard<std::mutex> guard (lock);

            for (auto* chunk : chunks)
                if (auto* p = placeIn (*chunk, bytes, alignment))
                    return p;
        }

        const auto needed = roundUp (bytes + alignment + headerSize, chunkGranule);

        if (auto* chunk = mapChunk (std::max (defaultChunkSize, needed)))
        {
            const std::lock_guard<std::mutex> guard (lock);
            chunks.push_back (chunk);
            ++chunksMapped;

            if (auto* p = placeIn (*chunk, bytes, alignment))
                return p;
        }

        // No chunk to be had: ordinary memory, still aligned and released the same way.
        const auto total = roundUp (bytes + alignment + headerSize, alignment);
        void* raw = nullptr;

        if (posix_memalign (&raw, alignment, total) != 0 || raw == nullptr)
            throw std::bad_alloc();

        auto* user = static_cast<char*> (raw) + roundUp (headerSize, alignment);
        *reinterpret_cast<Header*> (user - headerSize) = { nullptr, static_cast<char*> (raw), total, headerMagic };
        ++fallbacks;
        return user;
    }

    void release (void* pointer) noexcept
    {
        if (auto* emptied = releaseLocked (pointer))
            unmapChunk (emptied);
    }

    // Returns the chunk to unmap when the last allocation in it went.
    Chunk* releaseLocked (void* pointer) noexcept
    {
        auto* header = reinterpret_cast<Header*> (static_cast<char*> (pointer) - headerSize);
        const std::lock_guard<std::mutex> guard (lock);

        if (header->magic != headerMagic)
        {
            std::abort();   // not ours, or released twice: going on would corrupt the chunks
        }

        header->magic = 0;

        if (header->chunk == nullptr)
        {
            --fallbacks;
            std::free (header->blockStart);
            return nullptr;
        }

        auto* chunk = header->chunk;
        auto offset = (std::size_t) (header->blockStart - chunk->base);
        auto length = header->blockSize;

        // Merge with the free neighbours on both sides.
        auto next = chunk->freeRanges.lower_bound (offset);

        if (next != chunk->freeRanges.end() && next->first == offset + length)
        {
            length += next->second;
            next = chunk->freeRanges.erase (next);
        }

        if (next != chunk->freeRanges.begin())
        {
            auto previous = std::prev (next);

            if (previous->first + previous->second == offset)
            {
                offset = previous->first;
                length += previous->second;
                chunk->freeRanges.erase (previous);
            }
        }

        chunk->freeRanges[offset] = length;

        if (--chunk->allocations != 0)
            return nullptr;

        // One emptied chunk of the usual size stays: a network rebuilt (a change of mode) frees
        // about as much as it allocates again, and mapping and touching a chunk anew each time
        // costs more than holding one.
        const auto anotherEmpty = std::any_of (chunks.begin(), chunks.end(),
                                               [chunk] (const Chunk* c) { return c != chunk && c->allocations == 0; });

        if (keepAnEmptiedChunk && chunk->size == defaultChunkSize && ! anotherEmpty)
            return nullptr;

        chunks.erase (std::find (chunks.begin(), chunks.end(), chunk));
        return chunk;
    }

    // Gives back every chunk with nothing in it, and from now on each chunk as it empties.
    void releaseKept() noexcept
    {
        std::vector<Chunk*> empty;

        {
            const std::lock_guard<std::mutex> guard (lock);
            keepAnEmptiedChunk = false;

            for (auto* chunk : chunks)
                if (chunk->allocations == 0)
                    empty.push_back (chunk);

            for (auto* chunk : empty)
                chunks.erase (std::find (chunks.begin(), chunks.end(), chunk));

            if (chunks.empty())
                std::vector<Chunk*>().swap (chunks);
        }

        for (auto* chunk : empty)
            unmapChunk (chunk);
    }
};

thread_local long long threadAllocations = 0;

// In static storage and never destroyed: memory may be released by objects that outlive every
// static destructor, and nothing of it stays on the heap once its chunks are given back.
State& state()
{
    alignas (State) static unsigned char storage[sizeof (State)];
    static auto* s = new (storage) State();
    return *s;
}

// A plug-in's code is unloaded when a host frees its last instance, and loaded afresh for the
// next: the chunk kept for what follows would stay mapped each time. When the code is unloaded
// (or the process ends) it is given back; memory still in use (released by an object that
// outlives this) goes as its chunk empties.
struct ReleaseAtUnload
{
    ~ReleaseAtUnload()   { state().releaseKept(); }
};

ReleaseAtUnload releaseAtUnload;
} // namespace

void* DspMemory::allocate (std::size_t bytes, std::size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 4096)
        throw std::bad_alloc();

    ++threadAllocations;
    return state().allocate (std::max<std::size_t> (bytes, 1), alignment);
}

long long DspMemory::getThreadAllocationCount() noexcept
{
    return threadAllocations;
}

void DspMemory::release (void* pointer) noexcept
{
    if (pointer != nullptr)
        state().release (pointer);
}

DspMemory::Statistics DspMemory::getStatistics()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    Statistics statistics;
    statistics.chunks = s.chunks.size();
    statistics.chunksMapped = s.chunksMapped;
    statistics.allocations = s.fallbacks;

    for (auto* chunk : s.chunks)
        statistics.allocations += chunk->allocations;

    return statistics;
}

bool DspMemory::isInChunks (const void* pointer)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    const auto* p = static_cast<const char*> (pointer);

    return std::any_of (s.chunks.begin(), s.chunks.end(),
                        [p] (const Chunk* c) { return p >= c->base && p < c->base + c->size; });
}

} // namespace qzfx
