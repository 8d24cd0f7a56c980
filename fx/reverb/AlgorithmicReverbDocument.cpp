// Reading algorithm documents into the reverb's network.

#include "fx/core/ApproximatelyEqual.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <cmath>
#include <limits>

namespace qzfx
{

namespace
{
    /** The text's leading integer: optional blanks, an optional sign and digits; no digits give
        0. Saturates instead of overflowing. */
    int leadingInteger (const juce::String& text)
    {
        auto t = text.getCharPointer().findEndOfWhitespace();
        bool negative = false;

        if (*t == '-' || *t == '+')
        {
            negative = (*t == '-');
            ++t;
        }

        long long value = 0;

        while (juce::CharacterFunctions::isDigit (*t))
        {
            value = value * 10 + (*t - '0');

            if (value > std::numeric_limits<int>::max())
            {
                value = (long long) std::numeric_limits<int>::max() + (negative ? 1 : 0);
                break;
            }

            ++t;
        }

        return (int) (negative ? -value : value);
    }

    /** A switch attribute: when present, true exactly when its leading integer is not 0. */
    void readSwitch (const juce::XmlElement& e, const char* name, bool& field)
    {
        if (e.hasAttribute (name))
            field = leadingInteger (e.getStringAttribute (name)) != 0;
    }

    /** An enumeration attribute: a number (first character a digit) is stored as it is; a name
        takes its position in the list; anything else leaves the field alone. */
    void readEnumeration (const juce::XmlElement& e, const char* name, std::initializer_list<const char*> names, int& field)
    {
        const auto text = e.getStringAttribute (name);

        if (text.isEmpty())
            return;

        if (juce::CharacterFunctions::isDigit (text[0]))
        {
            field = leadingInteger (text);
            return;
        }

        int position = 0;

        for (auto* n : names)
        {
            if (text == n)
            {
                field = position;
                return;
            }

            ++position;
        }
    }

    bool isNodeElement (const juce::XmlElement& e)
    {
        return e.getTagName().equalsIgnoreCase ("Node");
    }
} // namespace

//==============================================================================
void AlgorithmicReverb::loadNetwork (const juce::XmlElement& document)
{
    const ScopedParentLock lock (*this);

    notifyNetworkListeners ([] (Listener& l) { l.networkWillChange(); });

    mappers.clear();
    pendingChanges.clear();
    nodes.clear();
    nodeStates.clear();
    programs.clear();
    programOps.clear();

    nodes.push_back (Node {});

    for (auto* child : document.getChildIterator())
    {
        if (isNodeElement (*child))
        {
            readNodeTreeAt (0, *child, 0);
            break;
        }
    }

    nodeStates.resize (nodes.size());
    programs.resize (nodes.size());

    // At most one change per mapped field is pending, so this keeps the list from growing on
    // the audio thread.
    pendingChanges.reserve (mappers.size() + 8);

    for (auto& entry : mappers)
        entry.second->update();

    prepareToPlay (sampleRate, blockSize);

    notifyNetworkListeners ([] (Listener& l) { l.networkChanged(); });
    notifyNetworkListeners ([] (Listener& l) { l.nodeValuesChanged(); });
}

void AlgorithmicReverb::readNodeTree (int nodeIndex, const juce::XmlElement& element)
{
    const ScopedParentLock lock (*this);

    if (! juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()))
        return;

    int depth = 0;

    for (auto p = nodes[(size_t) nodeIndex].parent; p >= 0 && depth <= maximumDepth; p = nodes[(size_t) p].parent)
        ++depth;

    readNodeTreeAt (nodeIndex, element, depth);

    // Appended nodes get empty states (no ring, no filter) until the next preparation; the audio
    // path treats them as silent or transparent until then instead of indexing past the arrays.
    nodeStates.resize (nodes.size());
    programs.resize (nodes.size());
    allocateScratch();
}

void AlgorithmicReverb::readNodeTreeAt (int i, const juce::XmlElement& e, int depth)
{
    auto node = [this, i]() -> Node& { return nodes[(size_t) i]; };

    readEnumeration (e, "type", { "Group", "Delay", "Filter" }, node().type);
    readSwitch (e, "enable", node().enable);

    for (auto f : { inputGain, outputGain, preFeedbackGain, feedforwardGain, feedbackGain })
        readMappedAttribute (i, f, e);

    readSwitch (e, "feedforwardPostFeedback", node().feedforwardPostFeedback);
    readMappedAttribute (i, feedbackWidth, e);
    readEnumeration (e, "filterType", { "Off", "DampingLPF", "DampingHPF" }, node().filterType);
    readMappedAttribute (i, lpfCutoff, e);
    readSwitch (e, "outputPostLPF", node().outputPostLPF);

    node().hasFeedback = ! approximatelyEqual (node().feedbackGain, 0.0f);

    const auto type = node().type;

    if (type == Delay)
    {
        readEnumeration (e, "delayChannel", { "Left", "Mid", "Right" }, node().delayChannel);
        readMappedAttribute (i, delayLengthMS, e);
        readSwitch (e, "delayLengthRoundToSample", node().delayLengthRoundToSample);
        readEnumeration (e, "lfoShape", { "Off", "Sine", "RandomLinear" }, node().lfoShape);
        readMappedAttribute (i, lfoPeriodMS, e);
        readMappedAttribute (i, lfoDepthMS, e);
    }
    else if (type == Filter)
    {
        readEnumeration (e, "filterNodeType",
                         { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth", "High Pass Butterworth", "Low Shelf", "High Shelf" },
                         node().filterNodeType);
        readMappedAttribute (i, filterNodeCutoff, e);
        readMappedAttribute (i, filterNodeQ, e);
        readMappedAttribute (i, filterNodeSlope, e);
        readMappedAttribute (i, filterNodeGain, e);
    }
    else if (type == Group)
    {
        readEnumeration (e, "routing", { "Parallel", "Series" }, node().routing);
    }

    // Deeper nesting than any real algorithm would exhaust the stack in the recursive reader,
    // compiler and block processing; it is cut off here.
    if (depth >= maximumDepth)
        return;

    int previous = -1;

    for (auto* child : e.getChildIterator())
    {
        if (! isNodeElement (*child))
            continue;

        if ((int) nodes.size() >= maximumNodes)
            break;

        nodes.push_back (Node {});
        const auto c = (int) nodes.size() - 1;

        readNodeTreeAt (c, *child, depth + 1);

        nodes[(size_t) c].parent = i;

        if (previous < 0)
            nodes[(size_t) i].firstChild = c;
        else
            nodes[(size_t) previous].nextSibling = c;

        previous = c;
    }
}

void AlgorithmicReverb::readMappedAttribute (int nodeIndex, NodeField field, const juce::XmlElement& element)
{
    const ScopedParentLock lock (*this);

    if (! juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()) || ! juce::isPositiveAndBelow ((int) field, (int) numMappedFields))
        return;

    const juce::String fieldName (getFieldName (field));
    const juce::XmlElement* fieldElement = nullptr;

    for (auto* child : element.getChildIterator())
    {
        if (child->hasAttribute ("name") && child->getStringAttribute ("name") == fieldName)
        {
            fieldElement = child;
            break;
        }
    }

    if (fieldElement == nullptr)
        return;

    if (fieldElement->hasAttribute ("value"))
    {
        const auto value = fieldElement->getStringAttribute ("value").getFloatValue();

        // "nan", "inf" and numbers beyond float are refused: the field keeps its value.
        if (std::isfinite (value))
            nodes[(size_t) nodeIndex].field (field) = value;
    }

    const juce::XmlElement* mapperElement = nullptr;

    for (auto* child : fieldElement->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase ("ConfigurableParamMapper"))
        {
            mapperElement = child;
            break;
        }
    }

    if (mapperElement == nullptr)
        return;

    auto& mapper = mappers[{ nodeIndex, (int) field }];

    if (mapper == nullptr)
        mapper = std::make_unique<ConfigurableParamMapper> (mapperParent != nullptr ? mapperParent : parentProcessor, sourceSet,
                                                             std::make_unique<MapperTarget> (*this, nodeIndex, field));

    mapper->readFromXml (*mapperElement, false);
}

} // namespace qzfx
