#pragma once

#include "fx/core/DspMemory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qzconv
{

/** A 64-byte aligned float buffer whose capacity only grows (in multiples of 4 floats), in
    DspMemory (spectra and blocks the audio thread works through). */
class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer (int numFloats)       { ensureCapacity (numFloats); }
    ~AlignedBuffer()                             { qzfx::DspMemory::release (data); }

    AlignedBuffer (AlignedBuffer&& other) noexcept
        : data (std::exchange (other.data, nullptr)), capacity (std::exchange (other.capacity, 0)) {}

    AlignedBuffer& operator= (AlignedBuffer&& other) noexcept
    {
        std::swap (data, other.data);
        std::swap (capacity, other.capacity);
        return *this;
    }

    AlignedBuffer (const AlignedBuffer&) = delete;
    AlignedBuffer& operator= (const AlignedBuffer&) = delete;

    /** Grows to at least numFloats (rounded up to a multiple of 4); new contents are zero.
        Existing contents are not kept. */
    void ensureCapacity (int numFloats)
    {
        const int wanted = (std::max (numFloats, 0) + 3) & ~3;

        if (wanted <= capacity)
            return;

        // Empty until the new memory is there: allocate may throw.
        qzfx::DspMemory::release (data);
        data = nullptr;
        capacity = 0;
        data = static_cast<float*> (qzfx::DspMemory::allocate ((size_t) wanted * sizeof (float), 64));
        std::memset (data, 0, (size_t) wanted * sizeof (float));
        capacity = wanted;
    }

    void clear (int numFloats) noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, (size_t) std::min (numFloats, capacity) * sizeof (float));
    }

    float* get() const noexcept                  { return data; }
    int getCapacity() const noexcept             { return capacity; }

private:
    float* data = nullptr;
    int capacity = 0;
};

/** True when every one of the first count values is below 1e-15 in magnitude (-300 dB, where
    the filters end their tails). Skipping a window whose samples are below a level any higher
    makes the sound depend on the partition size: a long window of a quiet tail has a value
    above it where a short one has none, and the host's block size chooses the partitions. */
inline bool isNearlySilent (const float* values, int count) noexcept
{
    constexpr float epsilon = 1.0e-15f;

    for (int i = 0; i < count; ++i)
        if (! (values[i] < epsilon && values[i] > -epsilon))
            return false;

    return true;
}

} // namespace qzconv
