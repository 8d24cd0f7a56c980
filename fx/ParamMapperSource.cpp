/*
 * Implements the base source's id and value notifications, a source backed by a JUCE
 * RangedAudioParameter, and a set that owns such sources and finds them by id. The parameter
 * source registers as the parameter's listener and turns each value change into a synchronous call
 * to its own listeners. The set keeps every source in one list and also indexes it by the
 * parameter's id, so that mappers can find their source by name.
 */
#include "fx/ParamMapperSourceSet.h"

namespace qzfx
{

ParamMapperSource::~ParamMapperSource()
{
    // Clearing the master first makes every mapper's weak reference to this source read null from
    // here on, instead of pointing at a source being destroyed.
    masterReference.clear();
}

void ParamMapperSource::setId (const juce::String& newId)
{
    // Setting the same id again tells no listener.
    if (newId == id)
        return;

    // Copied before the assignment, because a reference to id would already show the new value to
    // the listeners.
    const auto oldId = id;
    id = newId;
    listeners.call ([this, &oldId, &newId] (Listener& l) { l.onParamMapperSourceIdChanged (this, oldId, newId); });
}

void ParamMapperSource::notifyValueChanged()
{
    listeners.call ([this] (Listener& l) { l.onParamMapperSourceValueChanged (this); });
}

//==============================================================================
RangedAudioParamMapperSource::RangedAudioParamMapperSource (juce::RangedAudioParameter* p)
    : ParamMapperSource (p != nullptr ? p->getParameterID() : juce::String()),
      parameter (p)
{
    jassert (parameter != nullptr);
    // With a null parameter the id is empty, getValue gives 0 and getText formats the bare number.
    if (parameter != nullptr)
        parameter->addListener (this);
}

RangedAudioParamMapperSource::~RangedAudioParamMapperSource()
{
    // The parameter must still exist here; unregistering stops it calling a destroyed listener.
    if (parameter != nullptr)
        parameter->removeListener (this);
}

float RangedAudioParamMapperSource::getValue() const
{
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

juce::AudioProcessorParameter* RangedAudioParamMapperSource::getParameter() const
{
    return parameter;
}

juce::String RangedAudioParamMapperSource::getText (float value) const
{
    // 1000 is the maximum text length passed to the parameter.
    return parameter != nullptr ? parameter->getText (value, 1000) : juce::String (value);
}

juce::String RangedAudioParamMapperSource::getLabel() const
{
    return parameter != nullptr ? parameter->getLabel() : juce::String();
}

// Runs on whichever thread changed the parameter, and the listeners are called on that same
// thread.
void RangedAudioParamMapperSource::parameterValueChanged (int, float)
{
    notifyValueChanged();
}

void RangedAudioParamMapperSource::parameterGestureChanged (int, bool) {}

//==============================================================================
ParamMapperSourceSet::ParamMapperSourceSet() = default;

ParamMapperSourceSet::~ParamMapperSourceSet()
{
    // The index is emptied before the sources are removed, so it never points at a destroyed
    // source.
    sourcesById.clear();
    for (int i = sources.size(); --i >= 0;)
        sources.remove (i);
}

void ParamMapperSourceSet::addParameterSource (juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return;

    auto* source = sources.add (new RangedAudioParamMapperSource (parameter));
    // A later source with the same id replaces the earlier one in the index, while the earlier one
    // stays in the list.
    sourcesById.set (source->getId(), source);
}

ParamMapperSource* ParamMapperSourceSet::findSource (const juce::String& id) const
{
    return sourcesById[id];
}

} // namespace qzfx
