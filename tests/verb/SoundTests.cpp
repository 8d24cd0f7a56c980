// Lumidra Verb's sound, through the whole processor with its embedded documents and impulse
// responses, at 48 kHz, wet only (the default global mix): the decay follows the knob, the tail
// is dense, smooth and wide, the colour and depth knobs do what their names promise, levels
// stay sane, the mix nulls at 0 and the ducker ducks and lets go as its shape says.

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

using namespace soundtest;

TEST (VerbSound, TheModesAreThoseOfTheIndexWithTheirOwnNetworkAndResponse)
{
    auto processor = makeProcessor();
    const auto& list = processor->modeManager->getModes();
    ASSERT_EQ (list.size(), (int) std::size (modes));

    for (const auto& mode : modes)
    {
        EXPECT_EQ (list[mode.index].name, mode.name);
        EXPECT_NE (list[mode.index].algorithm, nullptr) << mode.name;
        EXPECT_EQ (list[mode.index].xmlPath, "Reverb/" + juce::String (mode.name).toLowerCase() + ".xml");
    }

    // Every mode brings its own impulse response into the convolution branch.
    auto* convolution = findNode<qzfx::Processor> (processor->graph, "convolution");
    ASSERT_NE (convolution, nullptr);
    juce::StringArray chosen;

    for (const auto& mode : modes)
    {
        setPlain (*processor, "reverbMode", (float) mode.index);

        for (auto* p : convolution->getParameters())
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
                chosen.addIfNotAlreadyThere (choice->getCurrentChoiceName());
    }

    EXPECT_EQ (chosen, juce::StringArray ({ "Hall.wav", "Plate.wav", "Room.wav", "Space.wav" }));
}

TEST (VerbSound, DecayTimeFollowsTheKnobFromHalfASecondToTwentySeconds)
{
    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode.index);

        for (const auto decay : { 0.5f, 2.0f, 8.0f, 20.0f })
        {
            setPlain (*processor, "reverbDecayTime", decay);
            processor->reset();

            // Long enough for the curve to pass -35 dB well before the end.
            const auto ir = impulseResponse (*processor, 0.9 * decay + 1.0);
            const auto onset = onsetOf (ir);
            juce::AudioBuffer<float> tail (2, ir.getNumSamples() - onset);
            for (int c = 0; c < 2; ++c)
                tail.copyFrom (c, 0, ir, c, onset, tail.getNumSamples());

            const auto t30 = ac::reverbTime (tail, rate);
            EXPECT_NEAR (t30 / decay, 1.0, 0.2) << mode.name << ": knob " << decay << " s, measured " << t30 << " s";
        }
    }
}

TEST (VerbSound, TheTailIsDenseSmoothAndWide)
{
    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        auto processor = makeProcessor (mode.index);
        const auto ir = impulseResponse (*processor, 2.5);
        ASSERT_TRUE (lumidra::test::allFinite (ir));
        const auto onset = onsetOf (ir);

        // No flutter: the echoes are as dense as noise within 100 ms of the first one.
        const auto density = ac::timeToEchoDensity (ac::mono (ir, onset), rate, 0.9);
        EXPECT_GE (density, 0.0);
        EXPECT_LE (density, 0.1);

        // No ringing: the tail's 1/3-octave spectrum stays near a smooth curve.
        const int tailStart = onset + (int) (0.1 * rate);
        const int tailLength = (int) (1.5 * rate);
        const auto bands = ac::thirdOctaveSpectrum (ac::mono (ir, tailStart, tailLength), rate, 200.0, 8000.0);
        EXPECT_LE (ac::deviationFromSmoothFit (bands), 6.0);

        // Wide: a mono impulse comes back with decorrelated channels.
        EXPECT_LT (std::abs (ac::interChannelCorrelation (ir, tailStart, tailLength)), 0.3);
    }
}

TEST (VerbSound, ColourKnobsTiltTheTailTheWayTheirNamesSay)
{
    // Band levels of the tail relative to its 500 Hz - 2 kHz band, at both ends of each knob.
    struct Knob { const char* id; double lowHz, highHz; };
    const Knob knobs[] = { { "reverbColor", 4000.0, 8000.0 },    // "Reverb Hi Color"
                           { "reverbMod", 80.0, 250.0 } };        // "Reverb Low Color"

    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode.index);

        for (const auto& knob : knobs)
        {
            double tilt[2] {};

            for (int end = 0; end < 2; ++end)
            {
                setPlain (*processor, knob.id, end == 0 ? -1.0f : 1.0f);
                processor->reset();
                const auto ir = impulseResponse (*processor, 1.5);
                const auto start = onsetOf (ir) + (int) (0.15 * rate);
                const auto length = (int) (1.0 * rate);
                tilt[end] = bandDb (ir, start, length, knob.lowHz, knob.highHz) - bandDb (ir, start, length, 500.0, 2000.0);
            }

            setPlain (*processor, knob.id, 0.0f);
            EXPECT_GE (tilt[1] - tilt[0], 6.0) << mode.name << " " << knob.id << ": " << tilt[0] << " dB to " << tilt[1] << " dB";
        }
    }
}

TEST (VerbSound, DepthMovesTheLateReverberationAgainstTheEarlyPart)
{
    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode.index);
        double lateOverEarly[2] {};

        for (int end = 0; end < 2; ++end)
        {
            setPlain (*processor, "reverbDepth", (float) end);
            processor->reset();
            const auto ir = impulseResponse (*processor, 2.0);
            const auto onset = onsetOf (ir);
            lateOverEarly[end] = energyDb (ir, onset + (int) (0.2 * rate), (int) (1.5 * rate))
                               - energyDb (ir, onset, (int) (0.05 * rate));
        }

        EXPECT_GE (lateOverEarly[1] - lateOverEarly[0], 6.0) << mode.name;
    }
}

TEST (VerbSound, AFullScaleImpulseStaysBelowFullScaleAndSilenceFollowsTheTail)
{
    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        auto processor = makeProcessor (mode.index);

        // Default settings; long enough for every loop to reach exact zero (flush to zero).
        setPlain (*processor, "reverbDecayTime", 1.0f);
        processor->reset();
        const auto ir = impulseResponse (*processor, 30.0);

        ASSERT_TRUE (lumidra::test::allFinite (ir));
        EXPECT_LT (lumidra::test::peak (ir), 1.0f);
        EXPECT_GT (lumidra::test::peak (ir), 0.01f);
        EXPECT_EQ (lumidra::test::peak (ir, ir.getNumSamples() - (int) rate), 0.0f);

        int denormals = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                if (const auto x = std::abs (ir.getSample (c, i)); x > 0.0f && x < std::numeric_limits<float>::min())
                    ++denormals;
        EXPECT_EQ (denormals, 0);
    }

    // At the default decay a full-scale impulse is no louder either.
    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode.index);
        EXPECT_LT (lumidra::test::peak (impulseResponse (*processor, 3.0)), 1.0f) << mode.name;
    }
}

TEST (VerbSound, ModesAndKnobsChangedWhileRunningStayFiniteAndBounded)
{
    // A host automating everything at once while music plays: every 16 blocks another mode,
    // every block new knob values (mapped fields glide, the network is replaced on each mode).
    auto processor = makeProcessor();
    auto input = lumidra::test::makeNoise (2, (int) (6.0 * rate), 17, 0.5f);
    juce::Random random (23);
    juce::MidiBuffer midi;
    float loudest = 0.0f;

    for (int block = 0; block * blockSize < input.getNumSamples(); ++block)
    {
        if (block % 16 == 0)
            setPlain (*processor, "reverbMode", (float) random.nextInt (4));

        setPlain (*processor, "reverbDecayTime", 0.2f + 74.8f * random.nextFloat() * random.nextFloat());
        setPlain (*processor, "reverbColor", 2.0f * random.nextFloat() - 1.0f);
        setPlain (*processor, "reverbMod", 2.0f * random.nextFloat() - 1.0f);
        setPlain (*processor, "reverbDepth", random.nextFloat());
        setPlain (*processor, "duckAmount", random.nextFloat());

        juce::AudioBuffer<float> view (input.getArrayOfWritePointers(), 2, block * blockSize,
                                       juce::jmin (blockSize, input.getNumSamples() - block * blockSize));
        processor->processBlock (view, midi);
        ASSERT_TRUE (lumidra::test::allFinite (view)) << "block " << block;
        loudest = juce::jmax (loudest, view.getMagnitude (0, view.getNumSamples()));
    }

    EXPECT_LT (loudest, 4.0f);
}

TEST (VerbSound, MixAtZeroNullsAgainstTheInput)
{
    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode.index);
        setPlain (*processor, "paramGlobalMix", 0.0f);
        processor->reset();

        const auto input = lumidra::test::makeNoise (2, (int) rate, 21, 0.5f);
        const auto output = render (*processor, input);

        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (output.getSample (c, i) - input.getSample (c, i)));

        EXPECT_LT (worst, 1.0e-6f) << mode.name;
    }
}

TEST (VerbSound, DuckerIsNeutralAtZeroAndLetsGoAsItsShapeSays)
{
    const auto compressorOf = [] (Plugin& p) { return findNode<qzfx::Compressor> (p.graph, "duckCompressor"); };

    // At amount 0 the gain computer is a 1:1 ratio with no make-up: exactly unity.
    {
        auto processor = makeProcessor();
        auto* compressor = compressorOf (*processor);
        ASSERT_NE (compressor, nullptr);
        const auto value = [&] (const char* id)
        {
            for (auto* p : compressor->getParameters())
                if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->getParameterID() == id)
                    return r->convertFrom0to1 (r->getValue());
            return -1.0f;
        };
        EXPECT_EQ (value ("ratio"), 1.0f);
        EXPECT_EQ (value ("gain"), 0.0f);
    }

    // A steady source for 2 s, then silence; the wet output ducked against the same render
    // without ducking, in 20 ms windows.
    const auto sourceLength = (int) (2.0 * rate);
    auto input = lumidra::test::makeNoise (2, (int) (9.0 * rate), 5, 0.25f);
    input.clear (sourceLength, input.getNumSamples() - sourceLength);

    const auto renderWith = [&] (float amount, float shape)
    {
        auto processor = makeProcessor();
        setPlain (*processor, "duckAmount", amount);
        setPlain (*processor, "duckShape", shape);
        processor->reset();
        return render (*processor, input);
    };

    const auto open = renderWith (0.0f, 0.4f);
    const auto window = (int) (0.02 * rate);
    double previousRecovery = 0.0;

    for (const auto shape : { 0.0f, 0.4f, 1.0f })
    {
        const auto ducked = renderWith (1.0f, shape);
        const auto reduction = [&] (int start) { return energyDb (open, start, window) - energyDb (ducked, start, window); };

        // While the source plays (after the attack) the reverb sits at least 12 dB lower.
        EXPECT_GE (energyDb (open, sourceLength / 2, sourceLength / 2) - energyDb (ducked, sourceLength / 2, sourceLength / 2), 12.0)
            << "shape " << shape;

        // Back within 3 dB after about 3.25 release half-lives (40 * 40 ^ shape ms).
        const auto implied = 3.25 * 0.04 * std::pow (40.0, (double) shape);
        int back = -1;
        for (int start = sourceLength; start + window < input.getNumSamples(); start += window / 4)
            if (reduction (start) <= 3.0)
            {
                back = start;
                break;
            }

        ASSERT_GE (back, 0) << "shape " << shape;
        const auto recovery = (back - sourceLength) / rate;
        EXPECT_LE (recovery, implied * 1.25) << "shape " << shape;
        EXPECT_GE (recovery, implied * 0.25) << "shape " << shape;
        EXPECT_GT (recovery, previousRecovery);
        previousRecovery = recovery;
    }
}
