#pragma once

// What makes each delay mode what it is, measured on the wet output at 48 kHz: shared by the
// delay's mode tests and its sound report. The stages of the graph that a mode may put to work,
// each with the change that takes it out of the sound (to hear what it adds), and the measures
// of a mode's character: a reversed envelope, images above a reduced rate, a phaser's moving
// notches, saturation harmonics, pitch wobble and the left/right decorrelation of a widened image.
//
// Message thread (or the one thread that renders).

#include "Acoustics.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Downsampler.h"
#include "delay/nodes/Phaser.h"
#include "delay/nodes/PitchShifter.h"
#include "delay/nodes/Reverser.h"
#include "delay/nodes/Waveshaper.h"
#include "delay/processor/DelayModule.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/Gain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <functional>

namespace delaycharacter
{
constexpr double rate = 48000.0;
constexpr int leadIn = 4800;

/** One stage of the delay's graph beyond the forward delay: whether the mode runs it, and how to
    take it out of the sound (silencing a path, or bypassing a stage that sits in series). */
struct Stage
{
    const char* name;
    std::function<bool (const DelayModule&)> running;
    std::function<void (DelayModule&)> takeOut;
};

inline void setParameter (juce::RangedAudioParameter& parameter, float plain)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
}

inline const std::array<Stage, 7>& stages()
{
    const auto on = [] (qzfx::ProcessorWithBypass* node) { return ! node->bypassParameter->get(); };
    static const std::array<Stage, 7> table { {
        { "reverser", [on] (const DelayModule& m) { return on (m.reverser) && m.reverseGain->gainParameter->get() > 0.0f; },
          [] (DelayModule& m) { setParameter (*m.reverseGain->gainParameter, 0.0f); } },
        { "2nd delay", [on] (const DelayModule& m) { return on (m.delayR) && m.delayR->feedback->get() > 0.0f; },
          [] (DelayModule& m) { setParameter (*m.delayR->feedback, 0.0f); } },   // a loop at 0 writes silence
        { "chorus", [on] (const DelayModule& m) { return on (m.delayChorus); },
          [] (DelayModule& m) { setParameter (*m.delayChorus->bypassParameter, 1.0f); } },
        { "phaser", [on] (const DelayModule& m) { return on (m.delayPhaser); },
          [] (DelayModule& m) { setParameter (*m.delayPhaser->bypassParameter, 1.0f); } },
        { "downsampler", [on] (const DelayModule& m) { return on (m.downsampler); },
          [] (DelayModule& m) { setParameter (*m.downsampler->bypassParameter, 1.0f); } },
        { "waveshaper", [on] (const DelayModule& m) { return on (m.delaySaturation) && m.delaySaturation->type->getIndex() != 0; },
          [] (DelayModule& m) { setParameter (*m.delaySaturation->bypassParameter, 1.0f); } },
        { "widener", [] (const DelayModule& m) { return ! m.widenerGraph->bypassParameter->get(); },
          [] (DelayModule& m) { setParameter (*m.widenerGraph->bypassParameter, 1.0f); } },
    } };
    return table;
}

/** Renders an input through a fresh processor in the mode (default front panel, the host at
    120 BPM, "1/8" = 250 ms), after letting `adjust` change its nodes. */
using Render = std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>& input, const std::function<void (DelayModule&)>& adjust)>;

inline juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

/** A struck 1 kHz note on both channels after the lead-in: 1 ms attack, 15 ms decay constant. */
inline juce::AudioBuffer<float> pluck (int length)
{
    auto b = silence (length);
    for (int i = 0; i < (int) (0.08 * rate); ++i)
    {
        const auto t = i / rate;
        const auto v = 0.25 * std::min (1.0, t / 0.001) * std::exp (-t / 0.015) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
        for (int c = 0; c < 2; ++c)
            b.setSample (c, leadIn + i, (float) v);
    }
    return b;
}

/** A steady tone at -18 dBFS on both channels. */
inline juce::AudioBuffer<float> tone (double hz, int length)
{
    auto b = silence (length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.125f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}

/** The same noise on both channels. */
inline juce::AudioBuffer<float> monoNoise (int length, int seed)
{
    auto b = silence (length);
    juce::Random random (seed);
    for (int i = 0; i < length; ++i)
    {
        const auto v = 0.2f * (2.0f * random.nextFloat() - 1.0f);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

/** A short phrase of plucked notes on both channels, then room for the echoes. */
inline juce::AudioBuffer<float> notes (int length)
{
    auto b = silence (length);
    const double pitches[] = { 220.0, 329.63, 261.63, 440.0 };
    for (int n = 0; n < 4; ++n)
    {
        const auto start = leadIn + (int) (n * 0.15 * rate);
        for (int i = 0; i < (int) (0.4 * rate) && start + i < length; ++i)
        {
            const auto t = i / rate;
            const auto v = 0.2 * std::exp (-8.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * pitches[n] * t);
            for (int c = 0; c < 2; ++c)
                b.setSample (c, start + i, b.getSample (c, start + i) + (float) v);
        }
    }
    return b;
}

constexpr double toneHz = 1100.0;
constexpr double reducedRate = 6000.0;   // the lo-fi mode's rate; an image of the tone lies above it

/** A mode's character, as measured. */
struct Character
{
    double pluckRising = 0.0;       // the input's share of rising envelope (near 0: it decays)
    double echoRising = 0.0;        // the echoes' (near 1: they rise into a cut, reversed)
    double imageDb = -200.0;        // the tone's image at reducedRate + toneHz, re the tone
    double phaserSwingDb = 0.0;     // how far the tone's level moves
    double harmonicDb = -200.0;     // the tone's third harmonic, re the tone
    double wobbleCents = 0.0;       // how far its pitch wanders
    double correlation = 1.0;       // left/right correlation of echoes of a centred noise
};

inline double levelRatio (const float* x, int length, double hz, double reference)
{
    return lumidra::acoustics::toneDb (x, length, rate, hz) - lumidra::acoustics::toneDb (x, length, rate, reference);
}

inline Character measure (const Render& render)
{
    namespace ac = lumidra::acoustics;
    const auto none = [] (DelayModule&) {};
    Character c;

    {
        const auto input = pluck ((int) (1.5 * rate));
        const auto out = render (input, none);
        const auto in = ac::mono (input, leadIn), wet = ac::mono (out, leadIn);
        c.pluckRising = ac::risingShare (in.data(), (int) in.size(), rate);
        c.echoRising = ac::risingShare (wet.data(), (int) wet.size(), rate);
    }
    {
        // Measured from 1 s to 3.5 s (an LFO cycle or more), with the feedback knob at 0 so that
        // the loop's own build-up is over by then.
        const auto out = render (tone (toneHz, (int) (3.5 * rate)), [] (DelayModule& m) { setParameter (*m.delayFeedback, 0.0f); });
        const auto start = (int) rate, length = (int) (2.5 * rate);
        const auto* left = out.getReadPointer (0) + start;
        c.imageDb = levelRatio (left, length, reducedRate + toneHz, toneHz);
        c.harmonicDb = levelRatio (left, length, 3.0 * toneHz, toneHz);
        c.phaserSwingDb = ac::toneLevelSwingDb (left, length, rate, toneHz);
        c.wobbleCents = ac::pitchSwingCents (left, length, rate, toneHz);
    }
    {
        const auto out = render (monoNoise ((int) (1.5 * rate), 3), none);
        c.correlation = ac::interChannelCorrelation (out, (int) (0.4 * rate), (int) rate);
    }
    return c;
}

/** What a stage adds: the level of the difference it makes to a phrase's echoes, re the echoes,
    in dB (at most 0 for a path that carries everything, -200 for none). */
inline double stageContributionDb (const Render& render, const Stage& stage)
{
    const auto input = notes ((int) (2.0 * rate));
    const auto with = render (input, [] (DelayModule&) {});
    auto without = render (input, stage.takeOut);
    double difference = 0.0, total = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < with.getNumSamples(); ++i)
        {
            const double a = with.getSample (ch, i), b = without.getSample (ch, i);
            difference += (a - b) * (a - b);
            total += a * a;
        }
    return total > 0.0 && difference > 0.0 ? std::max (-200.0, 10.0 * std::log10 (difference / total)) : -200.0;
}

} // namespace delaycharacter
