// Instances of a bundle created, used and released on several threads at once, as a host that
// loads a project or scans plug-ins on a pool of threads does, through the plain VST3 interfaces.
// Every instance of a process shares JUCE's set-up, its message thread and the preset folder
// watcher; each round here may be the one that makes them or ends them while another thread's
// round is using them.

#include "HostHarness.h"
#include "Vst3PlainHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace lumidra::host;
using namespace Steinberg;
namespace vst3 = lumidra::host::vst3;

namespace
{
class Vst3ThreadedInstances : public ::testing::TestWithParam<PluginUnderTest> {};

constexpr int blockSize = 128;

/** Rounds per thread: LUMIDRA_THREADED_ROUNDS overrides it, for a longer hunt by hand. */
int roundsPerThread (int fallback)
{
    if (const char* text = std::getenv ("LUMIDRA_THREADED_ROUNDS"))
        if (const auto n = std::atoi (text); n > 0)
            return n;

    return fallback;
}

/** Stereo in, stereo out, a block at a time, on the calling thread. */
struct StereoBlock
{
    std::vector<float> in[2], out[2];
    float* inputs[2];
    float* outputs[2];
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    Vst::ProcessData data {};

    StereoBlock()
    {
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign (blockSize, 0.0f);
            out[c].assign (blockSize, 0.0f);
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }

        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.channelBuffers32 = outputs;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
    }

    /** A block of a decaying tone; false when the call fails or the output is not finite. */
    bool run (Vst::IAudioProcessor& processor, int blockIndex)
    {
        for (int i = 0; i < blockSize; ++i)
            in[0][(size_t) i] = in[1][(size_t) i] = 0.5f * std::sin (0.05f * (float) (blockIndex * blockSize + i));

        if (processor.process (data) != kResultOk)
            return false;

        for (const auto& channel : out)
            for (const auto sample : channel)
                if (! std::isfinite (sample))
                    return false;

        return true;
    }
};

/** One instance's life as a host drives it: created, set up, activated, a few blocks, its state
    saved and restored, then ended and released; now and then with its edit controller connected,
    which then holds the processor too and may be the last to let it go. False on any refusal. */
bool oneInstanceLife (const vst3::Module& module, const TUID componentId, const TUID controllerId, int round)
{
    auto created = module.create (componentId, Vst::IComponent_iid);
    auto component = vst3::query<Vst::IComponent> (created, Vst::IComponent_iid);
    auto processor = vst3::query<Vst::IAudioProcessor> (created, Vst::IAudioProcessor_iid);
    created = nullptr;

    if (component == nullptr || processor == nullptr || component->initialize (nullptr) != kResultOk)
        return false;

    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool ok = true;

    if (round % 4 == 1)
    {
        auto made = module.create (controllerId, Vst::IEditController_iid);
        controller = vst3::query<Vst::IEditController> (made, Vst::IEditController_iid);
        componentPoint = vst3::query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
        controllerPoint = vst3::query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

        ok = controller != nullptr && componentPoint != nullptr && controllerPoint != nullptr
             && controller->initialize (nullptr) == kResultOk
             && componentPoint->connect (controllerPoint) == kResultOk
             && controllerPoint->connect (componentPoint) == kResultOk;
    }

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    ok = ok && processor->setupProcessing (setup) == kResultOk
         && component->setActive (true) == kResultOk;

    processor->setProcessing (true);
    StereoBlock block;

    for (int b = 0; ok && b < 4; ++b)
        ok = block.run (*processor, b);

    processor->setProcessing (false);
    component->setActive (false);

    if (ok && round % 2 == 0)
    {
        const auto state = vst3::stateOf (*component);
        ok = state.getSize() > 0 && vst3::restore (*component, state) == kResultOk;
    }

    if (controller != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    component->terminate();

    // In turn the component or the controller lets the processor go last.
    if (round % 8 == 1)
    {
        componentPoint = nullptr;
        processor = nullptr;
        component = nullptr;
    }

    if (controller != nullptr)
        controller->terminate();

    return ok;
}

/** Preset files in every user preset folder under the test's configuration folder (the first
    instance makes its plug-in's), so that each new preset folder watcher's first pass, which an
    instance's construction runs, reads a hundred files. Removed again when this ends. */
class ManyUserPresets
{
public:
    explicit ManyUserPresets (int count)
    {
        const auto config = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

        for (const auto& folder : config.findChildFiles (juce::File::findDirectories, true, "User Presets"))
            for (int i = 0; i < count; ++i)
                if (const auto file = folder.getChildFile ("Threaded " + juce::String (i) + ".Tarmelpr");
                    file.replaceWithText ("<Tarmel pluginName=\"Threaded\" pluginVersion=\"1\"/>\r\n"))
                    files.add (file);
    }

    ~ManyUserPresets()
    {
        for (const auto& file : files)
            file.deleteFile();
    }

    int size() const noexcept   { return files.size(); }

private:
    juce::Array<juce::File> files;
};
} // namespace

TEST_P (Vst3ThreadedInstances, InstancesCreatedUsedAndReleasedOnEightThreadsAtOnce)
{
    // Every instance is gone between most rounds of a thread, so the shared set-up of the
    // bundle is made and ended again and again while other threads make and end theirs.
    vst3::Module module (juce::File (GetParam().location));
    ASSERT_NE (module.factory(), nullptr) << module.error();

    TUID componentId {}, controllerId {};
    ASSERT_TRUE (module.findClass (kVstAudioEffectClass, componentId));
    ASSERT_TRUE (module.findClass (kVstComponentControllerClass, controllerId));

    ASSERT_TRUE (oneInstanceLife (module, componentId, controllerId, 0));
    const ManyUserPresets presets (100);
    ASSERT_GT (presets.size(), 0);

    constexpr int threadCount = 8;
    const auto rounds = roundsPerThread (6);
    std::atomic<int> started { 0 }, completed { 0 }, failed { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back ([&, t]
        {
            ++started;

            while (started.load() < threadCount)
                std::this_thread::yield();

            for (int round = 0; round < rounds; ++round)
            {
                if (! oneInstanceLife (module, componentId, controllerId, round + t))
                    ++failed;

                ++completed;
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (completed.load(), threadCount * rounds);
    EXPECT_EQ (failed.load(), 0);

    // The bundle still makes working instances once every thread has finished.
    EXPECT_TRUE (oneInstanceLife (module, componentId, controllerId, 0));
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3ThreadedInstances, ::testing::ValuesIn (pluginsInFormat ("VST3")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3ThreadedInstances);
