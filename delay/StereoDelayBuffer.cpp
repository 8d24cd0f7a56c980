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

} // namespace qzfx
