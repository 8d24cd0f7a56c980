#pragma once

#include "delay/processor/DelayModule.h"
#include "framework/processor/CorvaneProcessorBase.h"

/** The processor of Lumidra Delay: the delay module, its parameters and network, and the tail of
    its echoes. Everything it shares with the reverb's processor is in CorvaneProcessorBase. The
    tempo-synchronised nodes read the host tempo from the position the base hands every node each
    block; this class keeps none.

    The embedded resources (framework/embedded/EmbeddedResources.h) must be installed before construction:
    the mode list is read from "xml.dat" by the constructor. */
class CorvanePluginProcessor : public CorvaneProcessorBase
{
public:
    static constexpr const char* pluginType = "Delay";
    static constexpr const char* productName = "Lumidra Delay";

    CorvanePluginProcessor();
    ~CorvanePluginProcessor() override;

    /** How long the echoes ring on after the input stops, at the current delay time and
        feedback: until they end in exact silence, at most 60 s. Any thread. */
    double getTailLengthSeconds() const override;
    /** The delay's own editor inside the scaling wrapper, set up. Message thread. Defined beside
        the editor, in delay/editor/CreateEditor.cpp. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Waits for the block in progress on another thread, nothing else: every parameter change
        lands between blocks. Any thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    DelayModule delayModule;

protected:
    void addModuleParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    qzfx::Graph* buildModuleGraph() override;
    void moduleParameterValueChanged (int parameterIndex) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginProcessor)
};
