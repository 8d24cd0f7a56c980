#pragma once

#include "delay/nodes/CrossfadeList.h"

#include <vector>

namespace qzfx
{

/** Two channels of delay history read at fractional delays with third-order Lagrange
    interpolation (the interpolation of juce::dsp::DelayLine's Lagrange3rd type).

    Clearing is constant-time: what was written before the clear reads as silence, so a long
    line can be cleared on the audio thread without touching its memory. Reads come before the
    write of the same sample: a delay of 1 reads the sample written last.

    Threads: setMaximumDelay allocates (not on the audio thread); the rest never allocates and is
    serialised by the owner. */
class StereoDelayBuffer
{
public:
    /** Sizes the history for delays up to maximumDelay samples and clears it. */
    void setMaximumDelay (int maximumDelay);
    int getMaximumDelay() const noexcept                 { return maxDelay; }

    void clear() noexcept;

    /** Both channels at the delay, clamped to [0, maximum]; a delay below 1 interpolates
        towards the sample not yet written, which reads as silence. */
    StereoSample read (float delay) const noexcept;

    /** The points and weights of a read at one delay, for reading it sample after sample. */
    struct ReadPosition
    {
        int whole = 0;
        float frac = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
    };

    ReadPosition positionOf (float delay) const noexcept;
    /** The same as read (delay) for the delay the position was made from. */
    StereoSample read (const ReadPosition& position) const noexcept;

    void write (float left, float right) noexcept;

    /** True when a block of up to whole samples can be read at the position before any of it is
        written (readBlock). */
    bool canReadBlock (const ReadPosition& position) const noexcept;

    /** The reads of numSamples consecutive samples at one position, as read (position) would
        give them sample after sample with the block written only afterwards (writeBlock). Needs
        canReadBlock and numSamples <= position.whole. */
    void readBlock (const ReadPosition& position, float* left, float* right, int numSamples) const noexcept;

    /** The same as write for each sample pair in turn. */
    void writeBlock (const float* left, const float* right, int numSamples) noexcept;

    /** True when a tap at the position whose delay grows by two samples a sample can read
        numSamples samples at once before any of them is written (readReversed): every point
        it reads was written before. */
    bool canReadReversed (const ReadPosition& position, int numSamples) const noexcept;

    /** The reads of numSamples consecutive samples of such a tap (sample k at position.whole +
        2k, the same fraction), as read (position) would give them sample after sample with
        the block written only afterwards (writeBlock). Needs canReadReversed. */
    void readReversed (const ReadPosition& position, float* left, float* right, int numSamples) const noexcept;

private:
    float sampleAt (const std::vector<float>& channel, int age) const noexcept;

    std::vector<float> leftData, rightData;
    int size = 0;          // maxDelay + 4: room for the four points of the longest read
    int maxDelay = 0;
    int writePosition = 0; // the slot the next write fills
    int written = 0;       // samples written since the clear, at most size - 1
};

// Inline: the delay calls these once per sample.
inline StereoSample StereoDelayBuffer::read (const ReadPosition& position) const noexcept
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

inline void StereoDelayBuffer::write (float left, float right) noexcept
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
