// A processor's state element, as mode, global and ducker documents write it:
//
//   <Processor name="..." numChildren="2">
//     <Parameter id="cutoff" value="1.7k"/>                 the parameter's display text
//     <Parameter id="gain" value="0.00">
//       <ConfigurableParamMapper sourceId="reverbDepth" min="-12.00" max="0.00" skew="1"/>
//     </Parameter>
//     <Processor childIndex="0"> ... </Processor>            only read with "numChildren"
//   </Processor>
//
// The first child whose "id" equals a parameter's ID (exactly) applies to it; its tag is not
// examined. A mapper description replaces the value: the parameter is driven by the mapper.

#include "fx/processor/Processor.h"

#include "fx/processor/ConfigurableParamMapper.h"

namespace qzfx
{

namespace
{

const juce::XmlElement* findParameterElement (const juce::XmlElement& element, const juce::String& parameterId)
{
    for (auto* child : element.getChildIterator())
        if (child->hasAttribute ("id") && child->getStringAttribute ("id") == parameterId)
            return child;

    return nullptr;
}

const juce::XmlElement* findMapperElement (const juce::XmlElement& parameterElement)
{
    for (auto* child : parameterElement.getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("ConfigurableParamMapper"))
            return child;

    return nullptr;
}

} // namespace

void Processor::loadStateFromXml (const juce::XmlElement& element, PresetLoadContext& context)
{
    const auto parameters = getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];

        if (parameter == nullptr || ! context.shouldLoadParameter (parameter))
            continue;

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto* parameterElement = findParameterElement (element, ranged->getParameterID());

        if (parameterElement == nullptr)
            continue;

        if (const auto* mapperElement = findMapperElement (*parameterElement))
        {
            // Mapper slots may be edited from the thread that changed the mode parameter while
            // another thread loads a document too.
            const ScopedParentLock lock (*this);

            if (auto* mapper = getParameterMapper (i))
            {
                mapper->readFromXml (*mapperElement, true);
            }
            else
            {
                auto* created = new ConfigurableParamMapper (parentProcessor, sourceSet,
                                                             std::make_unique<RangedAudioParamMapperTarget> (ranged));

                while (parameterMappers.size() < i)
                    parameterMappers.add (nullptr);

                parameterMappers.set (i, created, true);
                listeners.call ([] (Listener& l) { l.parameterMappersChanged(); });
                created->readFromXml (*mapperElement, true);
            }

            continue;
        }

        if (getParameterMapper (i) != nullptr)
        {
            const ScopedParentLock lock (*this);
            removeParameterMapper (i);
        }

        const auto value = ranged->getValueForText (parameterElement->getStringAttribute ("value"));
        ranged->setValue (value);
        ranged->sendValueChangedMessageToListeners (value);
    }

    if (element.hasAttribute ("numChildren"))
    {
        const auto children = getChildProcessors();

        for (auto* childElement : element.getChildIterator())
        {
            if (! childElement->getTagName().equalsIgnoreCase ("Processor"))
                continue;

            // A child index outside the processor's children is skipped.
            const auto index = childElement->getIntAttribute ("childIndex", -1);

            if (auto* child = juce::isPositiveAndBelow (index, children.size()) ? children[index] : nullptr)
                child->loadStateFromXml (*childElement, context);
        }
    }

    listeners.call ([] (Listener& l) { l.stateLoaded(); });
}

} // namespace qzfx
