// Cost of the phaser, the downsampler and the pitch shifter per stereo sample at 48 kHz in
// 512-sample blocks, and the heap allocations inside processBlock after a warm-up (must be 0).
// The phaser is measured against the same chain with a tangent per stage (JUCE's first-order
// all-pass filters, each given the cutoff on every sample), as a ratio.

#include "delay/nodes/Downsampler.h"
#include "delay/nodes/Phaser.h"
#include "delay/nodes/PitchShifter.h"

#include <cstdio>
#include <vector>

#include "NodeTiming.h"

using lumidra::bench::measureNode;
using lumidra::bench::noiseBlock;
using lumidra::bench::NodeResult;

namespace
{
// The plain value is mapped through the parameter's own range, e.g. 280 Hz on a cutoff, before it
// is set.
void setPlain (juce::RangedAudioParameter& p, float value)
{
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

/** The phaser's parameters and sound, computed with one tangent per stage, channel and sample. */
class PerStageTangentPhaser : public qzfx::Phaser
{
public:
    // There is one mono all-pass per stage and channel, at index 2k + c. The filters are prepared
    // with 1 channel and a block of 1 because they are fed one sample at a time.
    void prepareToPlay (double rate, int maximumBlockSize) override
    {
        qzfx::Phaser::prepareToPlay (rate, maximumBlockSize);
        sampleRate = rate;
        filters.resize (2 * maxStages);

        for (auto& f : filters)
        {
            f.setType (juce::dsp::FirstOrderTPTFilterType::allpass);
            f.prepare ({ rate, 1, 1 });
        }
    }

    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // This is the LFO's step per sample in radians; at 0.231 Hz and 48 kHz it is about 3.0e-5.
        const auto increment = (double) lfoFreq->get() * juce::MathConstants<double>::twoPi / sampleRate;
        // The cutoff sweeps in log frequency. A sine of -1 gives minCutoff and +1 gives maxCutoff;
        // 0 gives the geometric mean, about 690 Hz for 280 and 1700 Hz.
        const auto lnMin = (double) std::log (minCutoff->get());
        const auto lnMax = (double) std::log (maxCutoff->get());
        // The stereo phase in degrees becomes radians; channel 1's LFO runs this far ahead of
        // channel 0's.
        const auto offset = (double) stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
        const auto stages = numStages->get();
        const auto fb = feedback->get();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto cutoff = (float) std::exp (lnMin + (std::sin (phase + c * offset) + 1.0) * (lnMax - lnMin) * 0.5);
                // Each channel feeds back its own previous output sample.
                auto x = buffer.getSample (c, i) + fb * last[c];

                for (int k = 0; k < stages; ++k)
                {
                    auto& f = filters[(size_t) (2 * k + c)];
                    // Setting the cutoff on every stage for every sample is the per-stage work
                    // this reference exists to time.
                    f.setCutoffFrequency (cutoff);
                    x = f.processSample (0, x);
                }

                buffer.setSample (c, i, x);
                last[c] = x;
            }

            // The phase advances once per sample, after both channels, and wraps at 2π to stay
            // small.
            phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
        }
    }

private:
    double sampleRate = 48000.0;
    std::vector<juce::dsp::FirstOrderTPTFilter<float>> filters;
    double phase = 0.0;
    float last[2] {};
};

// Both phaser types get identical settings, so the ratio compares the same sweep and stage count.
template <typename PhaserType>
NodeResult measurePhaser (int stages)
{
    PhaserType p;
    // The embedded delay defaults' sweep.
    setPlain (*p.lfoFreq, 0.231f);
    setPlain (*p.minCutoff, 280.0f);
    setPlain (*p.maxCutoff, 1700.0f);
    setPlain (*p.stereoPhase, 90.0f);
    setPlain (*p.numStages, (float) stages);
    setPlain (*p.feedback, 0.156f);
    return measureNode (p, noiseBlock (2, 0.5f, 1));
}

// When changeEveryBlock is set, the per-block callback alternates the target between 6 kHz on even
// blocks and 8 kHz on odd ones.
NodeResult measureDownsampler (int mode, bool changeEveryBlock)
{
    qzfx::Downsampler d;
    setPlain (*d.targetSampleRate, 8000.0f);
    setPlain (*d.downMode, (float) mode);
    setPlain (*d.upMode, (float) mode);

    return measureNode (d, noiseBlock (2, 0.5f, 2), [&] (int b)
    {
        if (changeEveryBlock)
            setPlain (*d.targetSampleRate, b % 2 == 0 ? 6000.0f : 8000.0f);
    });
}

// The coarse shift is in semitones; 0 times the node's cost with no shift.
NodeResult measurePitchShifter (int coarse)
{
    qzfx::PitchShifter p;
    setPlain (*p.shiftCoarse, (float) coarse);
    return measureNode (p, noiseBlock (2, 0.5f, 3));
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("%-52s %14s %14s %14s\n", "node (48 kHz, 512-sample blocks)", "ns / st. sample", "ms CPU / s", "allocs / block");

    auto row = [] (const char* name, NodeResult r)
    {
        std::printf ("%-52s %14.2f %14.2f %14.3f\n", name, r.nsPerSample, r.msPerSecond(), r.allocationsPerBlock);
    };

    // For each stage count, the node is measured and then the reference.
    for (const auto stages : { 8, 16, 32 })
    {
        const auto ours = measurePhaser<qzfx::Phaser> (stages);
        const auto perStage = measurePhaser<PerStageTangentPhaser> (stages);
        const auto label = juce::String ("Phaser, ") + juce::String (stages) + " stages";
        row (label.toRawUTF8(), ours);
        row ((label + ", a tangent per stage (reference)").toRawUTF8(), perStage);
        // Values above 1 mean the per-stage-tangent reference is slower than the node.
        std::printf ("%-52s %14.2f\n", "  reference / ours", perStage.nsPerSample / ours.nsPerSample);
    }

    // The index 0 to 2 is the plain value given to both downMode and upMode.
    const char* modes[] = { "Nearest", "Linear", "Lagrange" };
    for (int mode = 0; mode < 3; ++mode)
    {
        row (("Downsampler, 8 kHz, " + juce::String (modes[mode]) + " both ways").toRawUTF8(), measureDownsampler (mode, false));
        row (("Downsampler, " + juce::String (modes[mode]) + ", new target every block").toRawUTF8(), measureDownsampler (mode, true));
    }

    row ("Pitch shifter, +7 semitones", measurePitchShifter (7));
    row ("Pitch shifter, no shift", measurePitchShifter (0));
    return 0;
}
