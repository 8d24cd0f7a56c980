/*
 * Tests `InOutGain`, which listens to the plug-in's input and output gain parameters and copies
 * each one's plain value into the gain parameter of its own `qzfx::Gain` node. The fixture
 * registers the two parameters from `InOutGain::makeGainParameter` and one unrelated parameter on
 * a minimal processor, so they get indices 0, 1 and 2. It then points `InOutGain` at those
 * parameters and at two nodes. It counts notifications from the nodes' gain parameters to see when
 * a node was written. The tests cover the range and text of a gain parameter, routing to the right
 * node, ignoring unchanged or foreign notifications, and null node pointers.
 */
#include "framework/processor/InOutGain.h"

#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/ValueText.h"
#include "fx/nodes/Gain.h"

#include <gtest/gtest.h>

namespace
{
/** The two gain parameters and nodes as a plug-in wires them, with a count of the notifications
    each node's gain parameter receives. */
struct InOutGainWiring : ::testing::Test, juce::AudioProcessorParameter::Listener
{
    void SetUp() override
    {
        // Both gain parameters show their value through this function, as decibels with one
        // decimal.
        const auto text = [] (float gain, int length) { return qzfx::gainToOneDecimalDecibelText (gain, length); };

        // Registered with a processor so that each has the index a plug-in's list would give it.
        processorShell.addParameter (InOutGain::makeGainParameter ("input_gain", "Input Gain", text));
        processorShell.addParameter (InOutGain::makeGainParameter ("output_gain", "Output Gain", text));
        // Its range of 0 to 4 holds the gain values the tests use, so a notification routed by the
        // wrong index would show up as a node write.
        processorShell.addParameter (new juce::AudioParameterFloat (juce::ParameterID { "other", 1 }, "Other", 0.0f, 4.0f, 1.0f));

        // `InOutGain` is given both the parameters it reads and the nodes it writes; a test can
        // null the node pointers afterwards.
        inOutGain.inputGainParam = input();
        inOutGain.outputGainParam = output();
        inOutGain.inputGain = &inputNode;
        inOutGain.outputGain = &outputNode;

        input()->addListener (&inOutGain);
        output()->addListener (&inOutGain);
        // The fixture listens to the nodes itself, so every write to a node adds one to
        // `nodeNotifications`.
        inputNode.gainParameter->addListener (this);
        outputNode.gainParameter->addListener (this);
    }

    // Listeners are removed in the reverse order of `SetUp`, while all the members still exist.
    void TearDown() override
    {
        inputNode.gainParameter->removeListener (this);
        outputNode.gainParameter->removeListener (this);
        input()->removeListener (&inOutGain);
        output()->removeListener (&inOutGain);
    }

    void parameterValueChanged (int, float) override    { ++nodeNotifications; }
    void parameterGestureChanged (int, bool) override   {}

    // The indices follow the order of `addParameter` in `SetUp`; the casts rely on those three
    // being `AudioParameterFloat`.
    juce::AudioParameterFloat* input()    { return static_cast<juce::AudioParameterFloat*> (processorShell.getParameters()[0]); }
    juce::AudioParameterFloat* output()   { return static_cast<juce::AudioParameterFloat*> (processorShell.getParameters()[1]); }
    juce::AudioParameterFloat* other()    { return static_cast<juce::AudioParameterFloat*> (processorShell.getParameters()[2]); }

    // `setValueNotifyingHost` takes a normalised value, so the plain value is converted first.
    static void setPlain (juce::AudioParameterFloat* p, float value)   { p->setValueNotifyingHost (p->convertTo0to1 (value)); }

    // A minimal processor that implements only the pure virtuals, so it can own the parameters and
    // give them their indices.
    struct Shell : juce::AudioProcessor
    {
        const juce::String getName() const override                          { return "shell"; }
        void prepareToPlay (double, int) override                            {}
        void releaseResources() override                                     {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                         { return 0.0; }
        bool acceptsMidi() const override                                    { return false; }
        bool producesMidi() const override                                   { return false; }
        juce::AudioProcessorEditor* createEditor() override                  { return nullptr; }
        bool hasEditor() const override                                      { return false; }
        int getNumPrograms() override                                        { return 1; }
        int getCurrentProgram() override                                     { return 0; }
        void setCurrentProgram (int) override                                {}
        const juce::String getProgramName (int) override                     { return {}; }
        void changeProgramName (int, const juce::String&) override           {}
        void getStateInformation (juce::MemoryBlock&) override               {}
        void setStateInformation (const void*, int) override                 {}
    };

    Shell processorShell;
    qzfx::Gain inputNode, outputNode;
    InOutGain inOutGain;
    int nodeNotifications = 0;
};
} // namespace

TEST_F (InOutGainWiring, GainParameterRangePutsUnityAtMidTravel)
{
    juce::RangedAudioParameter* p = input();
    const auto& range = p->getNormalisableRange();

    EXPECT_EQ (p->paramID, "input_gain");
    EXPECT_EQ (p->getName (100), "Input Gain");
    EXPECT_EQ (p->getLabel(), "dB");
    EXPECT_FLOAT_EQ (range.start, 0.0f);
    // The range runs from 0 to 3.981072, which is 10^(12/20) or +12 dB. With skew 0.5017, gain 1
    // maps to (1/3.981072)^0.5017 ≈ 0.5, which puts unity at mid travel.
    EXPECT_FLOAT_EQ (range.end, 3.981072f);
    EXPECT_NEAR (range.skew, 0.5017167f, 1e-6f);
    EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), 1.0f);
    EXPECT_NEAR (p->convertFrom0to1 (0.5f), 1.0f, 1e-6f);

    // Shown through the function given, typed in decibels.
    EXPECT_EQ (p->getText (p->convertTo0to1 (1.0f), 100), "0.0");
    EXPECT_EQ (p->getText (p->convertTo0to1 (0.5f), 100), "-6.0");
    // Normalised 0 is gain 0, which is shown as "-inf".
    EXPECT_EQ (p->getText (0.0f, 100), "-inf");
    // +6 dB is 10^(6/20) ≈ 1.9953 as linear gain.
    EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText ("+6")), 1.9953f, 1e-3f);
    EXPECT_EQ (p->convertFrom0to1 (p->getValueForText ("-inf")), 0.0f);
}

TEST_F (InOutGainWiring, EachGainParameterDrivesItsOwnNode)
{
    // Setting the top of the range must change only the input node and give exactly one
    // notification.
    setPlain (input(), 3.981072f);
    EXPECT_NEAR (inputNode.gainParameter->get(), 3.981072f, 1e-5f);
    EXPECT_FLOAT_EQ (outputNode.gainParameter->get(), 1.0f);
    EXPECT_EQ (nodeNotifications, 1);

    setPlain (output(), 0.25f);
    EXPECT_NEAR (outputNode.gainParameter->get(), 0.25f, 1e-6f);
    EXPECT_NEAR (inputNode.gainParameter->get(), 3.981072f, 1e-5f);
    EXPECT_EQ (nodeNotifications, 2);

    // A gain of exactly 0 must reach the node unchanged.
    setPlain (output(), 0.0f);
    EXPECT_EQ (outputNode.gainParameter->get(), 0.0f);
}

TEST_F (InOutGainWiring, UnchangedValuesAndOtherParametersLeaveTheNodesAlone)
{
    setPlain (input(), 2.0f);
    ASSERT_EQ (nodeNotifications, 1);

    // The same value again, a notification for another parameter, and a value argument that
    // disagrees with the parameter (the parameter's own value counts) change nothing.
    inOutGain.parameterValueChanged (input()->getParameterIndex(), 0.0f);
    setPlain (other(), 3.0f);
    // A notification carrying the other parameter's index must not be routed to either node.
    inOutGain.parameterValueChanged (other()->getParameterIndex(), 1.0f);

    EXPECT_EQ (nodeNotifications, 1);
    EXPECT_NEAR (inputNode.gainParameter->get(), 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ (outputNode.gainParameter->get(), 1.0f);
}

TEST_F (InOutGainWiring, NothingHappensBeforeTheNodesExist)
{
    // With null node pointers, changes to the parameters must be ignored without writing anything.
    inOutGain.inputGain = nullptr;
    inOutGain.outputGain = nullptr;

    setPlain (input(), 2.0f);
    setPlain (output(), 2.0f);

    EXPECT_EQ (nodeNotifications, 0);
}
