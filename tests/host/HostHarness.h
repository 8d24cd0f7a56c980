#pragma once

// Loads the built plug-in bundles through JUCE's own VST3 and LV2 hosting, as a DAW would.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumidra::host
{

/** How the names of the tests that open editors begin: a run whose filter names them (or a run
    without a filter) gets an X server of its own of this size (HostMain). */
constexpr const char* editorTestSuite = "TwoPlugIn";
constexpr int screenWidth = 2240, screenHeight = 900;

struct PluginUnderTest
{
    juce::String format;      // "VST3" or "LV2"
    juce::String location;    // bundle path (VST3) or plug-in URI (LV2)
};

/** The plug-ins under test: "VST3=<bundle path>,LV2=<folder holding the bundle>|<uri>,..." from
    the LUMIDRA_HOST_PLUGINS environment variable, or else the build tree's bundles. */
std::vector<PluginUnderTest> pluginsUnderTest();

/** The plug-ins under test whose bundle path or URI names the product ("Lumidra Verb" matches
    ".../Lumidra Verb.vst3" and ".../lumidra-verb"). */
std::vector<PluginUnderTest> pluginsNamed (const juce::String& productName);

/** The plug-ins under test in one format ("VST3", "LV2"). */
std::vector<PluginUnderTest> pluginsInFormat (const juce::String& format);

/** The name every parameterised host test gives its instances: the format and the bundle's name
    ("VST3_LumidraVerb"), the same in every run. */
std::string testNameOf (const ::testing::TestParamInfo<PluginUnderTest>& info);

/** The format manager with VST3 and LV2. */
juce::AudioPluginFormatManager& formats();

/** Creates and prepares an instance, then runs the message loop for settleMs (as a host's
    message thread would run beside it). nonRealtime is set before preparing, as for an offline
    bounce; fails the current test and returns null when it cannot. */
std::unique_ptr<juce::AudioPluginInstance> createInstance (const PluginUnderTest& plugin,
                                                           double sampleRate, int blockSize,
                                                           int settleMs = 100, bool nonRealtime = false);

/** Processes input through the instance in blocks of the given sizes (used in turn). */
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance,
                                  const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes);

/** A host's transport as a play head: tempo, time signature, position in samples and seconds,
    and the playing flag. process() moves it on by each block and hands it to the instance per
    block. With firstBlockOnly, only the first block of a run carries a position (as JUCE's LV2
    wrapper sees a host that sends time:Position only when the transport changes). */
class HostTransport : public juce::AudioPlayHead
{
public:
    explicit HostTransport (double sampleRateToUse, double bpmToUse = 120.0) : sampleRate (sampleRateToUse), bpm (bpmToUse) {}

    juce::Optional<PositionInfo> getPosition() const override;

    /** Called by process() around every block. */
    void beginBlock (int numSamples);
    void endBlock();

    double sampleRate;
    double bpm;
    int numerator = 4, denominator = 4;
    bool playing = true;
    bool firstBlockOnly = false;
    juce::int64 samplePosition = 0;

private:
    int blocksInRun = 0;
    int blockLength = 0;
};

/** As above, with the transport as the instance's play head for the run. */
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance,
                                  const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes,
                                  HostTransport& transport);

/** Stereo white noise of this length, peak amplitude and seed (the same for the same seed). */
juce::AudioBuffer<float> whiteNoise (int length, juce::int64 seed, float amplitude);

/** Runs the message loop for a while so that posted calls and timers run. */
void pumpMessages (int milliseconds);

/** Deletes an editor the hosting made (message thread). JUCE 7.0.5's X11 embedding posts a call
    holding a plain pointer to itself for each resize of the window it embeds (LV2 editors get
    one for every resize of their plug-in's window): deleted with such a call still queued, the
    next message loop runs it on freed memory. So the embedding lets go of its window first (as
    its destructor would), no resize can post another call, and the loop runs until every call
    queued before that has run. */
void deleteEditor (std::unique_ptr<juce::AudioProcessorEditor> editor);

/** The program run again as "--render-alone <format> <location> <file>": renders the comparison
    signal through that one plug-in and writes both channels as raw floats (TwoPlugInHostTests). */
int renderAlone (const juce::String& format, const juce::String& location, const juce::File& output);

juce::AudioParameterFloat* floatParameter (juce::AudioPluginInstance&, const juce::String& idOrName);
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& idOrName);

} // namespace lumidra::host
