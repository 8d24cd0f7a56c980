/*
 * Implements the graph questions declared beside it, using the header's recursive findNode for
 * every lookup. expectWiring checks both channels of each stereo link and then requires each named
 * graph to hold exactly the connections the links account for, so an extra connection fails the
 * test.
 */
#include "GraphChecks.h"

#include <gtest/gtest.h>

#include <map>

namespace lumidra::test
{

juce::StringArray childNames (qzfx::Processor& processor)
{
    juce::StringArray names;
    for (auto* child : processor.getChildProcessors())
        names.add (child->getName());
    return names;
}

// Only ranged parameters can match; the stored normalised value is turned into a plain one through
// the parameter's own range.
float nodePlain (juce::AudioProcessor& node, const juce::String& id)
{
    for (auto* p : node.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID == id)
                return ranged->convertFrom0to1 (ranged->getValue());

    ADD_FAILURE() << "no parameter " << id << " on " << node.getName();
    return -1.0f;
}

void expectGroups (qzfx::Processor& root, std::initializer_list<NodeGroup> nodes)
{
    for (const auto& c : nodes)
    {
        auto* node = findNode (root, c.node);
        // ASSERT_NE returns from this function, so a missing node also skips every node listed
        // after it.
        ASSERT_NE (node, nullptr) << c.node;
        EXPECT_EQ (node->getGroup(), c.group) << c.node;
    }
}

void expectWiring (qzfx::Graph& root, const GraphLink* links, size_t numLinks)
{
    std::map<juce::String, int> connectionsPerGraph;

    for (size_t i = 0; i < numLinks; ++i)
    {
        const auto& link = links[i];
        auto* graph = findNode<qzfx::Graph> (root, link.graph);
        // A missing graph returns from expectWiring before the final count check runs.
        ASSERT_NE (graph, nullptr) << link.graph;

        // An unknown node name gives id 0, so that link's check fails instead of crashing.
        const auto idOf = [&] (const juce::String& name) -> juce::uint32
        {
            if (name == "input")  return graph->getInputNodeId();
            if (name == "output") return graph->getOutputNodeId();
            auto* node = findNode (*graph, name);
            return node != nullptr ? node->nodeId : 0u;
        };

        // Each link joins a stereo pair, channel by channel.
        for (int k = 0; k < 2; ++k)
        {
            const qzfx::Graph::Connection c { { idOf (link.from), link.fromChannel + k }, { idOf (link.to), link.toChannel + k } };
            EXPECT_TRUE (graph->isConnected (c))
                << link.graph << ": " << link.from << " " << link.fromChannel + k << " -> " << link.to << " " << link.toChannel + k;
        }

        // Two connections per link: three links naming graph "sub" expect exactly six connections
        // in it.
        connectionsPerGraph[link.graph] += 2;
    }

    // And nothing else.
    for (const auto& [name, count] : connectionsPerGraph)
        EXPECT_EQ ((int) findNode<qzfx::Graph> (root, name)->getConnections().size(), count) << name;
}

} // namespace lumidra::test
