/*
 * Meters the peak or RMS level of up to two channels with attack, hold and release ballistics, and
 * maps that level to a 0..1 display proportion. parameterValueChanged keeps cached copies of the
 * calculation mode, scale mode, display range, RMS window length and rate-dependent coefficients
 * in step with the parameters, and prepareToPlay recomputes them all for a new rate. processBlock
 * advances each channel's level and hold counter, using settleBlock to skip sample-by-sample work
 * in peak mode, while getLevel keeps decaying the levels when blocks stop arriving. The watcher
 * count and restart flag are atomics shared across threads; most other state is touched under the
 * parent lock.
 */
#include "fx/meters/VolumeMeter.h"

#include "fx/core/BlockScan.h"
#include "fx/core/DiagnosticLog.h"
#include "fx/core/HotPath.h"
#include "fx/meters/VolumeMeterEditor.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qzfx
{

namespace
{
constexpr float ln2 = 0.6931471824645996f;

// Per-sample factor c for which the gap to a target halves in the given time: c = exp(-ln 2 /
// samples), so c raised to that sample count is one half. At 100 ms and 44100 Hz that is 4410
// samples and c ≈ 0.999843. Times of 0.001 ms or less, and NaN, give 0, which makes the step
// instant.
float halfLifeCoefficient (float milliseconds, double sampleRate) noexcept
{
    if (! (milliseconds > 0.001f))
        return 0.0f;

    const float seconds = milliseconds / 1000.0f;
    return (float) std::exp (-(double) ln2 / ((double) seconds * sampleRate));
}

float toDb (float level) noexcept
{
    // Floored at -100 dB; zero and negative levels also read -100. Example: 0.5 gives about -6.02
    // dB.
    return level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
}

juce::AudioParameterFloatAttributes decimals (const juce::String& label, int places)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [places] (float v, int) { return juce::String (v, places); });
}
} // namespace

//==============================================================================
void VolumeMeter::RmsWindow::resize (int length)
{
    // Rebuilds the buffer as `length` zeroed squares (a negative length gives an empty window),
    // then resets the sum, position and count to match.
    squares.clearQuick();
    squares.insertMultiple (0, 0.0, juce::jmax (0, length));
    clear();
}

void VolumeMeter::RmsWindow::clear() noexcept
{
    juce::FloatVectorOperations::clear (squares.getRawDataPointer(), squares.size());
    sum = 0.0;
    writeIndex = 0;
    pushCount = 0;
}

void VolumeMeter::RmsWindow::push (float x) noexcept
{
    const auto length = squares.size();
    // An empty window keeps nothing; processBlock then reads the sample's own magnitude.
    if (length <= 0)
        return;

    // A NaN or infinity would poison the running sum for good, so it enters as silence.
    if (! std::isfinite (x))
        x = 0.0f;
    else
        x = (x + 0.1f) - 0.1f; // flushes magnitudes too small to survive the addition

    // Bounds each square at 1e6, which keeps the running sum's rounding error small.
    x = juce::jlimit (-1000.0f, 1000.0f, x);
    const double s = (double) (x * x);

    auto* data = squares.getRawDataPointer();
    const double old = juce::isPositiveAndBelow (writeIndex, length) ? data[writeIndex] : 0.0;
    // The sum drops the square leaving the window and adds the new one, so it covers the last
    // `length` samples. Example: four squares of 0.25 sum to 1.0; pushing 0 replaces one of them
    // and the sum becomes 0.75.
    sum = (sum - old) + s;
    data[writeIndex] = s;
    writeIndex = (writeIndex + 1) % length;

    // The running sum drifts by rounding; it is recomputed exactly every 1000001 samples.
    if (pushCount++ >= 1000000)
    {
        double exact = 0.0;
        for (int i = 0; i < length; ++i)
            exact += data[i];

        char line[64];
        std::snprintf (line, sizeof (line), "Refreshed RMS with error %g", exact - sum);
        logInformation (line);
        sum = exact;
        pushCount = 0;
    }
}

float VolumeMeter::RmsWindow::getRms() const noexcept
{
    if (squares.isEmpty() || ! (sum > 0.0))
        return 0.0f;

    // Example: four squares of 0.25 give sqrt(1.0 / 4) = 0.5, the RMS of a constant 0.5.
    return (float) std::sqrt (sum / (double) squares.size());
}

//==============================================================================
VolumeMeter::VolumeMeter (int meterMode) : Processor (1, 1), mode (meterMode)
{
    using Range = juce::NormalisableRange<float>;

    show6dB = new qzfx::DspParameter<juce::AudioParameterBool> ({ "show6dB", 1 }, "Show markers (testing only)", true);
    calcMode = new qzfx::DspParameter<juce::AudioParameterChoice> ({ "calcMode", 1 }, "Calculation", juce::StringArray { "Peak", "RMS" }, 0);
    rmsWindow = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "rmsWindow", 1 }, "RMS Window Size", Range (0.1f, 500.0f, 0.0f, 0.43046248f), 10.0f, decimals ("ms", 2));
    scaleMode = new qzfx::DspParameter<juce::AudioParameterChoice> ({ "scaleMode", 1 }, "Scale", juce::StringArray { "Linear", "Decibel" }, 1);

    // Mode 1 meters a gain-reduction factor, so its range and defaults start at 1 instead of 0.
    const bool reduction = mode == 1;
    const auto lowest = reduction ? 1.0f : 0.0f;
    const auto highest = reduction ? 100000.0f : 15.848933f;
    min = makeLogRangeParameter ({ "min", 1 }, "Minimum Value", makeDecibelAttributes(), lowest, highest, reduction ? 1.0f : 0.0031622776f);
    max = makeLogRangeParameter ({ "max", 1 }, "Maximum Value", makeDecibelAttributes(), lowest, highest, reduction ? 251.18871f : 1.0f);

    skew = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "skew", 1 }, "Skew", Range (0.1f, 10.0f, 0.0f, 0.28906482f), 1.0f, decimals ({}, 3));
    attack = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "attack", 1 }, "Attack", Range (0.0f, 500.0f, 0.0f, 0.43067655f), 0.0f, decimals ("ms", 3));
    hold = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "hold", 1 }, "Hold", Range (0.0f, 500.0f, 0.0f, 0.43067655f), 100.0f, decimals ("ms", 3));
    release = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "release", 1 }, "Release", Range (0.0f, 500.0f, 0.0f, 0.43067655f), 100.0f, decimals ("ms", 3));

    for (auto* p : std::initializer_list<juce::RangedAudioParameter*> { show6dB, calcMode, rmsWindow, scaleMode, min, max, skew, attack, hold, release })
        addParameter (p);

    for (auto* p : getParameters())
        p->addListener (this);

    // Meaningful values before the first preparation.
    calcModeIndex = calcMode->getIndex();
    scaleModeIndex = scaleMode->getIndex();
    updateDisplayRange();
    updateBallistics();
}

VolumeMeter::~VolumeMeter()
{
    // Cleared first, so watchers and widgets holding a weak reference read null before anything
    // else is torn down.
    masterReference.clear();

    for (auto* p : getParameters())
        p->removeListener (this);
}

//==============================================================================
void VolumeMeter::updateDisplayRange()
{
    float start = min->get(), end = max->get();

    // In decibel scale the endpoints become dB: min 0.001 and max 1 give -60..0.
    if (scaleModeIndex == 1)
    {
        start = toDb (start);
        end = toDb (end);
    }

    // Set field by field: JUCE's constructor asserts on an empty range, which is a state the
    // parameters can legitimately reach.
    displayRange.start = start;
    displayRange.end = end;
    displayRange.interval = 0.0f;
    displayRange.skew = skew->get();
    displayRange.symmetricSkew = false;
    // Min at or above max: levelToProportion then returns 0 and the bar shows a warning instead.
    invalidRange = start >= end;
}

void VolumeMeter::updateBallistics()
{
    // All three depend on the sample rate, so prepareToPlay calls this after setting it. Hold
    // example: 100 ms at 48000 Hz gives 4800 samples.
    attackCoefficient = halfLifeCoefficient (attack->get(), sampleRate);
    releaseCoefficient = halfLifeCoefficient (release->get(), sampleRate);
    holdSamples = juce::roundToInt (hold->get() / 1000.0 * sampleRate);
}

void VolumeMeter::resizeWindows()
{
    for (auto& w : rms)
        w.resize (rmsWindowSamples);
}

juce::NormalisableRange<float> VolumeMeter::getDisplayRange() const
{
    // A copy taken under the lock, so the reader never sees a range half rewritten.
    const ScopedParentLock lock (*this);
    return displayRange;
}

//==============================================================================
void VolumeMeter::prepareToPlay (double newSampleRate, int)
{
    const ScopedParentLock lock (*this);

    // Stored first: the ballistics and the window length below are computed from it.
    sampleRate = newSampleRate;
    calcModeIndex = calcMode->getIndex();
    scaleModeIndex = scaleMode->getIndex();
    updateDisplayRange();
    updateBallistics();
    // Example: 10 ms at 44100 Hz rounds to 441. The windows are resized before reset so its clear
    // runs over the new length.
    rmsWindowSamples = juce::roundToInt (rmsWindow->get() / 1000.0 * sampleRate);
    resizeWindows();
    reset();
}

void VolumeMeter::reset()
{
    const ScopedParentLock lock (*this);

    levels[0] = levels[1] = 0.0f;

    for (auto& w : rms)
        w.clear();

    // Equal stamps tell getLevel that no idle decay has run since.
    lastBlockTime = lastDecayTime = clock();
}

void VolumeMeter::parameterValueChanged (int parameterIndex, float)
{
    const ScopedParentLock lock (*this);
    auto* p = getParameters()[parameterIndex];

    if (p == calcMode)
    {
        // Switching between peak and RMS clears levels and windows so one mode's level is not
        // carried into the other; the same index again changes nothing.
        if (calcMode->getIndex() != calcModeIndex)
        {
            calcModeIndex = calcMode->getIndex();
            reset();
        }
    }
    else if (p == rmsWindow)
    {
        const auto samples = juce::roundToInt (rmsWindow->get() / 1000.0 * sampleRate);

        // Only a new rounded length rebuilds the windows, which discards their samples and so
        // needs a reset.
        if (samples != rmsWindowSamples)
        {
            rmsWindowSamples = samples;
            resizeWindows();
            reset();
        }
    }
    else if (p == skew)
    {
        // Skew only reshapes the mapping; endpoints and validity stay as they are.
        displayRange.skew = skew->get();
    }
    else if (p == scaleMode || p == min || p == max)
    {
        // Re-read because the endpoints are converted to dB only in decibel scale.
        scaleModeIndex = scaleMode->getIndex();
        updateDisplayRange();
    }
    else if (p == attack || p == hold || p == release)
    {
        updateBallistics();
    }
}

QZFX_HOT_PATH int VolumeMeter::settleBlock (const float* x, int n, float& level, int& holdCounter) const noexcept
{
    // A sample that is not finite leaves the block to the sample-by-sample path.
    const auto range = scanMagnitudes (x, n);

    if (! range.finite)
        return 0;

    const auto low = range.lowest, high = range.highest;
    const auto countOn = [&holdCounter] (int samples) noexcept
    {
        // Adds in 64 bits and saturates at the int maximum, as the per-sample loop's count does.
        holdCounter = (juce::int64) holdCounter + samples > (juce::int64) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                                                          : holdCounter + samples;
    };

    // Nothing rises above the level and the hold outlasts the block; or every sample reads the
    // level itself, which the release leaves where it is. Either way only the hold counts on.
    if ((high <= level && (juce::int64) holdCounter + n < (juce::int64) holdSamples) || (low == level && high == level))
    {
        // Example: holdSamples 4410, holdCounter 100, a 512-sample block at or below the level:
        // 612 < 4410, so the block only counts hold.
        countOn (n);
        return n;
    }

    // With an instant attack a rise sets the level to the sample itself, whatever came before:
    // the block's first peak decides, unless the hold runs out after it.
    if (high > level && attackCoefficient == 0.0f)
    {
        // The first sample at the block's highest magnitude; no later sample exceeds it, so those
        // only count hold.
        const auto peakAt = (int) (std::find_if (x, x + n, [high] (float v) { return std::abs (v) == high; }) - x);
        const auto after = n - 1 - peakAt;

        // Example: n 256, peak at 200, so 55 samples follow; with holdSamples 4410 the hold never
        // runs out and the level stays at the peak.
        if (after < holdSamples)
        {
            level = high;
            holdCounter = after;
            return n;
        }
    }

    // Samples that stay at or below the level only count the hold until it is about to run out.
    if (high <= level && holdCounter < holdSamples)
    {
        // Stops one short of holdSamples, so the loop's next increment reaches it and applies the
        // first release step. Example: holdSamples 4410, holdCounter 4400: 9 samples are counted
        // and the loop starts at sample 9.
        const auto counted = juce::jmin (n, holdSamples - 1 - holdCounter);
        holdCounter += counted;
        return counted;
    }

    return 0;
}

void VolumeMeter::setMeasuresOnlyWhileWatched (bool shouldOnlyMeasureWhileWatched) noexcept
{
    onlyWhileWatched.store (shouldOnlyMeasureWhileWatched, std::memory_order_relaxed);
}

void VolumeMeter::addWatcher() noexcept
{
    // Flagged before the count rises, so that the first block that sees a watcher restarts.
    if (watchers.load (std::memory_order_relaxed) == 0)
        restartPending.store (true, std::memory_order_release);

    // The release pairs with processBlock's acquire load, so a block that sees the new count also
    // sees the restart flag.
    watchers.fetch_add (1, std::memory_order_release);
}

void VolumeMeter::removeWatcher() noexcept
{
    jassert (watchers.load (std::memory_order_relaxed) > 0);
    // Dropping the count needs no restart: unwatched blocks simply return early.
    watchers.fetch_sub (1, std::memory_order_relaxed);
}

void VolumeMeter::restartFromRest() noexcept
{
    levels[0] = levels[1] = 0.0f;
    // Hold counters are zeroed too, so the first watched block starts a fresh hold.
    holdCounters[0] = holdCounters[1] = 0;

    for (auto& w : rms)
        w.clear();
}

QZFX_HOT_PATH void VolumeMeter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const bool watchedOnly = onlyWhileWatched.load (std::memory_order_relaxed);

    // An unwatched meter returns before taking the lock, so the audio thread does no metering
    // work.
    if (watchedOnly && watchers.load (std::memory_order_acquire) == 0)
        return;

    const ScopedParentLock lock (*this);

    if (watchedOnly && restartPending.load (std::memory_order_acquire))
    {
        // The flag drops under the same lock getLevel checks it under, so a reader shows 0 until
        // the restarted levels are in place.
        restartPending.store (false, std::memory_order_relaxed);
        restartFromRest();
    }

    const auto n = buffer.getNumSamples();
    const bool useRms = calcModeIndex == 1;

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        auto& level = levels[ch];
        auto& holdCounter = holdCounters[ch];
        auto& window = rms[ch];

        // Only peak mode can be settled in bulk: an RMS reading depends on the window's history,
        // not just each sample's magnitude.
        const auto settled = useRms || n <= 0 ? 0 : settleBlock (x, n, level, holdCounter);

        for (int i = settled; i < n; ++i)
        {
            float m;

            if (useRms)
            {
                window.push (x[i]);
                // A window that rounds to no samples at all reads the sample itself.
                m = window.squares.isEmpty() ? std::abs (x[i]) : window.getRms();
            }
            else
            {
                m = std::abs (x[i]);
            }

            if (m > level)
            {
                // Moves the level toward m by (1 - attackCoefficient) of the gap. Example: level
                // 0.2, m 0.6, coefficient 0.5 gives 0.4; coefficient 0 jumps to m.
                level = m + (level - m) * attackCoefficient;
                holdCounter = 0;
            }
            else
            {
                // Saturates instead of overflowing after hours of quiet audio.
                if (holdCounter < std::numeric_limits<int>::max())
                    ++holdCounter;

                // Release starts once the counter reaches holdSamples and moves toward the current
                // m, not necessarily toward zero.
                if (holdCounter >= holdSamples)
                    level = m + (level - m) * releaseCoefficient;
            }
        }
    }

    // Both stamps meet again, so getLevel's idle decay restarts its timing from this block.
    lastBlockTime = lastDecayTime = clock();
}

float VolumeMeter::getLevel (int channel)
{
    const ScopedParentLock lock (*this);

    // Watching has just started: what the levels hold is from before, and the next block clears it.
    if (measuresOnlyWhileWatched() && restartPending.load (std::memory_order_acquire))
        return levelToProportion (0.0f);

    const auto now = clock();

    // With no block for 101 ms or more the levels decay toward zero on the reading side; the
    // unsigned difference stays right across a counter wrap.
    if (now - lastBlockTime >= 101)
    {
        if (lastDecayTime == lastBlockTime)
            lastDecayTime = lastBlockTime + 100;

        // Decaying toward 0 for N samples multiplies by c^N. Example: 50 ms at 48000 Hz is 2400
        // samples; with a 100 ms release (4800 samples) the factor is about 0.707.
        const auto elapsedSamples = (float) ((double) (now - lastDecayTime) / 1000.0 * sampleRate);
        const auto factor = std::pow (releaseCoefficient, elapsedSamples);

        for (auto& level : levels)
        {
            level *= factor;
            // Tiny levels snap to 0 so the bar empties instead of shrinking forever.
            if (level < 1.0e-5f)
                level = 0.0f;
        }

        lastDecayTime = now;
    }

    return levelToProportion (levels[channel & 1]);
}

float VolumeMeter::levelToProportion (float level)
{
    const ScopedParentLock lock (*this);

    // No valid mapping exists, so the bar stays empty.
    if (invalidRange)
        return 0.0f;

    const auto v = scaleModeIndex == 1 ? toDb (level) : level;
    // Clamped first, so levels outside the range map to 0 or 1. Example: -60..0 dB with skew 1,
    // level 0.1 is -20 dB and gives about 0.667.
    const auto clamped = juce::jlimit (displayRange.start, juce::jmax (displayRange.start, displayRange.end), v);
    return displayRange.convertTo0to1 (clamped);
}

//==============================================================================
std::unique_ptr<juce::Component> VolumeMeter::createView()
{
    return std::make_unique<VolumeMeterEditor> (*this);
}

} // namespace qzfx
