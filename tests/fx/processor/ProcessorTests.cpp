/*
 * Checks the qzfx::Processor base through a minimal subclass. It covers the defaults for name, id,
 * group, parent, buses and MIDI, the bus layouts accepted, and channel pair names. It also covers
 * group and source set spreading through nested graphs, the parameter mapper slot list,
 * per-parameter enabled flags, and control input and output bookkeeping. RecordingListener records
 * every Listener callback so the tests can tell which changes notify and which stay silent. Each
 * test that adds a listener removes it before returning.
 */
#include "support/TestSupport.h"

#include "fx/graph/Graph.h"
#include "fx/nodes/Gain.h"
#include "fx/processor/ParamMapperSourceSet.h"
#include "fx/processor/Processor.h"

#include <gtest/gtest.h>

namespace
{
/** The base with just enough filled in to exist, and optional parameter control inputs. */
class PlainProcessor : public qzfx::Processor
{
public:
    // ins and outs are the bus counts passed to the base. Depth at index 0 and rate at index 1
    // give the control-input tests real parameters to name and address.
    PlainProcessor (int ins = 1, int outs = 1, bool parameterInputs = false)
        : qzfx::Processor (ins, outs), parameterControlInputs (parameterInputs)
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("depth", 1), "Depth", 0.0f, 1.0f, 0.5f));
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("rate", 1), "Rate", 0.0f, 1.0f, 0.5f));
    }

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using qzfx::Processor::processBlock;
    // Set through the third constructor argument; it decides whether the tests see acceptsMidi as
    // true and parameter control inputs as valid.
    bool hasParameterControlInputs() override { return parameterControlInputs; }

    // The size of the base's mapper list, empty slots included.
    int numMapperSlots() const { return parameterMappers.size(); }

    bool parameterControlInputs;
};

struct RecordingListener : qzfx::Processor::Listener
{
    void parameterMappersChanged() override                                  { ++mappersChanged; }
    void parameterEnabledChanged (juce::AudioProcessorParameter* p) override { enabledChanged.add (p); }
    void controlSourceChanged (juce::AudioProcessorParameter* p) override    { sourceChanged.add (p); }

    int mappersChanged = 0;
    juce::Array<juce::AudioProcessorParameter*> enabledChanged, sourceChanged;
};

// Builds a BusesLayout with one bus per channel set, in the given order.
juce::AudioProcessor::BusesLayout layout (std::initializer_list<juce::AudioChannelSet> ins,
                                          std::initializer_list<juce::AudioChannelSet> outs)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& s : ins)  l.inputBuses.add (s);
    for (auto& s : outs) l.outputBuses.add (s);
    return l;
}
} // namespace

TEST (Processor, FreshProcessorHasItsDefaultNameIdBusesAndNoEditorState)
{
    PlainProcessor p;
    EXPECT_EQ (p.getName(), "QZFX processor");
    // The id a freshly constructed processor carries before anything assigns one.
    EXPECT_EQ (p.nodeId, 0xDEADBEEFu);
    EXPECT_TRUE (p.getGroup().isEmpty());
    EXPECT_EQ (p.getParentProcessor(), nullptr);
    EXPECT_EQ (p.getSourceSet(), nullptr);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input 0");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output 0");
    // One bus each way gives two channels per direction.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    p.setName ("inputGain");
    EXPECT_EQ (p.getName(), "inputGain");
}

TEST (Processor, SideChainProcessorHasTwoStereoInputs)
{
    PlainProcessor p (2, 1);
    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Input 1");
    // Two input buses give four input channels.
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);
}

TEST (Processor, ChannelPairNames)
{
    PlainProcessor single (1, 1), sideChain (2, 1);

    // Pair 0 is unnamed on a single-input processor but named on a side-chain processor, pair 2 is
    // named on both, and output pair 0 is unnamed on both.
    EXPECT_EQ (single.getInputChannelPairName (0), "");
    EXPECT_EQ (single.getInputChannelPairName (2), "Input channels 2/3");
    EXPECT_EQ (single.getOutputChannelPairName (0), "");
    EXPECT_EQ (sideChain.getInputChannelPairName (0), "Input channels 0/1");
    EXPECT_EQ (sideChain.getInputChannelPairName (2), "Input channels 2/3");
    EXPECT_EQ (sideChain.getOutputChannelPairName (0), "");
}

TEST (Processor, AcceptsOnlyItsOwnNumberOfStereoBuses)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    PlainProcessor p (1, 1), sideChain (2, 1);

    // Only the processor's own count of stereo buses on each side passes; a mono bus, an extra bus
    // or a missing bus fails.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({ stereo }, { stereo })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ mono }, { stereo })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ stereo }, { mono })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({ stereo, stereo }, { stereo })));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({}, { stereo })));

    EXPECT_TRUE (sideChain.checkBusesLayoutSupported (layout ({ stereo, stereo }, { stereo })));
    EXPECT_FALSE (sideChain.checkBusesLayoutSupported (layout ({ stereo }, { stereo })));
}

TEST (Processor, GroupAndSourceSetReachEveryNestedProcessor)
{
    // Two levels of nesting: deep sits in inner, which sits in outer beside shallow.
    qzfx::Graph outer;
    auto* inner = new qzfx::Graph();
    auto* deep = new qzfx::Gain();
    auto* shallow = new qzfx::Gain();
    inner->addProcessor (deep);
    outer.addProcessor (inner);
    outer.addProcessor (shallow);

    // Setting the group on the outer graph reaches every processor beneath it.
    outer.setGroup ("Reverb");
    for (auto* p : std::initializer_list<qzfx::Processor*> { &outer, inner, deep, shallow })
        EXPECT_EQ (p->getGroup(), "Reverb");

    qzfx::ParamMapperSourceSet sources;
    // With the recursive flag set, every nested processor gets the source set and a null parent.
    outer.setParentProcessor (nullptr, true, &sources);
    for (auto* p : std::initializer_list<qzfx::Processor*> { &outer, inner, deep, shallow })
    {
        EXPECT_EQ (p->getSourceSet(), &sources);
        EXPECT_EQ (p->getParentProcessor(), nullptr);
    }

    // Not recursive: only the graph itself.
    outer.setParentProcessor (nullptr, false, nullptr);
    EXPECT_EQ (outer.getSourceSet(), nullptr);
    // deep keeps the set it got from the earlier recursive call.
    EXPECT_EQ (deep->getSourceSet(), &sources);
}

TEST (Processor, RemovingAMapperPastTheEndAppendsAnEmptySlotAndNotifies)
{
    PlainProcessor p;
    RecordingListener listener;
    p.addListener (&listener);

    // Index 1 on an empty list grows it to a single empty slot, and listeners still hear of it.
    p.removeParameterMapper (1);
    EXPECT_EQ (p.numMapperSlots(), 1);
    EXPECT_EQ (p.getParameterMapper (0), nullptr);
    EXPECT_EQ (listener.mappersChanged, 1);

    // Removing an existing mapper leaves its slot in place and empty, so the count stays at 1
    // while the listener is told again.
    p.removeParameterMapper (0);
    EXPECT_EQ (p.numMapperSlots(), 1);
    EXPECT_EQ (listener.mappersChanged, 2);

    // A negative index leaves the slot count unchanged.
    p.removeParameterMapper (-1);
    EXPECT_EQ (p.numMapperSlots(), 1);

    p.removeListener (&listener);
}

TEST (Processor, ParameterEnabledStateNotifiesOnlyOnChange)
{
    PlainProcessor p;
    RecordingListener listener;
    p.addListener (&listener);

    EXPECT_TRUE (p.isParameterEnabled (1));
    EXPECT_TRUE (p.isParameterEnabled (50));   // never set: enabled

    p.setParameterEnabled (1, true);           // already enabled
    EXPECT_TRUE (listener.enabledChanged.isEmpty());

    // Two identical disables notify once, with the parameter object at index 1.
    p.setParameterEnabled (1, false);
    p.setParameterEnabled (1, false);
    ASSERT_EQ (listener.enabledChanged.size(), 1);
    EXPECT_EQ (listener.enabledChanged[0], p.getParameters()[1]);
    EXPECT_FALSE (p.isParameterEnabled (1));
    // The flag is per parameter: index 0 stays enabled.
    EXPECT_TRUE (p.isParameterEnabled (0));

    p.removeListener (&listener);
}

TEST (Processor, ControlBusBookkeeping)
{
    PlainProcessor plain;
    // Inputs from 256 up stand for parameters. 256 is parameter 0, named Depth, and 258 is past
    // the two parameters and named ERROR. Below 256 the name is generic.
    EXPECT_EQ (plain.getControlInputName (256), "Depth");
    EXPECT_EQ (plain.getControlInputName (256 + 2), "ERROR");
    EXPECT_EQ (plain.getControlInputName (3), "Control input 3");
    EXPECT_EQ (plain.getControlOutputName (0), "Control output 0");
    // Without parameter control inputs even 256 is invalid, and 0 is invalid on this processor.
    EXPECT_FALSE (plain.isValidControlInput (256));   // no parameter control inputs
    EXPECT_FALSE (plain.isValidControlInput (0));
    // A source that was never set reads as 0.
    EXPECT_EQ (plain.getControlInputSource (4), 0);

    PlainProcessor p (1, 1, true);
    RecordingListener listener;
    p.addListener (&listener);
    // With parameter inputs, 257 (rate) is valid while 258 is past the last parameter.
    EXPECT_TRUE (p.isValidControlInput (257));
    EXPECT_FALSE (p.isValidControlInput (258));
    EXPECT_TRUE (p.acceptsMidi());

    // Setting the source of 257 notifies with the parameter at index 1.
    p.setControlInputSource (257, 5);
    EXPECT_EQ (p.getControlInputSource (257), 5);
    ASSERT_EQ (listener.sourceChanged.size(), 1);
    EXPECT_EQ (listener.sourceChanged[0], p.getParameters()[1]);

    p.setControlInputSource (300, 6);                 // no such parameter: stored, nobody told
    EXPECT_EQ (p.getControlInputSource (300), 6);
    EXPECT_EQ (listener.sourceChanged.size(), 1);

    // Output bus numbers are stored per control output and read back unchanged.
    p.setControlOutputBus (0, 9);
    EXPECT_EQ (p.getControlOutputBus (0), 9);
    p.removeListener (&listener);
}
