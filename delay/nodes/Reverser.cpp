#include "delay/nodes/Reverser.h"

#include "fx/core/ApproximatelyEqual.h"

#include <algorithm>
#include <cmath>

namespace qzfx
{

namespace
{
// Shorter runs go sample by sample: runs that short cost more than they save.
constexpr int minimumRun = 8;
} // namespace

Reverser::Reverser()
    : ProcessorWithBypass (1, 1),
      time (*this, "Reverser")
{
    taps.setFadeTime (0.01);
}

Reverser::~Reverser() = default;

void Reverser::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    const auto newLength = (int) std::ceil (25.0 * sampleRate);
    if (newLength != lineLength)
    {
        lineLength = newLength;
        // A tap that reached the window end still reads on through its fade-out.
        line.setMaximumDelay (lineLength + 2 * (int) std::ceil (0.01 * sampleRate) + 8);
    }

    taps.prepare (sampleRate, maximumBlockSize);
    runLeft.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    runRight.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    reset();
}

void Reverser::reset()
{
    const ScopedParentLock lock (*this);
    line.clear();
    taps.reset();

    // The segments start again from the present, wherever the last run left them.
    readDelay = 1.0f;
}

void Reverser::setPositionInfo (const juce::AudioPlayHead::PositionInfo& position)
{
    const ScopedParentLock lock (*this);
    ProcessorWithBypass::setPositionInfo (position);
    DelayTimeParameters::updateTempo (position, tempo);

    hostPlaying = position.getIsPlaying();
    hostTimeFresh = false;

    if (hostPlaying)
        if (const auto seconds = position.getTimeInSeconds(); seconds && std::isfinite (*seconds))
        {
            hostTimeSeconds = *seconds;
            hostTimeFresh = true;
        }
}

void Reverser::startTap (float delay) noexcept
{
    Tap tap;
    tap.delay = delay;
    taps.add (tap);
    ++tapsStarted;
}

void Reverser::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock lock (*this);
    const juce::ScopedNoDenormals noDenormals;

    // Below 2 samples every sample would start a tap; past the line it would read beyond it.
    const auto newWindow = (float) (sampleRate * time.computeSeconds (tempo));
    if (std::isfinite (newWindow))
        window = juce::jlimit (2.0f, (float) (lineLength - 1), newWindow);

    // Only a position that came with this block moves the read position: a stale one would
    // pull it back to the same place at every block.
    if (hostPlaying && hostTimeFresh)
    {
        auto phase = std::fmod (2.0 * sampleRate * hostTimeSeconds, (double) window);
        if (phase <= 0.0)
            phase += window;
        readDelay = juce::jmax (1.0f, (float) phase);
    }

    // A segment that started just before this block keeps its start, even below one sample
    // (a window of a fractional length puts it there): moving it here would make the sound
    // depend on where the host's blocks end.
    hostTimeFresh = false;
    readDelay = juce::jmin (readDelay, (float) (lineLength - 1));

    {
        const juce::ScopedLock sl (taps.getLock());
        if (taps.getNumItems() == 0 || ! approximatelyEqual (taps.getItem (0).delay, readDelay))
            startTap (readDelay);
    }

    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto longest = (float) line.getMaximumDelay();

    // An exact sum (the difference is exact from a delay of 2 on) keeps the fraction: the same
    // position two samples further back.
    const auto keepsPosition = [longest] (float delay, float next) noexcept
    {
        return delay >= 2.0f && next - delay == 2.0f && next <= longest;
    };

    const auto readTap = [this, &keepsPosition] (Tap& tap)
    {
        if (! tap.positioned)
        {
            tap.position = line.positionOf (tap.delay);
            tap.positioned = true;
        }

        const auto s = line.read (tap.position);
        const auto next = tap.delay + 2.0f;

        if (keepsPosition (tap.delay, next))
            tap.position.whole += 2;
        else
            tap.positioned = false;

        tap.delay = next;
        return s;
    };

    const auto n = buffer.getNumSamples();
    const auto longestRun = (int) runLeft.size();

    for (int i = 0; i < n;)
    {
        // One tap playing: its reads for a run of samples at once, before the run is written. The
        // run ends where the segment ends (a new tap starts) or a sum of the tap's delay rounds.
        if (auto* tap = taps.getSteadyItem())
        {
            if (! tap->positioned)
            {
                tap->position = line.positionOf (tap->delay);
                tap->positioned = true;
            }

            const auto limit = juce::jmin (n - i, longestRun);
            auto delayAfter = tap->delay, readAfter = readDelay;
            auto kept = true, segmentEnds = false;
            int m = 0;

            while (m < limit)
            {
                const auto next = delayAfter + 2.0f;
                kept = keepsPosition (delayAfter, next);
                delayAfter = next;
                ++m;
                readAfter += 2.0f;

                if (readAfter >= window)
                {
                    segmentEnds = true;
                    break;
                }

                if (! kept)
                    break;
            }

            if (m >= minimumRun && line.canReadReversed (tap->position, m))
            {
                line.readReversed (tap->position, runLeft.data(), runRight.data(), m);
                line.writeBlock (left + i, right + i, m);
                std::copy (runLeft.begin(), runLeft.begin() + m, left + i);
                std::copy (runRight.begin(), runRight.begin() + m, right + i);

                tap->delay = delayAfter;
                if (kept)
                    tap->position.whole += 2 * m;
                else
                    tap->positioned = false;

                readDelay = readAfter;

                if (segmentEnds)
                {
                    readDelay = std::fmod (readDelay, window);
                    startTap (readDelay);
                }

                i += m;
                continue;
            }
        }

        const auto d = taps.mixNextSample (readTap);
        line.write (left[i], right[i]);
        left[i] = d.left;
        right[i] = d.right;

        readDelay += 2.0f;

        if (readDelay >= window)
        {
            readDelay = std::fmod (readDelay, window);
            startTap (readDelay);
        }

        ++i;
    }
}

} // namespace qzfx
