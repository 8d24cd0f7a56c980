#pragma once

// Questions a test asks of a processing graph: where a node is, what a graph holds, how its
// nodes are wired. For the thread that built the graph (the test's).

#include "fx/graph/Graph.h"
#include "fx/processor/Processor.h"

#include <cstddef>
#include <initializer_list>

namespace lumidra::test
{

/** The first node of that name and class at or below the processor, or null. */
template <typename NodeType = qzfx::Processor>
NodeType* findNode (qzfx::Processor& root, const juce::String& name)
{
    if (root.getName() == name)
        if (auto* node = dynamic_cast<NodeType*> (&root))
            return node;

    for (auto* child : root.getChildProcessors())
        if (auto* found = findNode<NodeType> (*child, name))
            return found;

    return nullptr;
}

/** The names of the processor's children, in order. */
juce::StringArray childNames (qzfx::Processor& processor);

/** A node parameter's plain value; fails the test (and gives -1) when the node has none of that id. */
float nodePlain (juce::AudioProcessor& node, const juce::String& id);

/** A node and the parameter group it belongs to. */
struct NodeGroup
{
    const char* node;
    const char* group;
};

/** Expects each node at or below the root, in its group. */
void expectGroups (qzfx::Processor& root, std::initializer_list<NodeGroup> nodes);

/** A stereo link: channels fromChannel and fromChannel + 1 of one node into toChannel and
    toChannel + 1 of another, inside the graph of that name ("input" and "output" are the graph's
    own ends). */
struct GraphLink
{
    const char* graph;
    const char* from;
    const char* to;
    int fromChannel, toChannel;
};

/** Expects every link, and no other connection in the graphs the links name. */
void expectWiring (qzfx::Graph& root, const GraphLink* links, size_t numLinks);

template <size_t numLinks>
void expectWiring (qzfx::Graph& root, const GraphLink (&links)[numLinks])
{
    expectWiring (root, links, numLinks);
}

} // namespace lumidra::test
