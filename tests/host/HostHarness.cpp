/*
 * Finds the plug-ins under test, opens them through one shared VST3/LV2 format manager, and drives
 * them the way a host would. createInstance looks up the format, makes an LV2 bundle folder known
 * once per process, then creates the instance and prepares it. process() splits the input into
 * blocks of the given sizes, taken in turn, and can set a HostTransport as the play head, moving
 * it on around each block. deleteEditor is kept apart because, on Linux, the message queue must be
 * drained before an editor's memory goes.
 */
#include "HostHarness.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace lumidra::host
{

// Entries are split on commas and then at the first "=". An item with no "=" or with an empty side
// is skipped. For example, "VST3=/b/X.vst3,LV2=/l|urn:x" gives two entries, and the LV2 location
// keeps its "|" for createInstance to split.
std::vector<PluginUnderTest> pluginsUnderTest()
{
    std::vector<PluginUnderTest> result;
    const auto* env = std::getenv ("LUMIDRA_HOST_PLUGINS");
    // Only an unset variable falls back to the build's default list; a variable set to an empty
    // string gives no plug-ins at all.
    if (env == nullptr)
        env = LUMIDRA_HOST_PLUGINS_DEFAULT;

    for (const auto& item : juce::StringArray::fromTokens (juce::String (env), ",", ""))
    {
        const auto format = item.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto location = item.fromFirstOccurrenceOf ("=", false, false).trim();
        if (format.isNotEmpty() && location.isNotEmpty())
            result.push_back ({ format, location });
    }

    return result;
}

// The match ignores case and also tries spaces turned into hyphens, so "Lumidra Verb" matches
// ".../lumidra-verb". The list is parsed from the environment again on each call.
std::vector<PluginUnderTest> pluginsNamed (const juce::String& productName)
{
    std::vector<PluginUnderTest> result;
    for (const auto& p : pluginsUnderTest())
        if (p.location.containsIgnoreCase (productName) || p.location.containsIgnoreCase (productName.replaceCharacter (' ', '-')))
            result.push_back (p);
    return result;
}

// The format name must match exactly, case included.
std::vector<PluginUnderTest> pluginsInFormat (const juce::String& format)
{
    std::vector<PluginUnderTest> result;
    for (const auto& p : pluginsUnderTest())
        if (p.format == format)
            result.push_back (p);
    return result;
}

// An LV2 location (it contains "|") is named by the text after its last "/", and a bundle path by
// its file name without extension. Any character that gtest does not allow in a name is then
// dropped, so "VST3" and "Lumidra Verb.vst3" give "VST3_LumidraVerb".
std::string testNameOf (const ::testing::TestParamInfo<PluginUnderTest>& info)
{
    const auto& location = info.param.location;
    const auto bundle = location.contains ("|") ? location.fromLastOccurrenceOf ("/", false, false)
                                                : juce::File (location).getFileNameWithoutExtension();
    return (info.param.format + "_" + bundle)
        .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")
        .toStdString();
}

// This is a function-local static, and formats are added only while it holds none, so repeated
// calls share one manager and never register a format twice.
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
    {
        manager.addFormat (new juce::VST3PluginFormat());
        manager.addFormat (new juce::LV2PluginFormat());
    }
    return manager;
}

// Returns null for any name that neither registered format reports.
static juce::AudioPluginFormat* findFormat (const juce::String& name)
{
    for (auto* f : formats().getFormats())
        if (f->getName() == name)
            return f;
    return nullptr;
}

// Each failure is non-fatal (ADD_FAILURE) and returns null, so the caller must check the result
// before using it, as the tests do with ASSERT_NE.
std::unique_ptr<juce::AudioPluginInstance> createInstance (const PluginUnderTest& plugin, double sampleRate, int blockSize,
                                                           int settleMs, bool nonRealtime)
{
    auto* format = findFormat (plugin.format);
    if (format == nullptr)
    {
        ADD_FAILURE() << "no host format " << plugin.format;
        return {};
    }

    juce::String identifier = plugin.location;

    if (plugin.format == "LV2")
    {
        // "<folder holding the bundle>|<plug-in URI>"
        const auto folder = plugin.location.upToFirstOccurrenceOf ("|", false, false);
        // For LV2, the part after the first "|" is the URI looked up below.
        identifier = plugin.location.fromFirstOccurrenceOf ("|", false, false);
        // This static list lasts for the whole process, so each folder is searched at most once,
        // however many instances are made from it.
        static juce::StringArray searched;   // lilv warns when a bundle is loaded twice
        if (! searched.contains (folder))
        {
            format->searchPathsForPlugins (juce::FileSearchPath (folder), true, false);
            searched.add (folder);
        }
    }

    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first description found is used, even if the file or URI yields several.
    format->findAllTypesForFile (types, identifier);

    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found at " << identifier;
        return {};
    }

    juce::String error;
    auto instance = formats().createPluginInstance (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "cannot create " << identifier << ": " << error;
        return {};
    }

    // Buses, the realtime flag and the stereo play configuration are all set before prepareToPlay,
    // so that preparing sees the final setup.
    instance->enableAllBuses();
    instance->setNonRealtime (nonRealtime);
    instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);

    // A host's message thread runs beside its audio thread; here it is this thread.
    if (settleMs > 0)
        pumpMessages (settleMs);
    return instance;
}

static juce::AudioBuffer<float> processBlocks (juce::AudioPluginInstance&, const juce::AudioBuffer<float>&,
                                               const std::vector<int>&, HostTransport*);

// The play head is read during processBlock, after beginBlock has counted the block, so with
// firstBlockOnly the first block still gets a position. blocksInRun is never reset here, so every
// later block of this object gets none. Example: 48000 Hz, 120 bpm and samplePosition 96000 give 2
// s and 4 quarter notes; in 4/4 a bar holds 4 quarters, so the bar count is 1 and the last bar
// starts at ppq 4. In 6/8 a bar holds 3 quarters.
juce::Optional<juce::AudioPlayHead::PositionInfo> HostTransport::getPosition() const
{
    if (firstBlockOnly && blocksInRun > 1)
        return {};

    PositionInfo info;
    const auto seconds = (double) samplePosition / sampleRate;
    const auto quarterNotes = seconds * bpm / 60.0;
    const auto quartersPerBar = numerator * 4.0 / denominator;

    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (quarterNotes);
    info.setBarCount ((juce::int64) std::floor (quarterNotes / quartersPerBar));
    info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / quartersPerBar) * quartersPerBar);
    info.setIsPlaying (playing);
    return info;
}

void HostTransport::beginBlock (int numSamples)
{
    ++blocksInRun;
    blockLength = numSamples;
}

// The position moves on only after the block, so each block sees its own start. A stopped
// transport keeps reporting the same position.
void HostTransport::endBlock()
{
    if (playing)
        samplePosition += blockLength;
}

juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance,
                                  const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes,
                                  HostTransport& transport)
{
    // The guard clears the play head when the run ends, even on an exception, so the instance does
    // not keep a pointer to a transport that may go out of scope.
    struct Scoped
    {
        Scoped (juce::AudioPluginInstance& i, HostTransport& t) : instance (i) { instance.setPlayHead (&t); }
        ~Scoped() { instance.setPlayHead (nullptr); }
        juce::AudioPluginInstance& instance;
    } scoped { instance, transport };

    return processBlocks (instance, input, blockSizes, &transport);
}

juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance,
                                  const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes)
{
    return processBlocks (instance, input, blockSizes, nullptr);
}

static juce::AudioBuffer<float> processBlocks (juce::AudioPluginInstance& instance,
                                               const juce::AudioBuffer<float>& input,
                                               const std::vector<int>& blockSizes,
                                               HostTransport* transport)
{
    const auto length = input.getNumSamples();
    // The work buffer always has at least two channels and as many as the instance's widest side,
    // but only the first two go in and come out.
    const auto channels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));

    juce::AudioBuffer<float> output (2, length);
    output.clear();

    int maxBlock = 1;
    for (auto s : blockSizes)
        maxBlock = std::max (maxBlock, s);

    // The buffer is allocated once at the largest block; the setSize below keeps that allocation
    // when it shrinks.
    juce::AudioBuffer<float> block (channels, maxBlock);
    juce::MidiBuffer midi;

    int pos = 0;
    size_t index = 0;

    while (pos < length)
    {
        // Sizes are used in turn and the last block is cut to what remains. For example, 1000
        // samples with {256, 333} give blocks of 256, 333, 256 and 155. Empty input makes no
        // processBlock call and returns silent stereo.
        const auto n = std::min (blockSizes[index++ % blockSizes.size()], length - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();

        // Input channels beyond two are ignored; a mono input fills channel 0 only, and the rest
        // stays cleared.
        for (int ch = 0; ch < std::min (2, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, pos, n);

        if (transport != nullptr)
            transport->beginBlock (n);

        instance.processBlock (block, midi);

        if (transport != nullptr)
            transport->endBlock();

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, n);

        pos += n;
    }

    return output;
}

// The same seed always gives the same samples, uniform in [-amplitude, amplitude).
juce::AudioBuffer<float> whiteNoise (int length, juce::int64 seed, float amplitude)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

// Dispatches in 5 ms slices until the time is up, so it may overrun by up to one slice. It must
// run on the message thread.
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

void deleteEditor (std::unique_ptr<juce::AudioProcessorEditor> editor)
{
    if (editor == nullptr)
        return;

   #if JUCE_LINUX
    // A depth-first walk over the whole component tree, so an embedding nested at any depth lets
    // go of its window.
    std::vector<juce::Component*> pending { editor.get() };
    while (! pending.empty())
    {
        auto* c = pending.back();
        pending.pop_back();
        if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (c))
            embedding->removeClient();
        for (auto* child : c->getChildren())
            pending.push_back (child);
    }

    // A bound for a very busy machine; the loop ends as soon as the marker has run.
    auto drained = std::make_shared<std::atomic<bool>> (false);
    // The marker is posted after every embedding has let go, so by the time it runs, every call
    // queued before it has run. The shared flag outlives this function in case the marker runs
    // only after the timeout.
    juce::MessageManager::callAsync ([drained] { *drained = true; });
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (! *drained && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (*drained) << "the message loop did not reach the editor's last posted call";
   #endif

    // On other platforms the editor is deleted at once, without draining.
    editor.reset();
}

// For each parameter in order, the hosted ID is checked first, then the name (up to 1000
// characters); the first parameter to match either wins, and null means none matched.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    for (auto* p : instance.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == idOrName)
                return p;

        if (p->getName (1000) == idOrName)
            return p;
    }

    return nullptr;
}

juce::AudioParameterFloat* floatParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    // Null both when nothing matches and when the match is not a float parameter.
    return dynamic_cast<juce::AudioParameterFloat*> (findParameter (instance, idOrName));
}

} // namespace lumidra::host
