#pragma once

#include "fx/core/LaneVectors.h"

#include <cstring>

namespace qzfx::lanes
{

/** The four points of a vector of third-order Lagrange reads from a power-of-two ring: lane by
    lane v1 at the newest index i1, then i1 - 1, i1 - 2 and v4 at i1 - 3. Worked out once a
    vector and loaded for each channel's ring. A tap moves far less than a sample over a vector:
    where every lane's whole delay is the same the points are four loads of consecutive samples;
    where no lane's read wraps round the ring, a transposed gather; else one point at a time.
    Audio thread (any thread that reads the ring). */
template <typename F, typename I>
struct LagrangeRingPoints
{
    static constexpr int width = (int) (sizeof (F) / sizeof (float));

    [[gnu::always_inline]] LagrangeRingPoints (I newest, I whole, int ringMask) noexcept
        : i1 (newest), mask (ringMask), first (newest[0]),
          inOneRun (! anyLane (whole != splatIntTo<I> (whole[0])) && first >= 3 && first + width <= ringMask + 1),
          contiguous (inOneRun || ! anyLane (newest < 3))
    {
    }

    [[gnu::always_inline]] void load (const float* ring, F& v1, F& v2, F& v3, F& v4) const noexcept
    {
        if (inOneRun)
        {
            std::memcpy (&v1, ring + first, sizeof (F));
            std::memcpy (&v2, ring + first - 1, sizeof (F));
            std::memcpy (&v3, ring + first - 2, sizeof (F));
            std::memcpy (&v4, ring + first - 3, sizeof (F));
        }
        else if (contiguous)
        {
            const float* rows[sizeof (F) / sizeof (float)];
            for (int n = 0; n < width; ++n)
                rows[n] = ring + (i1[n] - 3);

            loadTransposed (rows, v4, v3, v2, v1);
        }
        else
        {
            for (int n = 0; n < width; ++n)
            {
                v1[n] = ring[i1[n]];
                v2[n] = ring[(i1[n] - 1) & mask];
                v3[n] = ring[(i1[n] - 2) & mask];
                v4[n] = ring[(i1[n] - 3) & mask];
            }
        }
    }

    I i1;
    int mask;
    int first;
    bool inOneRun, contiguous;
};

} // namespace qzfx::lanes
