// Lumidra Verb at the rates hosts use: every mode's wet level, octave bands, decay, first arrival
// and early reflections at 22.05, 44.1, 96 and 192 kHz against its figures at 48 kHz (the sound
// report prints the whole table, every rate).

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

using namespace soundtest;

namespace
{
ac::RateFigures figuresAt (int mode, double sampleRate)
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    auto processor = std::make_unique<Plugin>();
    setPlain (*processor, "reverbMode", (float) mode);

    if (auto* reverb = findNode<qzfx::AlgorithmicReverb> (processor->graph, "algorithmicReverb"))
        reverb->setRandomSeed (4711 + mode);

    // Rendered as a bounce: on a machine slower than real time (a sanitizer build beside others)
    // a real-time render may leave late parts of the convolution's tail out, which is no figure
    // of the sound.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    const auto renderer = [&] (const juce::AudioBuffer<float>& input)
    {
        processor->reset();
        lumidra::test::RenderOptions options;
        options.sampleRate = sampleRate;
        options.blocks = lumidra::test::BlockPlan::fixed (blockSize);
        options.prepare = false;
        return lumidra::test::render (*processor, input, options).output;
    };

    return ac::measureAtRate (renderer, sampleRate, 4.0);
}

class VerbSoundAtEveryRate : public testing::TestWithParam<ModeName>
{
};
} // namespace

TEST_P (VerbSoundAtEveryRate, LevelDecayAndReflectionsAreThoseAt48kHz)
{
    const auto mode = GetParam();
    const auto reference = figuresAt (mode.index, 48000.0);
    ASSERT_GT (reference.t30, 0.1);

    for (const auto sampleRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (mode.name) + " at " + juce::String (sampleRate / 1000.0) + " kHz");
        const auto figures = figuresAt (mode.index, sampleRate);
        const auto levelBound = sampleRate < 40000.0 ? 1.5 : 1.0;

        EXPECT_NEAR (figures.noiseDb, reference.noiseDb, levelBound);
        EXPECT_NEAR (figures.toneDb, reference.toneDb, levelBound);
        EXPECT_NEAR (figures.t30 / reference.t30, 1.0, 0.05) << figures.t30 << " s against " << reference.t30 << " s";
        EXPECT_NEAR (figures.onsetMs, reference.onsetMs, 0.1);
        EXPECT_LE (ac::reflectionOffsetMs (reference, figures), 0.1);

        // The bands up to 8 kHz, where a loop's damping near a low rate's Nyquist shows most.
        ASSERT_EQ (figures.octaveDb.size(), reference.octaveDb.size());
        for (size_t b = 0; b < figures.octaveDb.size(); ++b)
            EXPECT_NEAR (figures.octaveDb[b], reference.octaveDb[b], 1.5) << "octave " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, VerbSoundAtEveryRate, testing::ValuesIn (modes),
                          [] (const testing::TestParamInfo<ModeName>& mode) { return std::string (mode.param.name); });
