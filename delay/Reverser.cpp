#include "delay/Reverser.h"

#include "fx/ApproximatelyEqual.h"

#include <cmath>

namespace qzfx
{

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
    reset();
}

void Reverser::reset()
{
    const ScopedParentLock lock (*this);
    line.clear();
    taps.reset();

    // The segments start again from the present, wherever the last run left them.
    readDelay = 0.0f;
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
    taps.add ({ delay });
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
        readDelay = (float) phase;
    }

    hostTimeFresh = false;
    readDelay = juce::jlimit (1.0f, (float) (lineLength - 1), readDelay);

    {
        const juce::ScopedLock sl (taps.getLock());
        if (taps.getNumItems() == 0 || ! approximatelyEqual (taps.getItem (0).delay, readDelay))
            startTap (readDelay);
    }

    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto readTap = [this] (Tap& tap)
    {
        const auto s = line.read (tap.delay);
        tap.delay += 2.0f;
        return s;
    };

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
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
    }
}

} // namespace qzfx
