#pragma once

#include <cstddef>

namespace qzfx
{

/** Asks for memory a block is about to use, all at once. After the host has slept between
    blocks, a block's rings, states and buffers are out of the caches; fetched on first use one
    after another, each costs a full trip to memory, while requests made together overlap.
    Hints only: a stale or unmapped address costs nothing and never faults. Any thread. */
template <bool forWrite>
inline void prefetchBytes (const void* data, std::size_t bytes) noexcept
{
    const auto* p = static_cast<const char*> (data);

    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch (p + offset, forWrite ? 1 : 0, 3);

    if (bytes > 0)
        __builtin_prefetch (p + bytes - 1, forWrite ? 1 : 0, 3);
}

inline void prefetchForRead (const void* data, std::size_t bytes) noexcept   { prefetchBytes<false> (data, bytes); }
inline void prefetchForWrite (const void* data, std::size_t bytes) noexcept  { prefetchBytes<true> (data, bytes); }

/** count samples of a ring of length samples from start, which may lie before 0 or past the
    end (it wraps). */
template <bool forWrite>
inline void prefetchRing (const float* ring, int length, int start, int count) noexcept
{
    if (ring == nullptr || length <= 0 || count <= 0)
        return;

    if (count > length)
        count = length;

    start %= length;
    if (start < 0)
        start += length;

    const auto first = count < length - start ? count : length - start;
    prefetchBytes<forWrite> (ring + start, (std::size_t) first * sizeof (float));

    if (count > first)
        prefetchBytes<forWrite> (ring, (std::size_t) (count - first) * sizeof (float));
}

} // namespace qzfx
