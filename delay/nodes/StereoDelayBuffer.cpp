#include "delay/nodes/StereoDelayBuffer.h"

#include "fx/core/LagrangeWeights.h"
#include "fx/core/LaneVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzfx
{

void StereoDelayBuffer::setMaximumDelay (int maximumDelay)
{
    maxDelay = juce::jmax (0, maximumDelay);
    size = maxDelay + 4;
    leftData.assign ((size_t) size, 0.0f);
    rightData.assign ((size_t) size, 0.0f);
    clear();
}

void StereoDelayBuffer::clear() noexcept
{
    writePosition = 0;
    written = 0;
}

float StereoDelayBuffer::sampleAt (const std::vector<float>& channel, int age) const noexcept
{
    if (age < 1 || age > written)
        return 0.0f;

    auto index = writePosition - age;
    if (index < 0)
        index += size;

    return channel[(size_t) index];
}

StereoSample StereoDelayBuffer::read (float delay) const noexcept
{
    if (size == 0)
        return {};

    return read (positionOf (delay));
}

StereoDelayBuffer::ReadPosition StereoDelayBuffer::positionOf (float delay) const noexcept
{
    // NaN reads at 0.
    const auto d = delay > 0.0f ? juce::jmin (delay, (float) maxDelay) : 0.0f;
    auto whole = (int) d;
    auto frac = d - (float) whole;

    // As JUCE's Lagrange reader: the four points sit at whole .. whole + 3 and the fraction
    // lies in [1, 2), so the read interpolates between the middle two.
    if (whole >= 1)
    {
        --whole;
        frac += 1.0f;
    }

    const auto c = LagrangeWeights<float>::forFraction (frac);
    return { whole, frac, c.c1, c.c2, c.c3, c.c4 };
}

bool StereoDelayBuffer::canReadBlock (const ReadPosition& position) const noexcept
{
    return size > 0 && position.whole >= 1;
}

void StereoDelayBuffer::readBlock (const ReadPosition& position, float* left, float* right, int n) const noexcept
{
    jassert (canReadBlock (position) && n <= position.whole);

    const auto frac = position.frac;
    const auto c1 = position.c1, c2 = position.c2, c3 = position.c3, c4 = position.c4;

    // Points newest first from p[0] back to p[-3], in the order and grouping of the per-sample read.
    const auto interpolate = [=] (float p0, float p1, float p2, float p3) noexcept
    {
        return p0 * c1 + frac * (p1 * c2 + p2 * c3 + p3 * c4);
    };

    const auto readRun = [&] (const float* __restrict p, float* __restrict out, int count) noexcept
    {
        constexpr int lanes = 8;
        int j = 0;

        for (; j + lanes <= count; j += lanes)
            for (int lane = 0; lane < lanes; ++lane)
                out[j + lane] = interpolate (p[j + lane], p[j + lane - 1], p[j + lane - 2], p[j + lane - 3]);

        for (; j < count; ++j)
            out[j] = interpolate (p[j], p[j - 1], p[j - 2], p[j - 3]);
    };

    const auto wrapped = [this] (int index) noexcept { return index < 0 ? index + size : index; };

    // The newest point of sample 0's read; the runs stop where the points wrap around the end.
    auto index = wrapped (writePosition - position.whole);
    int i = 0;

    // Soon after a clear the oldest points, or all four, lie before it and read as silence;
    // written grows by one a sample, as the per-sample reads see it.
    const auto noneWritten = juce::jmin (n, position.whole - written);
    const auto someUnwritten = juce::jmin (n, position.whole + 3 - written);

    if (noneWritten > 0)
    {
        std::fill (left, left + noneWritten, interpolate (0.0f, 0.0f, 0.0f, 0.0f));
        std::fill (right, right + noneWritten, interpolate (0.0f, 0.0f, 0.0f, 0.0f));
        i = noneWritten;
        index = (index + noneWritten) % size;
    }

    for (; i < someUnwritten; ++i)
    {
        float l[4], r[4];

        for (int k = 0; k < 4; ++k)
        {
            const auto isWritten = position.whole + k <= written + i;
            const auto point = wrapped (index - k);
            l[k] = isWritten ? leftData[(size_t) point] : 0.0f;
            r[k] = isWritten ? rightData[(size_t) point] : 0.0f;
        }

        left[i] = interpolate (l[0], l[1], l[2], l[3]);
        right[i] = interpolate (r[0], r[1], r[2], r[3]);
        index = index + 1 == size ? 0 : index + 1;
    }

    while (i < n)
    {
        if (index < 3)
        {
            const int points[] = { index, wrapped (index - 1), wrapped (index - 2), wrapped (index - 3) };
            left[i] = interpolate (leftData[(size_t) points[0]], leftData[(size_t) points[1]], leftData[(size_t) points[2]], leftData[(size_t) points[3]]);
            right[i] = interpolate (rightData[(size_t) points[0]], rightData[(size_t) points[1]], rightData[(size_t) points[2]], rightData[(size_t) points[3]]);
            ++i;
            index = index + 1 == size ? 0 : index + 1;
            continue;
        }

        const auto count = juce::jmin (n - i, size - index);
        lanes::runWidestAvailable ([&]() noexcept
        {
            readRun (leftData.data() + index, left + i, count);
            readRun (rightData.data() + index, right + i, count);
        });
        i += count;
        index += count;

        if (index == size)
            index = 0;
    }
}

void StereoDelayBuffer::writeBlock (const float* left, const float* right, int n) noexcept
{
    if (size == 0)
        return;

    int i = 0;

    while (i < n)
    {
        const auto count = juce::jmin (n - i, size - writePosition);
        std::copy (left + i, left + i + count, leftData.begin() + writePosition);
        std::copy (right + i, right + i + count, rightData.begin() + writePosition);
        i += count;
        writePosition += count;

        if (writePosition == size)
            writePosition = 0;
    }

    written = juce::jmin (size - 1, written + n);

    // The next block's slots were last written seconds ago and have left the caches: fetched now,
    // they arrive while the rest of the graph runs instead of stalling the next block's copy.
    const auto ahead = juce::jmin (n, size - writePosition);
    constexpr int floatsPerLine = 64 / (int) sizeof (float);

    for (int k = 0; k < ahead; k += floatsPerLine)
    {
        __builtin_prefetch (leftData.data() + writePosition + k, 1);
        __builtin_prefetch (rightData.data() + writePosition + k, 1);
    }
}

bool StereoDelayBuffer::canReadReversed (const ReadPosition& position, int n) const noexcept
{
    // Sample k's points lie whole + 2k .. whole + 2k + 3 samples back from the write position of
    // sample k, which is k samples on: all of them written before the block when the last one
    // is (the count written only grows).
    return size > 0 && n > 0 && position.whole >= 1 && position.whole + 2 * (n - 1) + 3 <= written;
}

void StereoDelayBuffer::readReversed (const ReadPosition& position, float* left, float* right, int n) const noexcept
{
    jassert (canReadReversed (position, n));

    const auto frac = position.frac;
    const auto c1 = position.c1, c2 = position.c2, c3 = position.c3, c4 = position.c4;
    const auto wrapped = [this] (int index) noexcept { return index < 0 ? index + size : index; };

    // Sample k's newest point: the write position moves on by one and the delay by two, so the
    // points run backwards by one sample a sample.
    auto index = wrapped (writePosition - position.whole);
    int k = 0;

    using namespace lanes;
    const auto reversed = [] (F4 v) noexcept { return __builtin_shufflevector (v, v, 3, 2, 1, 0); };

    for (; k + 4 <= n; k += 4)
    {
        if (index >= 6)
        {
            // Four samples' points, newest first in each lane, from seven consecutive samples.
            for (int c = 0; c < 2; ++c)
            {
                const auto* data = (c == 0 ? leftData : rightData).data() + index;
                F4 p0, p1, p2, p3;
                std::memcpy (&p0, data - 3, sizeof (p0));
                std::memcpy (&p1, data - 4, sizeof (p1));
                std::memcpy (&p2, data - 5, sizeof (p2));
                std::memcpy (&p3, data - 6, sizeof (p3));
                const auto out = reversed (p0) * splat (c1)
                               + splat (frac) * (reversed (p1) * splat (c2) + reversed (p2) * splat (c3) + reversed (p3) * splat (c4));
                std::memcpy ((c == 0 ? left : right) + k, &out, sizeof (out));
            }

            index -= 4;
            continue;
        }

        for (int j = 0; j < 4; ++j)
        {
            const int points[] = { index, wrapped (index - 1), wrapped (index - 2), wrapped (index - 3) };
            left[k + j] = leftData[(size_t) points[0]] * c1
                        + frac * (leftData[(size_t) points[1]] * c2 + leftData[(size_t) points[2]] * c3 + leftData[(size_t) points[3]] * c4);
            right[k + j] = rightData[(size_t) points[0]] * c1
                         + frac * (rightData[(size_t) points[1]] * c2 + rightData[(size_t) points[2]] * c3 + rightData[(size_t) points[3]] * c4);
            index = wrapped (index - 1);
        }
    }

    for (; k < n; ++k)
    {
        const int points[] = { index, wrapped (index - 1), wrapped (index - 2), wrapped (index - 3) };
        left[k] = leftData[(size_t) points[0]] * c1
                + frac * (leftData[(size_t) points[1]] * c2 + leftData[(size_t) points[2]] * c3 + leftData[(size_t) points[3]] * c4);
        right[k] = rightData[(size_t) points[0]] * c1
                 + frac * (rightData[(size_t) points[1]] * c2 + rightData[(size_t) points[2]] * c3 + rightData[(size_t) points[3]] * c4);
        index = wrapped (index - 1);
    }
}

} // namespace qzfx
