#pragma once

// What a host does to an instance around its renders: automation, a state recalled into another
// instance, a second preparation, and renders right after loading set against renders after a
// wait. Message thread (the test's), which also runs the instances' blocks.

#include "HostHarness.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace lumidra::host
{

/** Sets a parameter by its name to a normalised value, as automation would, and lets the plug-in
    take it (LV2 carries changes with the next block): one block of silence, then the message
    loop for a moment. Fails the current test and returns false when there is no such parameter. */
bool setAsAutomation (juce::AudioPluginInstance& instance, const juce::String& name, float normalised);

/** A new instance (from makeInstance, after the source's state was saved) that recalled the
    source's state and has taken it (a block of silence, then the message loop); null when
    makeInstance gave none. */
std::unique_ptr<juce::AudioPluginInstance> restoredCopy (juce::AudioPluginInstance& source,
                                                         const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& makeInstance);

/** Releases and prepares each instance again, as a host does before it bounces: offline, so that
    renders compared afterwards do not depend on how busy the machine is (a test thread held off
    for a moment would count as a stalled host in real time). */
void prepareAgain (std::initializer_list<juce::AudioPluginInstance*> instances, double sampleRate, int blockSize);

struct HostSetting
{
    double sampleRate;
    int blockSize;
};

/** One setting's renders of the same signal: by an instance that waited after its preparation,
    and by a fresh instance that renders at once. */
struct StartUpRenders
{
    juce::AudioBuffer<float> afterWaiting, atOnce;
};

/** For each setting, the signal at that rate rendered offline by an instance that waited a
    second after its preparation (all wait together, so the wait is paid once) and by one made
    just before it renders. Returns nothing when an instance cannot be made (createInstance has
    failed the test then). */
std::vector<StartUpRenders> renderAfterWaitingAndAtOnce (const PluginUnderTest& plugin, const std::vector<HostSetting>& settings,
                                                         const std::function<juce::AudioBuffer<float> (double sampleRate)>& signal);

} // namespace lumidra::host
