#pragma once

#include "fx/core/ApproximatelyEqual.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace qzfx
{

/** A linear ramp towards a target over a fixed number of samples, as the gain stages, the
    bypass crossfades and the state-change fade use it. Unlike juce::SmoothedValue, a new target
    equal to the current one within qzfx::approximatelyEqual changes nothing, and the ramp always
    ends exactly on its target.

    Threads: one thread at a time runs the ramp (the audio thread, or another under the lock that
    guards its owner). postTarget alone may come from any thread (a parameter callback on a host's
    automation thread): the runner takes the posted target with takePostedTarget before its next
    samples. */
class LinearRamp
{
public:
    /** Ramp length in samples for later targets; a running ramp keeps its step. */
    void setLength (int numSamples) noexcept               { length = juce::jmax (0, numSamples); }
    int getLength() const noexcept                         { return length; }

    /** Starts towards a new target: nothing when it equals the current target, a jump when the
        length is 0, otherwise a linear ramp from the current value over the length. */
    void setTarget (float newTarget) noexcept
    {
        if (approximatelyEqual (newTarget, target))
            return;

        if (length <= 0)
        {
            jumpTo (newTarget);
            return;
        }

        target = newTarget;
        stepsLeft = length;
        step = (target - current) / (float) stepsLeft;
    }

    /** Any thread: records a target for the runner's next takePostedTarget (the last one posted
        wins). */
    void postTarget (float newTarget) noexcept
    {
        postedTarget.store (newTarget, std::memory_order_relaxed);
        targetPosted.store (true, std::memory_order_release);
    }

    /** The runner: setTarget with the last posted target, if one came since the last take. */
    void takePostedTarget() noexcept
    {
        if (targetPosted.load (std::memory_order_relaxed) && targetPosted.exchange (false, std::memory_order_acquire))
            setTarget (postedTarget.load (std::memory_order_relaxed));
    }

    /** Current value and target become the value, no ramp running. */
    void jumpTo (float value) noexcept
    {
        current = target = value;
        stepsLeft = 0;
        step = 0.0f;
    }

    /** Ends a running ramp at once on its target. */
    void jumpToTarget() noexcept                          { jumpTo (target); }

    /** Stops where the ramp is: the target becomes the current value. */
    void stop() noexcept                                  { jumpTo (current); }

    float getNextValue() noexcept
    {
        if (stepsLeft <= 0)
            return target;

        if (--stepsLeft > 0)
            current += step;
        else
            current = target;

        return current;
    }

    /** Advances the ramp by numSamples. */
    void skip (int numSamples) noexcept
    {
        if (numSamples >= stepsLeft)
        {
            jumpToTarget();
            return;
        }

        stepsLeft -= numSamples;
        current += step * (float) numSamples;
    }

    bool isRunning() const noexcept                       { return stepsLeft > 0; }
    int getStepsLeft() const noexcept                     { return stepsLeft; }
    float getCurrentValue() const noexcept                { return current; }
    float getTargetValue() const noexcept                 { return target; }

    /** Multiplies the first numSamples of every channel by the ramp, one step per sample while it
        runs and the constant target after it. */
    void applyGain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        numSamples = juce::jmin (numSamples, buffer.getNumSamples());
        const auto numChannels = buffer.getNumChannels();
        int i = 0;

        for (; i < numSamples && isRunning(); ++i)
        {
            const auto g = getNextValue();
            for (int c = 0; c < numChannels; ++c)
                buffer.getWritePointer (c)[i] *= g;
        }

        if (i < numSamples && target != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                buffer.applyGain (c, i, numSamples - i, target);
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int stepsLeft = 0;
    int length = 0;
    std::atomic<float> postedTarget { 0.0f };
    std::atomic<bool> targetPosted { false };
};

} // namespace qzfx
