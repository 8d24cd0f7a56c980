/*
 * Tests the Convolution node: its choice parameter built from an archive, when and to what its
 * engine switches responses, custom responses from streams and from saved state, refusal of
 * unusable files, the tail reset after bypass, and the rendering mode passed to the engine.
 * Helpers build in-memory WAVs and zip archives, a preset-load context that serves named streams
 * and records each name asked for, and a format that reports any header values. impulseThrough
 * turns the chosen response into a number: the sample at which an impulse comes out is that
 * response's delay.
 */
#include "conv/Convolution.h"
#include "ConvolutionEngineTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using convtest::QuietStderr;
using qzfx::Convolution;

namespace
{

// The writer owns the MemoryOutputStream. Resetting it before returning finishes the WAV data, so
// the block is complete when it is returned.
juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryBlock data;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (data, false), rate,
                                                                          (unsigned int) audio.getNumChannels(), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();
    return data;
}

juce::AudioBuffer<float> impulseAt (int channels, int length, int position)
{
    return lumidra::test::makeImpulse (channels, length, position);
}

/** An in-memory archive of named entries. */
struct Archive
{
    // Each entry goes in as a stream holding its own copy of the bytes, and the builder takes
    // ownership of the stream.
    explicit Archive (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
    {
        juce::ZipFile::Builder builder;

        for (auto& [name, data] : entries)
            builder.addEntry (new juce::MemoryInputStream (data, true), 0, name, juce::Time());

        juce::MemoryOutputStream out (zipData, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        // The ZipFile reads zipData in place, so zipData must outlive it. It does, because it is
        // declared first and so destroyed last.
        zip = std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (zipData, false), true);
    }

    juce::MemoryBlock zipData;
    std::unique_ptr<juce::ZipFile> zip;
};

juce::MemoryBlock text (const char* s)
{
    // strlen leaves out the terminating null, so the block holds only the characters.
    return juce::MemoryBlock (s, strlen (s));
}

/** The usual archive: B.wav a unit impulse, a.wav an impulse at 10, c.wav an impulse at 20. */
Archive makeArchive()
{
    // The entries are out of order, one is not audio, and B.wav is capitalised, so the choices
    // show both the sorting and the filtering. By code point, "B.wav" comes before "a.wav".
    return Archive ({ { "a.wav", makeWav (impulseAt (2, 64, 10), 48000.0) },
                      { "notes.txt", text ("not audio") },
                      { "c.wav", makeWav (impulseAt (2, 64, 20), 48000.0) },
                      { "B.wav", makeWav (impulseAt (2, 64, 0), 48000.0) } });
}

void prepare (Convolution& conv, double rate = 48000.0, int blockSize = 256)
{
    QuietStderr quiet;
    conv.setRateAndBufferSizeDetails (rate, blockSize);
    conv.prepareToPlay (rate, blockSize);
}

/** Where an impulse through the node comes out, and at what level. */
std::pair<int, float> impulseThrough (Convolution& conv)
{
    // A single 256-sample block with a unit impulse at sample 0 on both channels.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    conv.processBlock (buffer, midi);

    const int at = lumidra::test::firstSampleAbove (buffer, 0, 1e-3f);
    // A negative position means nothing passed the 1e-3 threshold, and the level is then 0.
    // Otherwise the level is read from channel 1 at that position.
    return { at, at >= 0 ? buffer.getSample (1, at) : 0.0f };
}

// Serves each requested name from resources as a stream over its own copy, or nullptr when the
// name is absent. Every name asked for is recorded in asked, so tests can check which lookups the
// node made.
class Context : public qzfx::Processor::PresetLoadContext
{
public:
    std::map<juce::String, juce::MemoryBlock> resources;
    juce::StringArray asked;

    bool shouldLoadParameter (juce::AudioProcessorParameter*) override { return true; }

    std::unique_ptr<juce::InputStream> createInputStream (const juce::String& name) override
    {
        asked.add (name);
        auto it = resources.find (name);
        return it == resources.end() ? nullptr : std::make_unique<juce::MemoryInputStream> (it->second, true);
    }
};

/** A format that reads any stream as silence with the given rate and length. */
class FakeFormat : public juce::AudioFormat
{
public:
    FakeFormat (double rateToReport, juce::int64 lengthToReport)
        : juce::AudioFormat ("Fake", ".fake"), rate (rateToReport), length (lengthToReport) {}

    juce::Array<int> getPossibleSampleRates() override    { return {}; }
    juce::Array<int> getPossibleBitDepths() override      { return {}; }
    bool canDoStereo() override                           { return true; }
    bool canDoMono() override                             { return true; }

    // Whatever the stream holds, the reader reports the format's rate and length with two channels
    // of 32-bit float. This lets header values that no real file would carry reach the node's
    // checks.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool) override
    {
        auto* reader = new Reader (stream);
        reader->sampleRate = rate;
        reader->lengthInSamples = length;
        reader->numChannels = 2;
        reader->bitsPerSample = 32;
        reader->usesFloatingPointData = true;
        return reader;
    }

    using juce::AudioFormat::createWriterFor;

    // Writing is unsupported; the using declaration keeps the base class's other createWriterFor
    // overloads visible beside this override.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override { return nullptr; }

private:
    struct Reader : public juce::AudioFormatReader
    {
        explicit Reader (juce::InputStream* s) : juce::AudioFormatReader (s, "Fake") {}

        // Zero-fills each requested channel that has a destination, starting at offset, so every
        // read succeeds and yields silence.
        bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
        {
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    std::fill (dest[c] + offset, dest[c] + offset + num, 0);

            return true;
        }
    };

    double rate;
    juce::int64 length;
};

// Makes every change in the given order on a new thread and joins it. All changes are therefore
// made off the message thread before this returns, and the calling thread stays the message
// thread.
void setIndexFromAnotherThread (juce::AudioParameterChoice& parameter, std::initializer_list<int> indexes)
{
    std::thread t ([&]
    {
        for (int i : indexes)
            parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) i));
    });
    t.join();
}
} // namespace

TEST (ConvolutionProcessor, ChoicesAreCustomThenReadableEntriesInCodePointOrder)
{
    auto archive = makeArchive();
    Convolution conv (archive.zip.get());

    auto* parameter = conv.getImpulseResponseParameter();
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->getParameterID(), "impulseResponse");
    EXPECT_EQ (parameter->getName (100), "Impulse Response");
    // "Custom" comes first, then the readable entries; notes.txt is left out.
    EXPECT_EQ (parameter->choices, juce::StringArray ({ "Custom", "B.wav", "a.wav", "c.wav" }));
    // The first built-in, index 1, is chosen at construction.
    EXPECT_EQ (parameter->getIndex(), 1);
    EXPECT_EQ (conv.getLatencySamples(), 0);

    prepare (conv);
    ASSERT_NE (conv.getEngine().getImpulseResponse(), nullptr);
    EXPECT_EQ (conv.getEngine().getImpulseResponse()->getName(), "B.wav");

    const auto input = lumidra::test::makeNoise (2, 4096, 5);
    lumidra::test::RenderOptions options;
    options.blocks = lumidra::test::BlockPlan::fixed (256);
    // B.wav is a unit impulse normalised to 0.125, so each output sample is an eighth of its
    // input. For example, 0.4 in comes out as 0.05 at the same position.
    const auto output = lumidra::test::render (conv, input, options).output;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), 0.125f * input.getSample (c, i), 1e-6f) << i;
}

TEST (ConvolutionProcessor, WithoutReadableEntriesThereIsNoParameterAndSilenceUntilACustomLoad)
{
    // With nothing readable in the archive, the node has no choice parameter at all.
    Archive archive ({ { "readme.txt", text ("nothing to hear") } });
    Convolution conv (archive.zip.get());
    EXPECT_EQ (conv.getImpulseResponseParameter(), nullptr);

    prepare (conv);
    // Before any custom load the output is silent.
    EXPECT_EQ (impulseThrough (conv).first, -1);

    {
        QuietStderr quiet;
        conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (makeWav (impulseAt (2, 64, 7), 48000.0), true), "mine");
    }

    const auto [at, level] = impulseThrough (conv);
    // The custom impulse at 7 comes out at sample 7, also normalised to an eighth.
    EXPECT_EQ (at, 7);
    EXPECT_NEAR (level, 0.125f, 1e-6f);
}

TEST (ConvolutionProcessor, SwitchesOnTheMessageThreadOnly)
{
    auto archive = makeArchive();
    Convolution conv (archive.zip.get());
    prepare (conv);
    auto& parameter = *conv.getImpulseResponseParameter();

    // From the message thread: at once.
    {
        QuietStderr quiet;
        // Index 2 is a.wav, whose impulse is at 10.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (2.0f));
    }
    EXPECT_EQ (impulseThrough (conv).first, 10);

    // From another thread: only once the message loop runs, and to the value current then.
    setIndexFromAnotherThread (parameter, { 1, 3 });
    // Both changes came from another thread, so the engine is still on a.wav.
    EXPECT_EQ (conv.getEngine().getImpulseResponse()->getName(), "a.wav");

    {
        QuietStderr quiet;
        lumidra::test::runMessageLoopFor (50);
    }

    // The posted switch uses the parameter's value at the moment it runs: 3 (c.wav), not the 1 set
    // first.
    EXPECT_EQ (conv.getEngine().getImpulseResponse()->getName(), "c.wav");
    EXPECT_EQ (impulseThrough (conv).first, 20);

    // "Custom" with nothing loaded keeps the current response.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (0.0f));
    // Index 0 with no custom response loaded leaves the engine on c.wav.
    EXPECT_EQ (conv.getEngine().getImpulseResponse()->getName(), "c.wav");
}

TEST (ConvolutionProcessor, PostedSwitchAfterDestructionDoesNothing)
{
    auto archive = makeArchive();
    auto conv = std::make_unique<Convolution> (archive.zip.get());
    prepare (*conv);

    // A switch is posted from another thread and the node is then destroyed before the loop runs
    // it. The test passes if running the loop afterwards does nothing harmful.
    setIndexFromAnotherThread (*conv->getImpulseResponseParameter(), { 2 });
    conv.reset();

    QuietStderr quiet;
    lumidra::test::runMessageLoopFor (50);
    SUCCEED();
}

TEST (ConvolutionProcessor, CustomResponseFromState)
{
    struct Case
    {
        const char* attribute;
        bool contextHasIt;
        int index;
        const char* expectedName;  // null: slot stays empty
        int expectedDelay;
    };

    // Each case gives the customIR attribute, whether the context has a stream for it, the index
    // chosen beforehand, the expected custom name and the expected delay. Streams hold impulses at
    // 30, and index 1 is B.wav at 0. A name with the ABSPATH: prefix is named by the path after
    // the prefix; "studio" is named "Custom".
    const Case cases[] = {
        { "ABSPATH:/IRs/hall.wav", true, 0, "/IRs/hall.wav", 30 }, // "Custom" chosen: the engine switches
        { "ABSPATH:/IRs/hall.wav", true, 1, "/IRs/hall.wav", 0 },  // a built-in chosen: it stays
        { "studio", true, 0, "Custom", 30 },
        { "studio", false, 0, nullptr, 0 },                         // the context has no stream
    };

    for (const auto& c : cases)
    {
        auto archive = makeArchive();
        Convolution conv (archive.zip.get());
        prepare (conv);
        auto& parameter = *conv.getImpulseResponseParameter();
        // Set on the message thread, so it applies at once, before the state is loaded.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) c.index));

        Context context;

        if (c.contextHasIt)
            context.resources[c.attribute] = makeWav (impulseAt (2, 64, 30), 48000.0);

        juce::XmlElement element ("Processor");
        element.setAttribute ("customIR", c.attribute);

        {
            QuietStderr quiet;
            conv.loadStateFromXml (element, context);
        }

        // The context is asked exactly once, for the attribute's full text including any prefix.
        EXPECT_EQ (context.asked, juce::StringArray (c.attribute)) << c.attribute;

        if (c.expectedName == nullptr)
            EXPECT_EQ (conv.getCustomImpulseResponse(), nullptr);
        else if (conv.getCustomImpulseResponse() != nullptr)
            EXPECT_EQ (conv.getCustomImpulseResponse()->getName(), c.expectedName);
        else
            ADD_FAILURE() << "no custom response for " << c.attribute;

        // With no stream, the index stays 0 and the engine keeps B.wav, so the delay is 0.
        EXPECT_EQ (impulseThrough (conv).first, c.expectedDelay) << c.attribute << " " << c.index;
    }

    // Without the attribute the context is never asked.
    auto archive = makeArchive();
    Convolution conv (archive.zip.get());
    Context context;
    conv.loadStateFromXml (juce::XmlElement ("Processor"), context);
    EXPECT_TRUE (context.asked.isEmpty());
}

TEST (ConvolutionProcessor, MonoCustomFileIsUsedOnBothChannels)
{
    // A node with no archive, so it has only custom responses.
    Convolution conv (nullptr);
    prepare (conv);

    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    mono.setSample (0, 5, 0.5f);

    {
        QuietStderr quiet;
        conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (makeWav (mono, 48000.0), true), "mono");
    }

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, -1.0f);
    juce::MidiBuffer midi;
    conv.processBlock (buffer, midi);

    // The mono response is applied to both channels, and its 0.5 peak is normalised to 0.125. So
    // +1 in on the left gives +0.125 at sample 5, and -1 on the right gives -0.125.
    EXPECT_NEAR (buffer.getSample (0, 5), 0.125f, 1e-6f);
    EXPECT_NEAR (buffer.getSample (1, 5), -0.125f, 1e-6f);
}

TEST (ConvolutionProcessor, UnusableFilesAreRefusedWithADiagnostic)
{
    struct Case { const char* name; juce::MemoryBlock data; bool expectLine; };
    // An empty file and one over 60 s are refused with a diagnostic line. Text that the WAV reader
    // does not recognise is refused without one.
    const Case cases[] = {
        { "empty.wav", makeWav (juce::AudioBuffer<float> (2, 0), 48000.0), true },
        { "too-long.wav", makeWav (impulseAt (1, 6001, 0), 100.0), true }, // 60.01 s at 100 Hz
        { "text.wav", text ("RIFF but not really"), false },
    };

    for (const auto& c : cases)
    {
        Convolution conv (nullptr);
        prepare (conv);

        testing::internal::CaptureStderr();
        conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (c.data, false), c.name);
        const auto out = testing::internal::GetCapturedStderr();

        EXPECT_EQ (conv.getCustomImpulseResponse(), nullptr) << c.name;
        EXPECT_EQ (conv.getEngine().getImpulseResponse(), nullptr) << c.name;

        const auto expectedStart = std::string ("Refusing impulse response ") + c.name + ": ";

        if (c.expectLine)
        {
            // rfind from position 0 returns 0 only when the output starts with "Refusing impulse
            // response <name>: ".
            EXPECT_EQ (out.rfind (expectedStart, 0), 0u) << c.name << ": " << out;
        }
        else
        {
            EXPECT_EQ (out, "") << c.name;
        }
    }

    // Header values no real file should have, through a format that reports them as given.
    struct FakeCase { double rate; juce::int64 length; bool accepted; };
    // A zero, negative or NaN rate and a length of 0 are all refused. The limit is 60 s: at 48 kHz
    // that is 2880000 samples, which is accepted, while one sample more is refused. 2^40 samples
    // at 1e9 Hz is about 1100 s.
    const FakeCase fakeCases[] = {
        { 0.0, 100, false }, { -48000.0, 100, false }, { std::nan (""), 100, false }, { 48000.0, 0, false },
        { 1.0e9, (juce::int64) 1 << 40, false }, // 18 minutes, and no int holds its length
        { 48000.0, 2880000, true },              // exactly 60 s
        { 48000.0, 2880001, false },
    };

    for (const auto& c : fakeCases)
    {
        juce::AudioFormatManager formats;
        formats.registerFormat (new FakeFormat (c.rate, c.length), true);

        testing::internal::CaptureStderr();
        auto ir = Convolution::readImpulseResponse (formats, std::make_unique<juce::MemoryInputStream> (text ("x"), true), "fake");
        const auto out = testing::internal::GetCapturedStderr();

        EXPECT_EQ (ir != nullptr, c.accepted) << c.rate << " " << c.length;
        // A diagnostic appears exactly when the response is refused.
        EXPECT_EQ (out.empty(), c.accepted) << out;
    }

    // Exactly 60 s is accepted.
    Convolution conv (nullptr);
    QuietStderr quiet;
    // 6000 samples at 100 Hz is exactly 60 s, accepted from the boundary's accepting side.
    conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (makeWav (impulseAt (1, 6000, 0), 100.0), true), "ok");
    EXPECT_NE (conv.getCustomImpulseResponse(), nullptr);
}

TEST (ConvolutionProcessor, ReplacedCustomResponseIsNeverLeftInUse)
{
    auto archive = makeArchive();
    Convolution conv (archive.zip.get());
    prepare (conv);
    auto& parameter = *conv.getImpulseResponseParameter();

    QuietStderr quiet;
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (0.0f));
    conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (makeWav (impulseAt (2, 64, 40), 48000.0), true), "first");
    EXPECT_EQ (impulseThrough (conv).first, 40);

    // Automation moves away from "Custom"; the switch is still posted when a new custom file
    // arrives, so the engine is still on the first custom response, which is about to go.
    setIndexFromAnotherThread (parameter, { 1 });
    conv.loadImpulseResponse (std::make_unique<juce::MemoryInputStream> (makeWav (impulseAt (2, 64, 50), 48000.0), true), "second");

    // The second custom response replaces the first in the engine too, even though the parameter
    // already reads 1.
    EXPECT_EQ (conv.getEngine().getImpulseResponse(), conv.getCustomImpulseResponse());
    EXPECT_EQ (impulseThrough (conv).first, 50);

    lumidra::test::runMessageLoopFor (50);
    // Once the posted switch runs, index 1 (B.wav, delay 0) takes over.
    EXPECT_EQ (impulseThrough (conv).first, 0); // B.wav
}

TEST (ConvolutionProcessor, TailRestartsFromSilenceAfterBypass)
{
    // The response is 24000 samples of noise, far longer than the 2048 samples bypassed below, so
    // the earlier tail would still sound if it resumed.
    Archive archive ({ { "long.wav", makeWav (lumidra::test::makeNoise (2, 24000, 8), 48000.0) } });
    Convolution conv (archive.zip.get());
    prepare (conv, 48000.0, 256);

    juce::MidiBuffer midi;
    auto noise = lumidra::test::makeNoise (2, 256, 9);
    conv.processBlock (noise, midi);

    *conv.bypassParameter = true;

    for (int i = 0; i < 8; ++i)
    {
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        conv.processBlock (silence, midi);
    }

    *conv.bypassParameter = false;

    // The earlier noise's reverberation is gone: silence in, silence out, ramp included.
    for (int i = 0; i < 8; ++i)
    {
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        conv.processBlock (silence, midi);
        // Every output sample must be exactly zero.
        ASSERT_EQ (lumidra::test::peak (silence), 0.0f) << i;
    }
}

TEST (ConvolutionProcessor, PassesTheRenderingModeToItsEngine)
{
    qzfx::Convolution convolution (nullptr);
    convolution.setNonRealtime (true);
    EXPECT_TRUE (convolution.getEngine().isNonRealtime());
    convolution.setNonRealtime (false);
    EXPECT_FALSE (convolution.getEngine().isNonRealtime());
}

TEST (ConvolutionProcessor, ALateSwitchToTheResponseInUseKeepsTheTailRunning)
{
    // Start-up documents choose the response on the host's thread; preparing takes it at once,
    // and the switch posted meanwhile arrives while the host is already rendering.
    auto archive = makeArchive();
    Convolution conv (archive.zip.get());
    // The switch to index 3 is posted from another thread before preparing.
    setIndexFromAnotherThread (*conv.getImpulseResponseParameter(), { 3 });   // c.wav: impulse at 20
    prepare (conv);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // The response's impulse lands 20 samples after sample 250, at 270, which is sample 14 of the
    // next block.
    buffer.setSample (0, 250, 1.0f);
    buffer.setSample (1, 250, 1.0f);
    juce::MidiBuffer midi;
    conv.processBlock (buffer, midi);

    {
        QuietStderr quiet;
        // The posted switch now runs, to the response the engine already has.
        lumidra::test::runMessageLoopFor (50);
    }

    buffer.clear();
    conv.processBlock (buffer, midi);
    // Sample 14 still carries the earlier impulse's 0.125, so the switch did not restart the tail.
    EXPECT_NEAR (buffer.getSample (0, 14), 0.125f, 1e-5f) << "the response of the impulse 20 samples later";
}

TEST (ConvolutionProcessor, AStateLoadedOffTheMessageThreadPlaysItsResponseAtOnce)
{
    // A plug-in's host restores state on a thread of its own and renders right after, before the
    // plug-in's message thread has run what was posted; a mode's document loads on the
    // state-change worker. Either way the response chosen must be the one heard.
    for (const bool prepared : { true, false })
    {
        // Runs once with the node prepared before the state load and once with it prepared after.
        auto archive = makeArchive();
        Convolution conv (archive.zip.get());

        if (prepared)
            prepare (conv);

        Context context;
        juce::XmlElement element ("Processor");
        auto* parameter = element.createNewChildElement ("Parameter");
        parameter->setAttribute ("id", "impulseResponse");
        // The value is given as the choice's name rather than as an index.
        parameter->setAttribute ("value", "c.wav");

        {
            QuietStderr quiet;
            // The state loads on another thread, and the message loop never runs in this test.
            std::thread loader ([&] { conv.loadStateFromXml (element, context); });
            loader.join();
        }

        if (! prepared)
            prepare (conv);

        ASSERT_NE (conv.getEngine().getImpulseResponse(), nullptr);
        EXPECT_EQ (conv.getEngine().getImpulseResponse()->getName(), "c.wav") << prepared;
        // c.wav's delay of 20 is heard at once in both orders.
        EXPECT_EQ (impulseThrough (conv).first, 20) << prepared;
    }
}
