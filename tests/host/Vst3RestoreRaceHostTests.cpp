// A VST3 host restores a state on its UI thread (setState) while its audio thread may already
// call process(): activated and processing, an instance that has not run a block yet gets a
// state (one value changed) at the moment its first blocks start, at every offset across the
// restore. Both states are fully wet, so a fresh instance in either plays silence over its first
// milliseconds (the reverb's pre-delay, the delay's delay time): a sample that is not zero there
// came through the dry path.

#include "HostHarness.h"
#include "Vst3PlainHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace lumidra::host;

namespace
{
using namespace Steinberg;
namespace vst3 = lumidra::host::vst3;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
/** 16 ms: silence from a fully wet instance of either plug-in, in both states. */
constexpr int blocksChecked = 3;
constexpr int rounds = 600;
/** Re-activated between rounds (a fraction of a millisecond), made afresh every this many. */
constexpr int roundsPerInstance = 150;

/** A component as a host runs it: initialised, set up for 32-bit real-time blocks of blockSize
    stereo samples, its main buses on; activated and processing when asked; all undone in the
    reverse order when it goes. */
class Component
{
public:
    Component (const vst3::Module& module, const TUID classId)
        : object (module.create (classId, Vst::IComponent_iid)),
          component (vst3::query<Vst::IComponent> (object, Vst::IComponent_iid)),
          processor (vst3::query<Vst::IAudioProcessor> (object, Vst::IAudioProcessor_iid))
    {
        if (component == nullptr || processor == nullptr || component->initialize (nullptr) != kResultOk)
            return;

        initialised = true;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        processor->setupProcessing (setup);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    }

    ~Component()
    {
        if (processing)
            processor->setProcessing (false);

        if (active)
            component->setActive (false);

        if (initialised)
            component->terminate();
    }

    bool isValid() const noexcept   { return initialised; }

    void start()
    {
        active = component->setActive (true) == kResultOk;
        processing = processor->setProcessing (true) == kResultTrue;
    }

    /** Processing stopped, deactivated, then started again as a host re-activates: prepared
        anew, no block run since. */
    void restart()
    {
        processor->setProcessing (false);
        component->setActive (false);
        start();
    }

    IPtr<FUnknown> object;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;

    Component (const Component&) = delete;
    Component& operator= (const Component&) = delete;

private:
    bool initialised = false, active = false, processing = false;
};

/** Blocks through process() as a host's audio thread hands them over: the same stereo noise in
    each, the outputs kept one after the other. */
class Blocks
{
public:
    Blocks() : input (whiteNoise (blockSize, 7, 0.5f)), output (2, blocksChecked * blockSize) {}

    void run (Vst::IAudioProcessor& processor)
    {
        output.clear();

        for (int b = 0; b < blocksChecked; ++b)
        {
            float* ins[2] = { input.getWritePointer (0), input.getWritePointer (1) };
            float* outs[2] = { output.getWritePointer (0, b * blockSize), output.getWritePointer (1, b * blockSize) };
            Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = 2;
            inBus.channelBuffers32 = ins;
            outBus.numChannels = 2;
            outBus.channelBuffers32 = outs;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            processor.process (data);
        }
    }

    /** The first sample that is not zero, or -1. */
    int firstSoundingSample() const
    {
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (output.getSample (0, i) != 0.0f || output.getSample (1, i) != 0.0f)
                return i;

        return -1;
    }

    float peak() const   { return juce::jmax (output.getMagnitude (0, 0, output.getNumSamples()), output.getMagnitude (1, 0, output.getNumSamples())); }

private:
    juce::AudioBuffer<float> input, output;
};

/** The host's audio thread, one for all rounds: for each round it waits until the round's offset
    from the start of the restore has passed (spun: a sleep is far coarser than a restore) and
    then runs the instance's first blocks. */
class AudioThread
{
public:
    AudioThread() : thread ([this] { run(); }) {}

    ~AudioThread()
    {
        quit = true;
        thread.join();
    }

    /** Asks for the blocks, due `offset` after `start`; returns at once. */
    void begin (Vst::IAudioProcessor& processorToUse, Clock::time_point start, Clock::duration offset)
    {
        processor = &processorToUse;
        due = start + offset;
        requested.fetch_add (1, std::memory_order_release);
    }

    /** Waits until the blocks asked for have run; they are in blocks() then. */
    void finish() const
    {
        while (done.load (std::memory_order_acquire) != requested.load())
            std::this_thread::yield();
    }

    const Blocks& blocks() const noexcept   { return output; }

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

private:
    void run()
    {
        for (int served = 0; ! quit.load();)
        {
            if (requested.load (std::memory_order_acquire) == served)
            {
                std::this_thread::yield();
                continue;
            }

            while (Clock::now() < due)
            {
            }

            output.run (*processor);
            done.store (++served, std::memory_order_release);
        }
    }

    Vst::IAudioProcessor* processor = nullptr;
    Clock::time_point due;
    Blocks output;
    std::atomic<int> requested { 0 }, done { 0 };
    std::atomic<bool> quit { false };
    std::thread thread;
};

class Vst3RestoreRace : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    void SetUp() override
    {
        module = std::make_unique<vst3::Module> (juce::File (GetParam().location));
        ASSERT_NE (module->factory(), nullptr) << module->error();
        ASSERT_TRUE (module->findClass (kVstAudioEffectClass, componentId));
        ASSERT_TRUE (module->findClass (kVstComponentControllerClass, controllerId));
    }

    /** A component state with the values (normalised, by parameter title) set through the edit
        controller, as a host's generic editor sets them; empty when a title is not found. */
    juce::MemoryBlock stateWith (const std::vector<std::pair<juce::String, double>>& values) const
    {
        Component component (*module, componentId);
        const auto controllerObject = module->create (controllerId, Vst::IEditController_iid);
        const auto controller = vst3::query<Vst::IEditController> (controllerObject, Vst::IEditController_iid);
        const auto componentPoint = vst3::query<Vst::IConnectionPoint> (component.object, Vst::IConnectionPoint_iid);
        const auto controllerPoint = vst3::query<Vst::IConnectionPoint> (controllerObject, Vst::IConnectionPoint_iid);

        if (! component.isValid() || controller == nullptr || componentPoint == nullptr || controllerPoint == nullptr
            || controller->initialize (nullptr) != kResultOk)
            return {};

        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        int found = 0;

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) != kResultOk)
                continue;

            const auto title = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));

            for (const auto& [name, value] : values)
            {
                if (title == name)
                {
                    controller->setParamNormalized (info.id, value);
                    ++found;
                }
            }
        }

        auto state = found == (int) values.size() ? vst3::stateOf (*component.component) : juce::MemoryBlock();
        controllerPoint->disconnect (componentPoint);
        componentPoint->disconnect (controllerPoint);
        controller->terminate();
        return state;
    }

    /** The two states of a round: fully wet, then one value changed. */
    std::pair<juce::MemoryBlock, juce::MemoryBlock> statesToRestore() const
    {
        const auto changed = GetParam().location.contains ("Delay") ? "Delay Feedback" : "Reverb Decay Time";
        return { stateWith ({ { "Global Mix", 1.0 }, { changed, 0.3 } }),
                 stateWith ({ { "Global Mix", 1.0 }, { changed, 0.6 } }) };
    }

    std::unique_ptr<vst3::Module> module;
    TUID componentId {}, controllerId {};
};
} // namespace

TEST_P (Vst3RestoreRace, FirstBlocksMeetingARestorePlayOnlyTheWetPath)
{
    const auto states = statesToRestore();
    ASSERT_FALSE (states.first.isEmpty());
    ASSERT_FALSE (states.second.isEmpty());
    ASSERT_NE (states.first, states.second);

    // Without a race, restored before the first block of a fresh and of a re-activated instance,
    // each state is silent over the first blocks: what every round below is held to. The
    // restores here also tell how long one takes, so that the rounds start their first block
    // anywhere in it.
    auto restoreTime = Clock::duration::zero();
    {
        Component instance (*module, componentId);
        ASSERT_TRUE (instance.isValid());
        instance.start();

        for (int i = 0; i < 6; ++i)
        {
            const auto& state = i % 2 == 0 ? states.first : states.second;
            const auto start = Clock::now();
            ASSERT_EQ (vst3::restore (*instance.component, state), kResultTrue);
            restoreTime = std::max (restoreTime, Clock::now() - start);

            Blocks blocks;
            blocks.run (*instance.processor);
            ASSERT_EQ (blocks.firstSoundingSample(), -1) << "restore " << i << ": a fully wet instance is silent over its first blocks";
            instance.restart();
        }
    }

    const auto spread = std::max<Clock::duration> (restoreTime, std::chrono::microseconds (200));
    juce::Random random (42);
    AudioThread audio;
    std::unique_ptr<Component> instance;
    bool holdsSecond = false;
    int sounding = 0, firstSample = -1;
    float loudest = 0.0f;

    for (int round = 0; round < rounds; ++round)
    {
        if (round % roundsPerInstance == 0)
        {
            instance.reset();
            instance = std::make_unique<Component> (*module, componentId);
            ASSERT_TRUE (instance->isValid());
            ASSERT_EQ (vst3::restore (*instance->component, states.first), kResultTrue);
            holdsSecond = false;
            instance->start();
        }
        else
        {
            instance->restart();
        }

        // Every round changes the value: from one state to the other.
        const auto& next = holdsSecond ? states.first : states.second;
        const auto start = Clock::now();
        audio.begin (*instance->processor, start, std::chrono::duration_cast<Clock::duration> (spread * random.nextDouble()));
        const auto restored = vst3::restore (*instance->component, next);
        audio.finish();
        ASSERT_EQ (restored, kResultTrue);
        holdsSecond = ! holdsSecond;

        if (const auto at = audio.blocks().firstSoundingSample(); at >= 0)
        {
            ++sounding;
            firstSample = firstSample < 0 ? at : std::min (firstSample, at);
            loudest = std::max (loudest, audio.blocks().peak());
        }
    }

    // The restore holds whichever way the race went.
    EXPECT_EQ (vst3::stateOf (*instance->component), holdsSecond ? states.second : states.first);

    EXPECT_EQ (sounding, 0) << sounding << " of " << rounds << " rounds sounded in their first "
                            << blocksChecked * blockSize << " samples (from sample " << firstSample
                            << ", peak " << loudest << "); first blocks started up to "
                            << std::chrono::duration_cast<std::chrono::microseconds> (spread).count()
                            << " us into the restore";
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3RestoreRace, ::testing::ValuesIn (pluginsInFormat ("VST3")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3RestoreRace);
