/*
 * Drives plug-in instances as a host would around their renders. Each change of a parameter or of
 * state is followed by one 512-sample block of zero-amplitude noise and a pump of the message
 * loop, so the instance has taken it before the test renders. renderAfterWaitingAndAtOnce first
 * creates one waiting instance per setting and pumps messages once for all of them. It then
 * renders each setting twice: once by its waited instance, once by a fresh instance.
 */
#include "HostSteps.h"

#include <gtest/gtest.h>

namespace lumidra::host
{

bool setAsAutomation (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
{
    auto* p = findParameter (instance, name);
    // EXPECT_NE records the failure but does not stop the function, so the null check below is
    // still needed.
    EXPECT_NE (p, nullptr) << name;
    if (p == nullptr)
        return false;

    p->setValueNotifyingHost (normalised);
    process (instance, whiteNoise (512, 99, 0.0f), { 512 });
    pumpMessages (30);
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> restoredCopy (juce::AudioPluginInstance& source,
                                                         const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& makeInstance)
{
    juce::MemoryBlock state;
    source.getStateInformation (state);

    auto copy = makeInstance();
    if (copy == nullptr)
        return nullptr;

    copy->setStateInformation (state.getData(), (int) state.getSize());
    process (*copy, whiteNoise (512, 99, 0.0f), { 512 });
    pumpMessages (100);
    return copy;
}

void prepareAgain (std::initializer_list<juce::AudioPluginInstance*> instances, double sampleRate, int blockSize)
{
    for (auto* instance : instances)
    {
        instance->releaseResources();
        instance->setNonRealtime (true);
        instance->prepareToPlay (sampleRate, blockSize);
    }
}

std::vector<StartUpRenders> renderAfterWaitingAndAtOnce (const PluginUnderTest& plugin, const std::vector<HostSetting>& settings,
                                                         const std::function<juce::AudioBuffer<float> (double)>& signal)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> waited;
    for (const auto& s : settings)
    {
        waited.push_back (createInstance (plugin, s.sampleRate, s.blockSize, 0, true));
        if (waited.back() == nullptr)
            return {};
    }
    pumpMessages (1000);

    std::vector<StartUpRenders> renders;
    for (size_t k = 0; k < settings.size(); ++k)
    {
        const auto& s = settings[k];
        const auto input = signal (s.sampleRate);
        auto afterWaiting = process (*waited[k], input, { s.blockSize });
        // The waited instance is destroyed before its fresh counterpart is made, so live instances
        // drop by one per setting.
        waited[k].reset();

        auto fresh = createInstance (plugin, s.sampleRate, s.blockSize, 0, true);
        // A failure part way through throws away the renders made so far. The caller then gets an
        // empty vector, which fails its size check.
        if (fresh == nullptr)
            return {};
        // Both renders use the same input buffer, so any difference comes only from how each
        // instance started.
        renders.push_back ({ std::move (afterWaiting), process (*fresh, input, { s.blockSize }) });
    }

    return renders;
}

} // namespace lumidra::host
