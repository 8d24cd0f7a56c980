/*
 * Implements a stereo delay whose time changes never jump. Each chunk of both channels is written
 * into a ring buffer and read back at the delay of each tap, and newer taps crossfade in over
 * older ones. Parameter callbacks build the tap list under taps.lock. prepareToPlay sizes the
 * rings and the work buffer and converts the newest tap's time to samples. processBlock splits
 * host blocks into prepared-size chunks for processChunk. Delays stay 0 until prepareToPlay sets
 * taps.prepared. The audio path sets taps.settled after each chunk, so the next change stacks a
 * new tap instead of replacing the newest one.
 */
#include "fx/nodes/DelayLine.h"

#include "fx/core/HotPath.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <limits>

namespace qzfx
{

//==============================================================================
QZFX_HOT_PATH void DelayLine::Ring::write (const float* source, int numSamples) noexcept
{
    const auto size = this->size();
    if (size <= 0)
        return;

    // Only the last `size` samples of an oversized write can survive.
    if (numSamples > size)
    {
        // Skipping the first numSamples - size samples also advances writePosition by that many,
        // so the ring ends where a full write would leave it. For example, with size 100, position
        // 90 and 130 samples: skip 30, the position becomes 20, then 100 samples are written.
        source += numSamples - size;
        writePosition = (writePosition + (numSamples - size)) % size;
        numSamples = size;
    }

    // The copy is split in at most two pieces: up to the end of the ring, then wrapping to its
    // start.
    const auto first = juce::jmin (numSamples, size - writePosition);
    std::copy (source, source + first, data.data() + writePosition);
    std::copy (source + first, source + numSamples, data.data());
    writePosition = (writePosition + numSamples) % size;
}

QZFX_HOT_PATH void DelayLine::Ring::read (float* destination, int numSamples, int delay) const noexcept
{
    const auto size = this->size();
    // The read ends delay samples before the write position, so it starts numSamples + delay back.
    // C++ % can be negative, hence the correction. For example, with size 100, position 10, 20
    // samples and delay 5: -15 becomes 85, reading 85..99 and then 0..4.
    auto start = (writePosition - (numSamples + delay)) % size;
    if (start < 0)
        start += size;

    const auto first = juce::jmin (numSamples, size - start);
    std::copy (data.data() + start, data.data() + start + first, destination);
    std::copy (data.data(), data.data() + (numSamples - first), destination + first);
}

void DelayLine::Ring::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writePosition = 0;
}

//==============================================================================
DelayLine::DelayLine (int timeUnit, float maximumDelay)
    : Processor (1, 1), unit (timeUnit), maxDelay (maximumDelay)
{
    // Any unit other than the two known ones gets an empty label.
    const auto label = unit == milliseconds ? "ms" : (unit == samples ? "samples" : "");

    delayTime = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delayTime", 1 }, "Delay Time",
                                               juce::NormalisableRange<float> (0.0f, maxDelay, 0.0f, 1.0f), 0.0f,
                                               juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
                                                   [] (float v, int) { return juce::String (v, 2); }));
    crossfadeTime = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "crossfadeTime", 1 }, "Crossfade Time",
                                                   juce::NormalisableRange<float> (0.0f, 500.0f, 0.0f, 0.43067655f), 10.0f,
                                                   juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
                                                       [] (float v, int) { return juce::String (v, 1); }));

    // The lists never grow after this: a change on the audio thread allocates nothing.
    taps.items.reserve ((size_t) maximumTaps);
    taps.fades.reserve ((size_t) maximumTaps);

    for (auto* p : { delayTime, crossfadeTime })
    {
        addParameter (p);
        p->addListener (this);
        // Calling the listener once with each parameter's current value seeds the first tap and
        // the crossfade length before any preparation.
        parameterValueChanged (p->getParameterIndex(), -1.0f);
    }
}

DelayLine::~DelayLine()
{
    delayTime->removeListener (this);
    crossfadeTime->removeListener (this);
}

//==============================================================================
int DelayLine::computeDelay (float time) const noexcept
{
    double d = 0.0;

    // With milliseconds at 48 kHz, a time of 10 ms gives 480 samples; an unknown unit always gives
    // 0.
    if (unit == samples)
        d = time;
    else if (unit == milliseconds)
        d = (double) (time / 1000.0f) * taps.sampleRate;
    else
        return 0;

    // Halves go to the even neighbour (960.5 -> 960), as the default rounding mode does.
    return (int) std::nearbyint (juce::jmax (0.0, d));
}

int DelayLine::timeToSamples (float time) const noexcept
{
    const juce::ScopedLock sl (taps.lock);
    return taps.prepared ? computeDelay (time) : 0;
}

void DelayLine::updateIncrement() noexcept
{
    // The increment is the fade step per sample: 10 ms at 48 kHz is 480 samples, so each sample
    // adds 1/480.
    const auto length = taps.crossfadeSeconds * taps.sampleRate;
    // A zero-length fade lets the new tap take over at its first sample.
    taps.increment = length > 0.0 ? 1.0 / length : std::numeric_limits<double>::infinity();
}

void DelayLine::dropAllButNewest()
{
    // Index 0 is the newest tap, so it is the one that survives.
    if (taps.items.size() > 1)
        taps.items.erase (taps.items.begin() + 1, taps.items.end());

    taps.fades.clear();
    taps.settled = false;
}

std::vector<DelayLine::Tap> DelayLine::getTaps() const
{
    const juce::ScopedLock sl (taps.lock);
    return taps.items;
}

//==============================================================================
void DelayLine::parameterValueChanged (int parameterIndex, float)
{
    const ScopedParentLock parentLock (*this);

    if (parameterIndex == delayTime->getParameterIndex())
    {
        // The delay stays 0 until preparation, when prepareToPlay recomputes it for the newest
        // tap.
        Tap tap { this, delayTime->get(), unit, 0 };

        const juce::ScopedLock sl (taps.lock);

        if (taps.prepared)
            tap.delay = computeDelay (tap.time);

        if (taps.items.empty())
        {
            taps.items.push_back (tap);
        }
        else if (taps.settled && taps.items.size() < (size_t) maximumTaps)
        {
            // The new tap goes in front with a fade of 0, so it starts silent and rises over the
            // previous newest tap.
            taps.items.insert (taps.items.begin(), tap);
            taps.fades.insert (taps.fades.begin(), 0.0f);
        }
        else
        {
            // The previous change has not been heard yet (or the list is full): it is replaced,
            // keeping its fade.
            taps.items.front() = tap;
        }

        // The change counts as unheard until the next processed chunk, so a further change before
        // then replaces this tap.
        taps.settled = false;
    }
    else if (parameterIndex == crossfadeTime->getParameterIndex())
    {
        const juce::ScopedLock sl (taps.lock);
        // The parameter is in milliseconds; the list keeps seconds.
        taps.crossfadeSeconds = crossfadeTime->get() / 1000.0;

        if (taps.prepared)
            updateIncrement();
    }
}

void DelayLine::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock parentLock (*this);
    sampleRate = newSampleRate;
    const auto bufferLength = juce::jmax (1, maximumBlockSize);

    {
        const juce::ScopedLock sl (taps.lock);
        taps.sampleRate = newSampleRate;
        taps.blockSize = bufferLength;
        taps.numChannels = 2;
        taps.prepared = true;
        updateIncrement();

        // Only the newest tap's delay is recomputed for the new rate, because dropAllButNewest
        // discards the others right after.
        if (! taps.items.empty())
            taps.items.front().delay = computeDelay (taps.items.front().time);

        dropAllButNewest();
        taps.work.setSize (2, bufferLength);
    }

    double maxDelaySamples = 0.0;
    bool hasRing = true;

    if (unit == samples)
        maxDelaySamples = maxDelay;
    else if (unit == milliseconds)
        maxDelaySamples = maxDelay / 1000.0 * newSampleRate;
    else
        hasRing = false;

    for (auto* ring : { &leftRing, &rightRing })
    {
        if (hasRing)
            ring->data.assign ((size_t) (std::ceil (maxDelaySamples * 1.5) + bufferLength), 0.0f);
        else
            DspVector<float>().swap (ring->data);

        ring->writePosition = 0;
    }

    reset();
}

void DelayLine::reset()
{
    const ScopedParentLock parentLock (*this);

    {
        const juce::ScopedLock sl (taps.lock);
        dropAllButNewest();
    }

    leftRing.clear();
    rightRing.clear();
}

//==============================================================================
void DelayLine::readTap (const Tap& tap, float* left, float* right, int numSamples) const noexcept
{
    // The ring holds 1.5 times the longest delay plus a block, so a delay inside the parameter's
    // range always fits; anything longer reads the oldest sample kept.
    const auto delay = juce::jlimit (0, leftRing.size() - numSamples, tap.delay);
    // After the clamp, numSamples + delay never exceeds the ring size, so a read never runs past
    // the oldest kept sample.
    leftRing.read (left, numSamples, delay);
    rightRing.read (right, numSamples, delay);
}

QZFX_HOT_PATH void DelayLine::processChunk (float* left, float* right, int n) noexcept
{
    // Writing before reading makes a delay of 0 return the chunk just written.
    leftRing.write (left, n);
    rightRing.write (right, n);

    auto& items = taps.items;

    if (items.empty())
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    // The oldest tap fills the output first. Each newer tap then fades in over it, from
    // second-oldest to newest, so the newest ends on top.
    readTap (items.back(), left, right, n);

    if (items.size() >= 2)
    {
        auto* workL = taps.work.getWritePointer (0);
        auto* workR = taps.work.getWritePointer (1);

        // fades[k] is item k over item k + 1. Walking k downwards means erasing item k + 1 leaves
        // every index below k untouched.
        for (int k = (int) items.size() - 2; k >= 0; --k)
        {
            readTap (items[(size_t) k], workL, workR, n);
            auto& fade = taps.fades[(size_t) k];

            for (int i = 0; i < n; ++i)
            {
                // The fade grows before it is used. With an infinite increment (zero crossfade
                // time), it reaches 1 on the first sample.
                fade = (float) (fade + taps.increment);

                // Once the fade reaches 1, tap k alone fills the rest of the chunk. The older tap
                // it covered is removed together with its fade, and the break ends this tap's
                // loop.
                if (fade >= 1.0f)
                {
                    std::copy (workL + i, workL + n, left + i);
                    std::copy (workR + i, workR + n, right + i);
                    items.erase (items.begin() + k + 1);
                    taps.fades.erase (taps.fades.begin() + k);
                    break;
                }

                left[i] = (1.0f - fade) * left[i] + fade * workL[i];
                right[i] = (1.0f - fade) * right[i] + fade * workR[i];
            }
        }
    }

    // Marks that the newest change has been heard, so the next change may stack a new tap.
    taps.settled = true;
}

QZFX_HOT_PATH void DelayLine::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock parentLock (*this);

    const auto n = buffer.getNumSamples();
    // Both ring writes and reads need two channels; anything less leaves the buffer untouched.
    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    buffer.setNotClear();

    // Without a ring (no unit) every delay is 0: the block passes as it is.
    if (leftRing.size() == 0)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The lock is held for the whole block, so a parameter change from another thread waits until
    // the block finishes.
    const juce::ScopedLock sl (taps.lock);

    // Blocks larger than the prepared size run in prepared-size pieces, so the ring and the work
    // buffer never need to grow on the audio thread.
    const auto chunk = juce::jmax (1, taps.blockSize);

    // For example, a 1024-sample block with a prepared size of 512 runs as two chunks of 512.
    for (int pos = 0; pos < n; pos += chunk)
        processChunk (left + pos, right + pos, juce::jmin (chunk, n - pos));
}

} // namespace qzfx
