// How Lumidra Delay sounds, mode by mode, through the whole processor at 48 kHz with a host at a
// tempo: echo times, the level of the first echo at every feedback position and the decay of the
// loop, the two cutoffs, the stereo image with and without ping-pong, ducking, and the mix. What
// makes each mode itself is checked by the mode tests.

#include "Acoustics.h"
#include "DelayProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace delaytest;
using namespace lumidra::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int leadIn = 4800;

// How closely each mode keeps the front panel's time and level. The clean mode is exact; the
// tape mode's wow (a chorus 1.25 ms late, swinging 1.2 ms) and its widener's 1 ms, and the lo-fi
// mode's held samples at 6 kHz and its sweeping phaser's group delay, move an echo a little; the
// reverse mode plays reversed segments that end up to a delay time after their input, so its
// echoes are not where a forward echo is, and a burst that straddles a segment's end loses what
// the 10 ms crossfade there takes (up to 6 dB; its decay is checked by the mode tests' tail
// instead).
struct Keeps
{
    int lagLimit;             // samples the echoes may come late at every time
    double timeTolerance;     // samples an echo may stray from the set time, that lag taken off
    double levelTolerance;    // dB the first echo may differ from the input
    bool forwardEchoes;       // echoes of an onset at multiples of the set time
    int imageEchoes;          // echoes whose side the image test checks (a second head joins later)
    int decayingEchoes;       // echoes that fall one after the other at the knob's top (a second
                              // head joins the third; a sweeping phaser outweighs a 0.4 dB step)
};

const Keeps& keeps (const juce::String& name)
{
    static const std::map<juce::String, Keeps> table {
        { "Digital", { 3, 1.0, 3.0, true, 3, 4 } },
        { "Tape", { 300, 40.0, 3.0, true, 2, 2 } },
        { "Reverse", { 0, 0.0, 7.0, false, 0, 0 } },
        { "Lo-Fi", { 48, 48.0, 4.5, true, 3, 0 } },
    };
    return table.at (name);
}

// The modes as the editor picks them: each with the ping-pong switch its index gives, off when
// the mode leaves the switch alone.
struct Mode
{
    int index;
    juce::String name;
    bool pingPong;
};

std::vector<Mode> modes()
{
    auto processor = makeProcessor();
    std::vector<Mode> result;
    const auto& list = processor->modeManager->getModes();
    for (int i = 0; i < list.size(); ++i)
        result.push_back ({ i, list[i].name, (int) list[i].properties.getWithDefault ("pingpong", 0) != 0 });
    return result;
}

// A processor in the mode, with the host at the tempo, ping-pong as the mode says, the knob
// settings given, and a first silent run that lets every node settle.
std::unique_ptr<Prepared> inMode (const Mode& mode, double bpm, std::initializer_list<std::pair<const char*, float>> settings = {})
{
    auto p = std::make_unique<Prepared> (bpm);
    setPlain (*p->processor, "delayMode", (float) mode.index);
    setPlain (*p->processor, "delayPingPong", mode.pingPong ? 1.0f : 0.0f);
    for (const auto& [id, value] : settings)
        setPlain (*p->processor, id, value);
    p->run (makeConstant (2, 512, 0.0f));
    return p;
}

juce::AudioBuffer<float> withLeadIn (const juce::AudioBuffer<float>& signal, int totalLength)
{
    juce::AudioBuffer<float> b (2, totalLength);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
        b.copyFrom (ch, leadIn, signal, ch, 0, std::min (signal.getNumSamples(), totalLength - leadIn));
    return b;
}

// When the first echo arrives, in samples after the impulse: where it first reaches a third of
// its peak. An interpolated fractional delay spreads an impulse over neighbouring samples, and
// a filter in the loop rounds its attack; both leave this point within a sample of the delay.
int onset (const juce::AudioBuffer<float>& out, float threshold)
{
    const auto magnitude = [&out] (int i) { return std::max (std::abs (out.getSample (0, i)), std::abs (out.getSample (1, i))); };

    for (int i = leadIn; i < out.getNumSamples(); ++i)
        if (magnitude (i) >= threshold)
        {
            float top = 0.0f;
            for (int j = i; j < std::min (out.getNumSamples(), i + 64); ++j)
                top = std::max (top, magnitude (j));
            while (magnitude (i) < top / 3.0f)
                ++i;
            return i - leadIn;
        }
    return -1;
}

double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return toDecibels (rms (b, channel, start, length));
}

double louderChannelDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    return std::max (rmsDb (b, 0, start, length), rmsDb (b, 1, start, length));
}

// A 1 kHz tone burst at -18 dBFS on both channels, 20 ms long with 2 ms ramps.
juce::AudioBuffer<float> burst()
{
    const int length = 960;
    auto b = makeSine (2, length, 1000.0, rate, 0.125f);
    for (int ch = 0; ch < 2; ++ch)
    {
        b.applyGainRamp (ch, 0, 96, 0.0f, 1.0f);
        b.applyGainRamp (ch, length - 96, 96, 1.0f, 0.0f);
    }
    return b;
}

// Level in dB of one frequency in a stretch of one channel.
double toneDb (const juce::AudioBuffer<float>& b, int channel, int start, int length, double hz)
{
    return lumidra::acoustics::toneDb (b.getReadPointer (channel) + start, length, rate, hz);
}

// Where the first echo of a burst at the lead-in starts: a delay time later, or, for reversed
// segments, the loudest stretch of the burst's length within a delay time and a burst after it.
int firstEchoStart (const Mode& mode, const juce::AudioBuffer<float>& out, int delay, int window)
{
    if (keeps (mode.name).forwardEchoes)
        return leadIn + delay;

    int best = leadIn;
    double loudest = -1.0;
    for (int start = leadIn; start + window <= std::min (out.getNumSamples(), leadIn + delay + 2 * window); start += 48)
    {
        const auto level = std::max (rms (out, 0, start, window), rms (out, 1, start, window));
        if (level > loudest)
        {
            loudest = level;
            best = start;
        }
    }
    return best;
}
} // namespace

TEST (DelaySound, EchoTimesFollowTheRateInEveryMode)
{
    const auto echoAfter = [] (Prepared& p, double expected)
    {
        const auto out = p.run (withLeadIn (makeImpulse (2, 1, 0, 0.25f), leadIn + (int) expected + 2400)).output;
        return onset (out, 1.0e-3f);
    };

    for (const auto& mode : modes())
    {
        const auto& k = keeps (mode.name);
        if (! k.forwardEchoes)
            continue;

        // A filter in the loop rounds the echo's attack: the mode's own lag, measured at a whole
        // number of samples (500 ms), is taken off the other measurements.
        auto reference = inMode (mode, 120.0, { { "delayRateType", 2.0f }, { "delayRateMS", 500.0f } });
        const auto lag = echoAfter (*reference, 24000.0) - 24000;
        EXPECT_LE (std::abs (lag), k.lagLimit) << mode.name;

        for (const auto bpm : { 90.0, 120.0, 174.0 })
        {
            auto p = inMode (mode, bpm, { { "delayRateSync", 7.0f } });   // "1/4"
            const auto expected = 60.0 / bpm * rate;
            EXPECT_NEAR (echoAfter (*p, expected) - lag, expected, k.timeTolerance) << mode.name << " at " << bpm << " BPM";
        }

        auto ms = inMode (mode, 174.0, { { "delayRateType", 2.0f }, { "delayRateMS", 321.0f } });
        EXPECT_NEAR (echoAfter (*ms, 0.321 * rate) - lag, 0.321 * rate, k.timeTolerance) << mode.name << " in ms";

        auto custom = inMode (mode, 174.0, { { "delayRateType", 1.0f }, { "delayRateBPM", 100.0f }, { "delayRateSync", 4.0f } });
        EXPECT_NEAR (echoAfter (*custom, 0.3 * rate) - lag, 0.3 * rate, k.timeTolerance) << mode.name << " at a custom 100 BPM";   // "1/8"
    }
}

TEST (DelaySound, FirstEchoKeepsTheInputLevelAndTheLoopDecays)
{
    const auto delay = (int) (0.25 * rate);   // "1/8" at 120 BPM
    const auto window = 960;
    const auto inputDb = toDecibels (0.125 / std::sqrt (2.0));

    for (const auto& mode : modes())
    {
        for (const auto knob : { 0.1f, 0.4f, 0.7f, 1.0f })
        {
            auto p = inMode (mode, 120.0, { { "delayFeedback", knob } });
            const auto out = p->run (withLeadIn (burst(), leadIn + 6 * delay)).output;

            // The first echo on the louder side (ping-pong sends it left only).
            // Reversed segments may split the burst: their level is the energy they carry.
            const auto echo = firstEchoStart (mode, out, delay, window);
            const auto first = keeps (mode.name).forwardEchoes
                                   ? louderChannelDb (out, echo, window)
                                   : std::max (rmsDb (out, 0, leadIn, delay), rmsDb (out, 1, leadIn, delay)) + toDecibels (std::sqrt ((double) delay / window));
            EXPECT_NEAR (first, inputDb, keeps (mode.name).levelTolerance) << mode.name << ", feedback knob " << knob;

            if (knob < 1.0f)
                continue;

            // Further echoes fall on each side: with ping-pong a pair shares one pass of the loop.
            const auto step = mode.pingPong ? 2 : 1;
            for (int ch = 0; ch < 2; ++ch)
            {
                auto previous = 1000.0;
                for (int k = (mode.pingPong && ch == 1) ? 2 : 1; k + step <= keeps (mode.name).decayingEchoes; k += step)
                {
                    const auto level = rmsDb (out, ch, echo + (k - 1) * delay, window);
                    EXPECT_LT (level, previous) << mode.name << ", echo " << k << " on channel " << ch;
                    previous = level;
                }
            }
        }
    }
}

TEST (DelaySound, CutoffsShapeTheEchoesAnOctavePastThem)
{
    const auto delay = (int) (0.25 * rate);
    struct Case { const char* id; float cutoff; double probe; };

    for (const auto& mode : modes())
        for (const auto& c : { Case { "delayLPFCutoff", 2000.0f, 4000.0 }, Case { "delayHPFCutoff", 400.0f, 200.0 } })
        {
            const auto echoAt = [&] (bool filtered)
            {
                auto p = filtered ? inMode (mode, 120.0, { { c.id, c.cutoff } }) : inMode (mode, 120.0);
                const auto input = makeSine (2, 2400, c.probe, rate, 0.1f);
                const auto out = p->run (withLeadIn (input, leadIn + delay + 2400)).output;
                // Reversed segments of the tone may fall anywhere within a delay time.
                return keeps (mode.name).forwardEchoes ? toneDb (out, 0, leadIn + delay + 600, 1200, c.probe)
                                                       : toneDb (out, 0, leadIn, delay + 2400, c.probe);
            };

            EXPECT_GT (echoAt (false) - echoAt (true), 12.0) << mode.name << ": " << c.id;
        }
}

TEST (DelaySound, PingPongAlternatesSidesAndWithoutItEveryModeKeepsTheImage)
{
    const auto delay = (int) (0.25 * rate);

    for (auto mode : modes())
        for (const auto pingPong : { false, true })
        {
            mode.pingPong = pingPong;
            auto p = inMode (mode, 120.0, { { "delayFeedback", 0.8f } });
            auto input = withLeadIn (burst(), leadIn + 4 * delay + 1200);
            input.clear (1, 0, input.getNumSamples());   // left only
            const auto out = p->run (input).output;
            const auto label = mode.name + (pingPong ? ", ping-pong" : "");

            // The whole output first: without ping-pong nothing reaches the right.
            if (! pingPong)
            {
                EXPECT_GT (rmsDb (out, 0, leadIn, 4 * delay), rmsDb (out, 1, leadIn, 4 * delay) + 20.0) << label;
            }

            for (int k = 1; k <= keeps (mode.name).imageEchoes; ++k)
            {
                const auto left = rmsDb (out, 0, leadIn + k * delay, 960), right = rmsDb (out, 1, leadIn + k * delay, 960);
                const auto leftEcho = ! pingPong || k % 2 == 1;
                if (leftEcho)
                    EXPECT_GT (left, right + 20.0) << label << ", echo " << k;
                else
                    EXPECT_GT (right, left + 20.0) << label << ", echo " << k;
            }
        }
}

TEST (DelaySound, DuckingLowersTheEchoesUnderAnInputAndTheyRecover)
{
    const auto mode = modes().front();
    const auto render = [&] (float amount)
    {
        auto p = inMode (mode, 120.0, { { "delayFeedback", 0.8f }, { "duckAmount", amount } });
        // Two seconds of steady noise, then one of silence.
        auto input = makeNoise (2, 3 * (int) rate, 4, 0.1f);
        input.clear (0, 2 * (int) rate, (int) rate);
        input.clear (1, 2 * (int) rate, (int) rate);
        return p->run (input).output;
    };

    const auto open = render (0.0f), ducked = render (1.0f);

    // Under the input the echoes step back by 12 dB or more...
    const auto under = (int) rate;
    EXPECT_GT (rmsDb (open, 0, under, (int) rate / 2) - rmsDb (ducked, 0, under, (int) rate / 2), 12.0);

    // ...and come back within 3 dB once it has stopped for a while.
    const auto after = 2 * (int) rate + (int) (0.8 * rate);
    EXPECT_LT (rmsDb (open, 0, after, (int) rate / 5) - rmsDb (ducked, 0, after, (int) rate / 5), 3.0);
}

TEST (DelaySound, MixAtZeroNullsTheInput)
{
    for (const auto& mode : modes())
    {
        auto p = inMode (mode, 120.0, { { "paramGlobalMix", 0.0f } });
        const auto input = makeNoise (2, (int) rate, 9, 0.3f);
        auto out = p->run (input).output;
        for (int ch = 0; ch < 2; ++ch)
            out.addFrom (ch, 0, input, ch, 0, input.getNumSamples(), -1.0f);
        EXPECT_LT (peak (out), 1.0e-6f) << mode.name;
    }
}

TEST (DelaySound, SilenceInGivesExactSilenceOutWithinTheReportedTail)
{
    for (const auto& mode : modes())
    {
        auto p = inMode (mode, 120.0, { { "delayFeedback", 0.5f } });
        const auto tail = p->processor->getTailLengthSeconds();
        ASSERT_LT (tail, 30.0) << mode.name;

        // Half a second of loud noise, then silence for the tail and one more second.
        const auto sourceLength = (int) rate / 2;
        auto input = makeNoise (2, sourceLength + (int) ((tail + 1.0) * rate), 6, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, sourceLength, input.getNumSamples() - sourceLength);

        const auto out = p->run (input).output;
        const auto silentFrom = sourceLength + (int) std::ceil (tail * rate);
        EXPECT_EQ (peak (out, silentFrom, out.getNumSamples() - silentFrom), 0.0f) << mode.name << ", tail " << tail << " s";
        EXPECT_GT (peak (out, sourceLength, (int) rate / 2), 0.0f) << mode.name << ": there are echoes to end";
    }
}

namespace
{
// When a channel's first echo of a click at `click` arrives, in samples after it: where the
// channel first reaches a third of the echo's peak, searched up to `within` samples on.
int channelOnset (const juce::AudioBuffer<float>& out, int channel, int click, int within, float threshold)
{
    const auto* x = out.getReadPointer (channel);
    const auto end = std::min (out.getNumSamples(), click + within);
    for (int i = click + 1; i < end; ++i)
        if (std::abs (x[i]) >= threshold)
        {
            float top = 0.0f;
            for (int j = i; j < std::min (end, i + 96); ++j)
                top = std::max (top, std::abs (x[j]));
            while (std::abs (x[i]) < top / 3.0f)
                ++i;
            return i - click;
        }
    return -1;
}
} // namespace

// Each side's first echo of a click, for clicks over several seconds: every mode's echoes land
// within 2 ms of the set time on both sides, whatever its voices' taps are doing by then. Tape's
// wow moves them on purpose, both sides together, around the set time (its output leads the
// loop by what the wow's centre takes), so on average they land on it; and the next repeat
// still comes a whole set time after the first. Every click starts a reversed segment, where
// the reverse mode's echo of it comes a whole set time later.
TEST (DelaySound, EchoesLandOnTheSetTimeOnBothSidesInEveryMode)
{
    constexpr int setTime = 4800;              // 100 ms
    constexpr int spacing = 13 * setTime / 2;  // 650 ms, a whole number of reversed segments
    constexpr int clicks = 8;
    constexpr double ms = rate / 1000.0;

    for (const auto& mode : modes())
    {
        auto p = inMode (mode, 120.0, { { "delayRateType", 2.0f }, { "delayRateMS", 100.0f }, { "delayPingPong", 0.0f },
                                        { "delayFeedback", 0.1f } });
        const int start = 3 * setTime - 512;   // the settling run took 512 samples
        juce::AudioBuffer<float> in (2, start + clicks * spacing + setTime);
        in.clear();
        for (int k = 0; k < clicks; ++k)
            for (int ch = 0; ch < 2; ++ch)
                in.setSample (ch, start + k * spacing, 0.25f);
        const auto out = p->run (in).output;

        double sumOfLateness = 0.0;

        for (int k = 0; k < clicks; ++k)
        {
            const auto click = start + k * spacing;
            const auto l = channelOnset (out, 0, click, setTime * 3 / 2, 1.0e-3f);
            const auto r = channelOnset (out, 1, click, setTime * 3 / 2, 1.0e-3f);
            for (const auto& [side, onsetAt] : { std::pair { "L", l }, std::pair { "R", r } })
            {
                const auto late = (onsetAt - setTime) / ms;
                EXPECT_NEAR (late, 0.0, 2.0) << mode.name << " click " << k << " " << side;
                sumOfLateness += late;
            }
            EXPECT_LE (std::abs (l - r) / ms, 2.0) << mode.name << " click " << k;

            // The second repeat, searched from 5 ms before twice the set time.
            if (mode.name != "Reverse")
            {
                const auto from = click + 2 * setTime - (int) (5 * ms);
                const auto second = channelOnset (out, 0, from, setTime / 2, 1.0e-4f);
                ASSERT_GE (second, 0) << mode.name << " click " << k;
                EXPECT_NEAR ((from + second - click - 2 * setTime) / ms, 0.0, 2.0) << mode.name << " click " << k << ": second repeat";
            }
        }

        if (mode.name == "Tape")
            EXPECT_NEAR (sumOfLateness / (2 * clicks), 0.0, 0.5) << "the wow's centre";
    }
}
