// Reading algorithm documents: tree layout, attribute and field rules, malformed input.

#include "AlgorithmicReverbTestSupport.h"

#include <functional>

using namespace algotest;
using Node = AlgorithmicReverb::Node;

namespace
{
// The reverb is held in a function-local static so the returned reference outlives the call. Each
// call replaces the previous reverb, so a root from an earlier call must not be used after the
// next call.
const Node& rootOf (const juce::String& nodes)
{
    static std::unique_ptr<AlgorithmicReverb> reverb;
    reverb = makeReverb (nodes);
    return reverb->getNode (0);
}
} // namespace

TEST (AlgorithmicReverbDocument, TreeIsStoredDepthFirstWithLinks)
{
    // Root (A (B), C): field elements mixed with child nodes, tags in any case.
    auto reverb = makeReverb (R"(
        <Node type="Group">
          <Node type="Group">
            <Field name="inputGain" value="0.5"/>
            <node type="Filter"/>
          </Node>
          <Field name="outputGain" value="0.25"/>
          <NODE delayChannel="Left"/>
        </Node>)");

    // Field elements make no nodes: only Root, A, B and C count.
    ASSERT_EQ (reverb->getNumNodes(), 4);
    const auto& root = reverb->getNode (0);
    const auto& a = reverb->getNode (1);
    const auto& b = reverb->getNode (2);
    const auto& c = reverb->getNode (3);

    // Nodes are numbered depth first in document order: root 0, A 1, B 2 inside A, C 3. parent,
    // firstChild and nextSibling are such indexes, with -1 for none.
    EXPECT_EQ (root.parent, -1);
    EXPECT_EQ (root.firstChild, 1);
    EXPECT_EQ (root.nextSibling, -1);
    EXPECT_EQ (a.parent, 0);
    EXPECT_EQ (a.firstChild, 2);
    EXPECT_EQ (a.nextSibling, 3);
    EXPECT_EQ (b.parent, 1);
    EXPECT_EQ (b.firstChild, -1);
    EXPECT_EQ (b.nextSibling, -1);
    EXPECT_EQ (c.parent, 0);
    EXPECT_EQ (c.nextSibling, -1);

    EXPECT_EQ (root.type, AlgorithmicReverb::Group);
    // The field after A in the root's children still applies to the root itself.
    EXPECT_FLOAT_EQ (root.outputGain, 0.25f);
    EXPECT_FLOAT_EQ (a.inputGain, 0.5f);
    EXPECT_EQ (b.type, AlgorithmicReverb::Filter);
    // An untyped node is a Delay, and C's delayChannel is read because C is a Delay.
    EXPECT_EQ (c.type, AlgorithmicReverb::Delay);
    EXPECT_EQ (c.delayChannel, AlgorithmicReverb::Left);

    // Only a Filter node gets a filter, only a Delay node a ring.
    EXPECT_NE (reverb->getNodeState (2).filter, nullptr);
    EXPECT_EQ (reverb->getNodeState (3).filter, nullptr);
    // Only C, the Delay, has a buffer length above zero.
    EXPECT_GT (reverb->getNodeState (3).bufferLength, 0);
    EXPECT_EQ (reverb->getNodeState (2).bufferLength, 0);
}

TEST (AlgorithmicReverbDocument, AttributeRules)
{
    // Each case pairs a one-node document with a predicate on the root that rootOf builds from it.
    struct Case
    {
        const char* node;
        std::function<bool (const Node&)> holds;
    };

    // As the cases show, type accepts a number or an exactly cased name. " 2", "group", an empty
    // value or a "Type" attribute leave the Delay default, and 7 is stored as given. enable counts
    // as on for "-2" and "1abc" but off for "true" or empty. Unknown names keep defaults: Bogus
    // gives DampingLPF and a lower-case shelf gives 1. routing stops at the largest int.
    const Case cases[] = {
        { R"(<Node type="2"/>)",                        [] (const Node& n) { return n.type == AlgorithmicReverb::Filter; } },
        { R"(<Node type=" 2"/>)",                       [] (const Node& n) { return n.type == AlgorithmicReverb::Delay; } },
        { R"(<Node type="Group"/>)",                    [] (const Node& n) { return n.type == AlgorithmicReverb::Group; } },
        { R"(<Node type="group"/>)",                    [] (const Node& n) { return n.type == AlgorithmicReverb::Delay; } },
        { R"(<Node Type="Group"/>)",                    [] (const Node& n) { return n.type == AlgorithmicReverb::Delay; } },
        { R"(<Node type="7"/>)",                        [] (const Node& n) { return n.type == 7; } },
        { R"(<Node type=""/>)",                         [] (const Node& n) { return n.type == AlgorithmicReverb::Delay; } },
        { R"(<Node enable="true"/>)",                   [] (const Node& n) { return ! n.enable; } },
        { R"(<Node enable=""/>)",                       [] (const Node& n) { return ! n.enable; } },
        { R"(<Node enable="-2"/>)",                     [] (const Node& n) { return n.enable; } },
        { R"(<Node enable="1abc"/>)",                   [] (const Node& n) { return n.enable; } },
        { R"(<Node outputPostLPF="1" feedforwardPostFeedback="0"/>)",
                                                        [] (const Node& n) { return n.outputPostLPF && ! n.feedforwardPostFeedback; } },
        { R"(<Node filterType="DampingHPF"/>)",         [] (const Node& n) { return n.filterType == AlgorithmicReverb::DampingHPF; } },
        { R"(<Node filterType="Bogus"/>)",              [] (const Node& n) { return n.filterType == AlgorithmicReverb::DampingLPF; } },
        { R"(<Node delayChannel="Right" lfoShape="RandomLinear" delayLengthRoundToSample="0"/>)",
                                                        [] (const Node& n) { return n.delayChannel == AlgorithmicReverb::Right
                                                                                 && n.lfoShape == AlgorithmicReverb::RandomLinear
                                                                                 && ! n.delayLengthRoundToSample; } },
        // Attributes of another type are not read.
        { R"(<Node type="Group" delayChannel="Left" routing="Series"/>)",
                                                        [] (const Node& n) { return n.delayChannel == AlgorithmicReverb::Mid
                                                                                 && n.routing == AlgorithmicReverb::Series; } },
        { R"(<Node routing="Series" filterNodeType="Peak"/>)",
                                                        [] (const Node& n) { return n.routing == AlgorithmicReverb::Parallel
                                                                                 && n.filterNodeType == 1; } },
        { R"(<Node type="Filter" filterNodeType="High Shelf" delayChannel="Left"/>)",
                                                        [] (const Node& n) { return n.filterNodeType == 6 && n.delayChannel == AlgorithmicReverb::Mid; } },
        { R"(<Node type="Filter" filterNodeType="high shelf"/>)",
                                                        [] (const Node& n) { return n.filterNodeType == 1; } },
        { R"(<Node type="Group" routing="99999999999999999999"/>)",
                                                        [] (const Node& n) { return n.routing == std::numeric_limits<int>::max(); } },
    };

    // Every document builds a fresh reverb through rootOf, and the failing document is printed
    // with the failure.
    for (const auto& c : cases)
        EXPECT_TRUE (c.holds (rootOf (c.node))) << c.node;
}

TEST (AlgorithmicReverbDocument, FieldElementRules)
{
    struct Case
    {
        const char* node;
        std::function<bool (const Node&)> holds;
    };

    // As the cases show, any element tag with a name attribute works, and the name must match case
    // exactly. The value converts from its leading number, so "2.5xyz" gives 2.5 and "abc" gives
    // 0. A missing value keeps the default 1. nan, -inf and 1e60, which is beyond float range, are
    // refused. The first element of a name wins. 1e-40 is below the smallest normal float, so it
    // gives no feedback.
    const Case cases[] = {
        { R"(<Node><P name="inputGain" value="0.25"/></Node>)",        [] (const Node& n) { return n.inputGain == 0.25f; } },
        { R"(<Node><P name="inputGain" value="2.5xyz"/></Node>)",      [] (const Node& n) { return n.inputGain == 2.5f; } },
        { R"(<Node><P name="inputGain" value="abc"/></Node>)",         [] (const Node& n) { return n.inputGain == 0.0f; } },
        { R"(<Node><P name="inputGain"/></Node>)",                     [] (const Node& n) { return n.inputGain == 1.0f; } },
        { R"(<Node><P name="InputGain" value="3"/></Node>)",           [] (const Node& n) { return n.inputGain == 1.0f; } },
        // Values that are not finite are refused; the field keeps its value.
        { R"(<Node><P name="inputGain" value="nan"/></Node>)",         [] (const Node& n) { return n.inputGain == 1.0f; } },
        { R"(<Node><P name="outputGain" value="-inf"/></Node>)",       [] (const Node& n) { return n.outputGain == 1.0f; } },
        { R"(<Node><P name="delayLengthMS" value="1e60"/></Node>)",    [] (const Node& n) { return n.delayLengthMS == 100.0f; } },
        // The first element with the name wins.
        { R"(<Node><P name="outputGain" value="0.5"/><P name="outputGain" value="0.75"/></Node>)",
                                                                        [] (const Node& n) { return n.outputGain == 0.5f; } },
        // Fields of another type are not read.
        { R"(<Node type="Filter"><P name="delayLengthMS" value="5"/><P name="filterNodeQ" value="2"/></Node>)",
                                                                        [] (const Node& n) { return n.delayLengthMS == 100.0f && n.filterNodeQ == 2.0f; } },
        { R"(<Node><P name="filterNodeCutoff" value="5"/><P name="lfoDepthMS" value="3"/></Node>)",
                                                                        [] (const Node& n) { return n.filterNodeCutoff == 1000.0f && n.lfoDepthMS == 3.0f; } },
        // Feedback: a subnormal gain counts as none.
        { R"(<Node><P name="feedbackGain" value="0.5"/></Node>)",      [] (const Node& n) { return n.hasFeedback; } },
        { R"(<Node><P name="feedbackGain" value="1e-40"/></Node>)",    [] (const Node& n) { return ! n.hasFeedback; } },
        // Derived fields follow the rate (44.1 kHz here).
        { R"(<Node><P name="delayLengthMS" value="10.01"/></Node>)",   [] (const Node& n) { return n.delayLengthSamples == 441.0f; } },
        { R"(<Node delayLengthRoundToSample="0"><P name="delayLengthMS" value="10.01"/></Node>)",
                                                                        [] (const Node& n) { return std::abs (n.delayLengthSamples - 441.441f) < 1e-3f; } },
    };

    // The derived-sample cases run at 44.1 kHz: 10.01 ms is 441.441 samples, rounded to 441 unless
    // delayLengthRoundToSample is 0.
    for (const auto& c : cases)
        EXPECT_TRUE (c.holds (rootOf (c.node))) << c.node;
}

TEST (AlgorithmicReverbDocument, DocumentWithoutNodeIsOneDefaultDelay)
{
    // An empty document, a root element of another tag, and the tag "Nodes" all fall back to one
    // default Delay node.
    for (const auto* nodes : { "", "<Other type=\"Group\"/>", "<Nodes/>" })
    {
        auto reverb = makeReverb (nodes);
        ASSERT_EQ (reverb->getNumNodes(), 1) << nodes;

        const auto& root = reverb->getNode (0);
        EXPECT_EQ (root.type, AlgorithmicReverb::Delay);
        EXPECT_EQ (root.delayChannel, AlgorithmicReverb::Mid);
        EXPECT_FLOAT_EQ (root.delayLengthMS, 100.0f);
        EXPECT_FALSE (root.hasFeedback);

        // 100 ms, Mid: half the left impulse comes out on both sides 4410 samples later.
        const auto out = run (*reverb, lumidra::test::makeImpulse (1, 6000));
        // samplesAbove lists the sample indexes above the threshold; a single entry shows a pure
        // 4410-sample shift with no feedback.
        EXPECT_EQ (samplesAbove (out, 0, 1e-6f), std::vector<int> { 4410 });
        EXPECT_EQ (samplesAbove (out, 1, 1e-6f), std::vector<int> { 4410 });
        EXPECT_FLOAT_EQ (out.getSample (0, 4410), 0.5f);
    }

    // Only the first Node child of the document is read.
    auto reverb = makeReverb (R"(<Node type="Group"/><Node type="Filter"/>)");
    // The second top-level Node is ignored.
    EXPECT_EQ (reverb->getNumNodes(), 1);
    EXPECT_EQ (reverb->getNode (0).type, AlgorithmicReverb::Group);
}

TEST (AlgorithmicReverbDocument, OversizedDocumentsAreCutOffAndStillRun)
{
    // A chain nested far deeper than the reader follows.
    juce::String deep;
    // 300 Series groups, each with a small feedback gain, wrapped around one leaf Delay.
    for (int i = 0; i < 300; ++i)
        deep << "<Node type=\"Group\" routing=\"Series\"><P name=\"feedbackGain\" value=\"0.01\"/>";
    deep << "<Node/>";
    for (int i = 0; i < 300; ++i)
        deep << "</Node>";

    auto reverb = makeReverb (deep);
    // The kept chain stops at maximumDepth + 1 nodes, so the leaf and the deeper groups are
    // dropped.
    EXPECT_EQ (reverb->getNumNodes(), AlgorithmicReverb::maximumDepth + 1);

    // Very many siblings.
    juce::String wide ("<Node type=\"Group\">");
    // 3000 sibling groups plus the root are cut to maximumNodes in all, the root included.
    for (int i = 0; i < 3000; ++i)
        wide << "<Node type=\"Group\"/>";
    wide << "</Node>";

    auto wideReverb = makeReverb (wide);
    EXPECT_EQ (wideReverb->getNumNodes(), AlgorithmicReverb::maximumNodes);

    // Both cut-off networks still process noise to finite output.
    for (auto* r : { reverb.get(), wideReverb.get() })
    {
        const auto out = run (*r, lumidra::test::makeNoise (2, 1024, 7));
        EXPECT_TRUE (lumidra::test::allFinite (out));
    }
}

TEST (AlgorithmicReverbDocument, LoadNetworkReplacesTheNetworkAndPreparesItAgain)
{
    struct Recorder : AlgorithmicReverb::Listener
    {
        juce::StringArray calls;
        void nodeValuesChanged() override   { calls.add ("values"); }
        void networkWillChange() override   { calls.add ("will"); }
        void networkChanged() override      { calls.add ("changed"); }
    } recorder;

    // A long feedback tail is running at 48 kHz...
    auto reverb = makeReverb (R"(
        <Node type="Group">
          <P name="feedbackGain" value="0.9"/>
          <Node><P name="delayLengthMS" value="10"/></Node>
        </Node>)", 48000.0);
    // The listener is added after makeReverb, so only the later load shows up in calls.
    reverb->addNetworkListener (&recorder);

    auto tail = run (*reverb, lumidra::test::makeImpulse (2, 4800));
    // The old network rings with a feedback tail before it is replaced.
    EXPECT_GT (lumidra::test::peak (tail, 2400), 0.05f);

    // ...and a new document replaces it: nothing of the old tail remains and the new delay is
    // sized for the rate the reverb was prepared at.
    load (*reverb, R"(<Node type="Group"><Node><P name="delayLengthMS" value="20"/></Node></Node>)");
    EXPECT_EQ (reverb->getNumNodes(), 2);
    // The new root has no feedbackGain field, so it has no feedback.
    EXPECT_FALSE (reverb->getNode (0).hasFeedback);
    // A load reports networkWillChange, then networkChanged, then nodeValuesChanged, in that
    // order.
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "will", "changed", "values" }));

    const auto out = run (*reverb, lumidra::test::makeImpulse (2, 4800));
    // 20 ms at 48 kHz is 960 samples; a single echo per side shows that no trace of the old 10 ms
    // tail remains.
    EXPECT_EQ (samplesAbove (out, 0, 1e-6f), std::vector<int> { 960 });
    EXPECT_EQ (samplesAbove (out, 1, 1e-6f), std::vector<int> { 960 });

    reverb->removeNetworkListener (&recorder);
}
