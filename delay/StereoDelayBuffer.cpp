#include "delay/StereoDelayBuffer.h"

#include <cmath>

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

    const auto d1 = frac - 1.0f;
    const auto d2 = frac - 2.0f;
    const auto d3 = frac - 3.0f;
    const auto c1 = -d1 * d2 * d3 / 6.0f;
    const auto c2 = d2 * d3 * 0.5f;
    const auto c3 = -d1 * d3 * 0.5f;
    const auto c4 = d1 * d2 / 6.0f;

    return { whole, frac, c1, c2, c3, c4 };
}

StereoSample StereoDelayBuffer::read (const ReadPosition& position) const noexcept
{
    if (size == 0)
        return {};

    const auto whole = position.whole;
    const auto frac = position.frac;
    const auto c1 = position.c1, c2 = position.c2, c3 = position.c3, c4 = position.c4;

    float l[4], r[4];
    const auto first = writePosition - whole;

    if (whole >= 1 && whole + 3 <= written && first - 3 >= 0)
    {
        for (int k = 0; k < 4; ++k)
        {
            l[k] = leftData[(size_t) (first - k)];
            r[k] = rightData[(size_t) (first - k)];
        }
    }
    else
    {
        for (int k = 0; k < 4; ++k)
        {
            l[k] = sampleAt (leftData, whole + k);
            r[k] = sampleAt (rightData, whole + k);
        }
    }

    return { l[0] * c1 + frac * (l[1] * c2 + l[2] * c3 + l[3] * c4),
             r[0] * c1 + frac * (r[1] * c2 + r[2] * c3 + r[3] * c4) };
}

void StereoDelayBuffer::write (float left, float right) noexcept
{
    if (size == 0)
        return;

    leftData[(size_t) writePosition] = left;
    rightData[(size_t) writePosition] = right;

    if (++writePosition == size)
        writePosition = 0;

    if (written < size - 1)
        ++written;
}

} // namespace qzfx
