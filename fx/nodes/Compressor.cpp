#include "fx/nodes/Compressor.h"

#include "fx/core/BlockScan.h"
#include "fx/core/HotPath.h"
#include "fx/nodes/CompressorView.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qzfx
{

namespace
{
constexpr float ln2 = 0.6931471824645996f;

float decibelsToGainOrZero (float db) noexcept
{
    return db > -200.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
}
} // namespace

//==============================================================================
float Compressor::halfLifeCoefficient (float milliseconds, double sampleRate) noexcept
{
    if (! (milliseconds > 0.001f))
        return 0.0f;

    const float seconds = milliseconds / 1000.0f;
    return (float) std::exp (-(double) ln2 / ((double) seconds * sampleRate));
}

float Compressor::makeupGainFor (float gainDb) noexcept
{
    return gainDb <= -100.0f ? 0.0f : std::pow (10.0f, gainDb / 20.0f);
}

QZFX_HOT_PATH void Compressor::Channel::update (float attackMs, float releaseMs, float peakReleaseMs, float thresholdValue, float ratioValue, float kneeWidth) noexcept
{
    // Called every block: the exponentials only when a setting moved (or the rate).
    const Settings settings { attackMs, releaseMs, peakReleaseMs, thresholdValue, ratioValue, kneeWidth, sampleRate };

    if (std::memcmp (&settings, &lastSettings, sizeof (Settings)) == 0)
        return;

    lastSettings = settings;
    attackCoefficient = halfLifeCoefficient (attackMs, sampleRate);
    releaseCoefficient = halfLifeCoefficient (releaseMs, sampleRate);
    peakReleaseCoefficient = halfLifeCoefficient (peakReleaseMs, sampleRate);

    thresholdDb = thresholdValue;
    thresholdGain = decibelsToGainOrZero (thresholdValue);
    inverseThresholdGain = 1.0f / thresholdGain;
    ratio = ratioValue;
    inverseRatio = 1.0f / ratioValue;
    kneeDb = kneeWidth;
    kneeLowGain = decibelsToGainOrZero (thresholdValue - 0.5f * kneeWidth);
    kneeHighGain = decibelsToGainOrZero (thresholdValue + 0.5f * kneeWidth);
}

float Compressor::Channel::computeGain (float level) const noexcept
{
    if (level <= kneeLowGain)
        return 1.0f;

    if (level >= kneeHighGain)
        return std::pow (level * inverseThresholdGain, inverseRatio - 1.0f);

    // Inside the knee (kneeDb > 0 here, since the edges differ).
    const float levelDb = level > 0.0f ? std::max (20.0f * std::log10 (level), -100.0f) : -100.0f;
    const float u = 0.5f * kneeDb + (levelDb - thresholdDb);
    const float gainDb = u * u * (inverseRatio - 1.0f) / (2.0f * kneeDb);
    return gainDb > -100.0f ? std::pow (10.0f, 0.05f * gainDb) : 0.0f;
}

namespace
{
template <bool unity>
forcedinline float followAndSmooth (Compressor::Channel& ch, float detectorInput) noexcept
{
    const float a = std::abs (detectorInput);

    if (ch.peakEnvelope > a)
        ch.peakEnvelope = a + (ch.peakEnvelope - a) * ch.peakReleaseCoefficient;
    else
        ch.peakEnvelope = a;

    // The ratio line's exponent 1/ratio - 1 is 0 at 1:1, and so is the knee's quadratic: every
    // branch of the gain computer then gives exactly 1.
    const float g = unity ? 1.0f : ch.computeGain (ch.peakEnvelope);
    const float c = ch.gainEnvelope > g ? ch.attackCoefficient : ch.releaseCoefficient;
    ch.gainEnvelope = g + (ch.gainEnvelope - g) * c;
    return ch.gainEnvelope;
}
} // namespace

float Compressor::Channel::process (float detectorInput) noexcept
{
    return followAndSmooth<false> (*this, detectorInput);
}

float Compressor::Channel::processUnity (float detectorInput) noexcept
{
    return followAndSmooth<true> (*this, detectorInput);
}

//==============================================================================
Compressor::Compressor() : ProcessorWithBypass (2, 2)
{
    using Range = juce::NormalisableRange<float>;

    auto withText = [] (const juce::String& label, std::function<juce::String (float, int)> text)
    {
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (std::move (text));
    };

    bypass = new qzfx::DspParameter<juce::AudioParameterBool> ({ "bypass", 1 }, "Bypass", false);
    sidechainDebug = new qzfx::DspParameter<juce::AudioParameterBool> ({ "sidechainDebug", 1 }, "Output sidechain on right (for testing)", false);
    attack = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "attack", 1 }, "Attack", Range (0.0f, 500.0f, 0.0f, 0.43067655f), 10.0f, withText ("ms", formatThreeDecimals));
    release = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "release", 1 }, "Release", Range (0.0f, 2000.0f, 0.0f, 0.43067655f), 10.0f, withText ("ms", formatThreeDecimals));
    pfRelease = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "pf_release", 1 }, "Peak Follower Release", Range (0.0f, 500.0f, 0.0f, 0.43067655f), 50.0f,
                                               withText ("ms", formatThreeDecimals));
    threshold = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "threshold", 1 }, "Threshold", Range (-80.0f, 0.0f, 0.0f, 1.0f), -6.0f, withText ("dB", formatThreeDecimals));
    ratio = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "ratio", 1 }, "Ratio", Range (1.0f, 50.0f, 0.0f, 0.40903395f), 4.0f, withText (":1", formatThreeDecimals));
    knee = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "knee", 1 }, "Knee Width", Range (0.0f, 100.0f, 0.0f, 0.5f), 0.0f, withText ("dB", formatTwoDecimals));
    gain = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "gain", 1 }, "Gain", Range (-30.0f, 30.0f, 0.0f, 1.0f), 0.0f, withText ("dB", formatSignedThreeDecimals));
    mix = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "mix", 1 }, "Mix", Range (0.0f, 1.0f, 0.0f, 1.0f), 1.0f, withText ("wet", formatThreeDecimals));

    for (auto* p : std::initializer_list<juce::RangedAudioParameter*> { bypass, sidechainDebug, attack, release, pfRelease, threshold, ratio, knee, gain, mix })
        addParameter (p);

    gain->addListener (this);
    mix->addListener (this);
    bypass->addListener (this);
}

Compressor::~Compressor()
{
    gain->removeListener (this);
    mix->removeListener (this);
    bypass->removeListener (this);
}

void Compressor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    sampleRate = newSampleRate;

    for (auto* ch : { &left, &right })
    {
        ch->sampleRate = newSampleRate;
        ch->peakEnvelope = 0.0f;
        ch->gainEnvelope = 1.0f;
    }

    const auto rampLength = (int) std::floor (0.01 * newSampleRate);
    makeupGain.setLength (rampLength);
    makeupGain.jumpToTarget();
    mixAmount.setLength (rampLength);
    mixAmount.jumpToTarget();

    reset();
}

void Compressor::reset()
{
    makeupGain.jumpTo (makeupGainFor (gain->get()));
    mixAmount.jumpTo (bypass->get() ? 0.0f : mix->get());

    for (auto* ch : { &left, &right })
    {
        ch->peakEnvelope = 0.0f;
        ch->gainEnvelope = 1.0f;
    }
}

void Compressor::updateMixTarget() noexcept
{
    setRampTargetFromParameter (mixAmount, bypass->get() ? 0.0f : mix->get());
}

void Compressor::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == gain->getParameterIndex())
        setRampTargetFromParameter (makeupGain, makeupGainFor (gain->get()));
    else if (parameterIndex == mix->getParameterIndex() || parameterIndex == bypass->getParameterIndex())
        updateMixTarget();
}

QZFX_HOT_PATH bool Compressor::followPeaksBelowKnees (const float* sideL, const float* sideR, int n) noexcept
{
    // The follower's recurrence, both channels in one loop so that the two chains overlap, in
    // locals (a member could alias the samples) and without a branch.
    auto peakL = left.peakEnvelope, peakR = right.peakEnvelope;
    const auto releaseL = left.peakReleaseCoefficient, releaseR = right.peakReleaseCoefficient;
    const auto kneeL = left.kneeLowGain, kneeR = right.kneeLowGain;

    // Followers at rest on a silent side chain stay at rest (0 > 0 fails, so each takes |0|).
    const auto silent = [n] (const float* x) noexcept
    {
        const auto range = scanMagnitudes (x, n);
        return range.finite && range.highest == 0.0f;
    };

    const auto belowKnees = [&] { return peakL <= kneeL && peakR <= kneeR; };
    const auto resting = peakL == 0.0f && peakR == 0.0f && silent (sideL) && silent (sideR);

    if (! belowKnees())
        return false;

    for (int i = 0; i < (resting ? 0 : n); ++i)
    {
        const float aL = std::abs (sideL[i]), aR = std::abs (sideR[i]);
        const float decayedL = aL + (peakL - aL) * releaseL, decayedR = aR + (peakR - aR) * releaseR;
        peakL = peakL > aL ? decayedL : aL;
        peakR = peakR > aR ? decayedR : aR;

        if (! belowKnees())
            return false;
    }

    left.peakEnvelope = peakL;
    right.peakEnvelope = peakR;
    return true;
}

QZFX_HOT_PATH void Compressor::mixAtRest (float* mainL, float* mainR, float* sideL, float* sideR, int n, float m, float makeup, bool ownBypass) noexcept
{
    // x * g * makeup * m with g fixed, in lanes of eight so that it vectorises.
    const float dry = 1.0f - m;
    const auto apply = [dry, makeup, m] (float* x, float g, int count, auto unity) noexcept
    {
        constexpr int lanes = 8;
        int i = 0;
        // x * 1 is x: a gain of exactly 1 is left out.
        const auto scaled = [g] (float v) noexcept { return decltype (unity)::value ? v : v * g; };

        for (; i + lanes <= count; i += lanes)
            for (int lane = 0; lane < lanes; ++lane)
                x[i + lane] = x[i + lane] * dry + scaled (x[i + lane]) * makeup * m;

        for (; i < count; ++i)
            x[i] = x[i] * dry + scaled (x[i]) * makeup * m;
    };

    const auto gl = left.gainEnvelope, gr = right.gainEnvelope;

    for (auto [x, g] : { std::pair (mainL, gl), std::pair (mainR, gr) })
    {
        // All wet at unity (a ducker at 1:1): x * 0 + x is x for every finite sample.
        if (g == 1.0f && m == 1.0f && makeup == 1.0f)
            continue;

        if (g == 1.0f)
            apply (x, g, n, std::true_type());
        else
            apply (x, g, n, std::false_type());
    }

    // The reduction outputs: 1 / gain (1 for the compressor's own bypass).
    juce::FloatVectorOperations::fill (sideL, ownBypass ? 1.0f : 1.0f / gl, n);
    juce::FloatVectorOperations::fill (sideR, ownBypass ? 1.0f : 1.0f / gr, n);
}

QZFX_HOT_PATH void Compressor::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    for (auto* ch : { &left, &right })
        ch->update (attack->get(), release->get(), pfRelease->get(), threshold->get(), ratio->get(), knee->get());

    makeupGain.takePostedTarget();
    mixAmount.takePostedTarget();
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();

    if (n <= 0 || buffer.getNumChannels() < 4)
        return;

    const bool debug = sidechainDebug->get();
    const bool ownBypass = bypass->get();

    auto* mainL = buffer.getWritePointer (0);
    auto* mainR = buffer.getWritePointer (1);
    auto* sideL = buffer.getWritePointer (2);
    auto* sideR = buffer.getWritePointer (3);

    // The gain envelope toward a gain of 1 stays where it is once a step toward 1 no longer moves
    // it (exactly 1, or an ulp below where the release is slow).
    const auto restsAtUnity = [] (const Channel& ch) noexcept
    {
        const auto c = ch.gainEnvelope > 1.0f ? ch.attackCoefficient : ch.releaseCoefficient;
        return 1.0f + (ch.gainEnvelope - 1.0f) * c == ch.gainEnvelope;
    };

    const auto settled = ! debug && ! mixAmount.isRunning() && ! makeupGain.isRunning() && restsAtUnity (left) && restsAtUnity (right);
    const auto atUnity = left.isUnity() && right.isUnity();

    // With the gain envelopes at rest, the gain computer giving exactly 1 keeps them there: at a
    // 1:1 ratio, and while the followers stay at or below the knee. The same samples then come
    // out of whole-block passes. At 1:1 nothing depends on the followers: they rest, and with
    // their instant attack take the side chain's next peak once the ratio leaves 1, the gain
    // then starting from rest as well.
    const auto restFollowers = [this]() noexcept
    {
        left.peakEnvelope = right.peakEnvelope = 0.0f;
        return true;
    };

    if (settled && (atUnity ? restFollowers() : followPeaksBelowKnees (sideL, sideR, n)))
    {
        mixAtRest (mainL, mainR, sideL, sideR, n, mixAmount.getTargetValue(), makeupGain.getTargetValue(), ownBypass);
    }
    else
    {
        const auto run = [&] (auto unity)
        {
            for (int i = 0; i < n; ++i)
            {
                const float m = mixAmount.getNextValue();
                const float makeup = makeupGain.getNextValue();

                const float gl = unity ? left.processUnity (sideL[i]) : left.process (sideL[i]);
                mainL[i] = mainL[i] * (1.0f - m) + mainL[i] * gl * makeup * m;

                const float sidechainRight = sideR[i];
                const float gr = unity ? right.processUnity (sidechainRight) : right.process (sidechainRight);
                mainR[i] = debug ? sidechainRight : mainR[i] * (1.0f - m) + mainR[i] * gr * makeup * m;

                sideL[i] = ownBypass ? 1.0f : 1.0f / gl;
                sideR[i] = ownBypass ? 1.0f : 1.0f / gr;
            }
        };

        if (left.isUnity() && right.isUnity())
            run (std::true_type());
        else
            run (std::false_type());
    }

    // While the bypass crossfade runs, the unprocessed side of the fade would hand the meter raw
    // sidechain audio; "no reduction" is what a bypassed compressor applies.
    if (isBypassRampRunning() && dryBuffer.getNumChannels() >= 4 && dryBuffer.getNumSamples() >= n)
    {
        juce::FloatVectorOperations::fill (dryBuffer.getWritePointer (2), 1.0f, n);
        juce::FloatVectorOperations::fill (dryBuffer.getWritePointer (3), 1.0f, n);
    }
}

void Compressor::processBlockWhileBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The main pair passes as it is; the gain-reduction outputs read "no reduction".
    for (int ch = 2; ch < juce::jmin (4, buffer.getNumChannels()); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, buffer.getNumSamples());
}

juce::String Compressor::getInputChannelPairName (int channel)
{
    if (channel == 0) return "Main input";
    if (channel == 2) return "Sidechain input";
    return ProcessorWithBypass::getInputChannelPairName (channel);
}

juce::String Compressor::getOutputChannelPairName (int channel)
{
    if (channel == 0) return "Main output";
    if (channel == 2) return "GR meter output";
    return ProcessorWithBypass::getOutputChannelPairName (channel);
}

std::unique_ptr<juce::Component> Compressor::createView()
{
    return std::make_unique<CompressorView> (*this);
}

} // namespace qzfx
