/*
 * Sources wrap parameters, notify mappers of value and id changes, and are owned and indexed by id
 * in a ParamMapperSourceSet. Every source's listener list is guarded by one optional lock that the
 * set hands to each source it creates or already holds. A parameter change reaches
 * notifyValueChanged, which calls each registered mapper synchronously on the changing thread.
 */
#include "fx/processor/ParamMapperSourceSet.h"

namespace qzfx
{

ParamMapperSource::~ParamMapperSource()
{
    // Clearing the master makes the mappers' weak references to this source null. Mappers then
    // skip the source, or read 0 from it.
    masterReference.clear();
}

namespace
{
struct ScopedOptionalLock
{
    // A null lock means no locking at all.
    explicit ScopedOptionalLock (const juce::CriticalSection* l) noexcept : lock (l)   { if (lock != nullptr) lock->enter(); }
    ~ScopedOptionalLock() noexcept                                                     { if (lock != nullptr) lock->exit(); }
    const juce::CriticalSection* lock;
};
} // namespace

void ParamMapperSource::addListener (Listener* l)
{
    const ScopedOptionalLock sl (listenerLock);
    listeners.add (l);
    // The count is kept in an atomic, so notifyValueChanged can test for listeners without taking
    // the lock.
    numListeners = listeners.size();
}

void ParamMapperSource::removeListener (Listener* l)
{
    const ScopedOptionalLock sl (listenerLock);
    listeners.remove (l);
    numListeners = listeners.size();
}

void ParamMapperSource::setId (const juce::String& newId)
{
    const ScopedOptionalLock sl (listenerLock);

    // Setting the same id again notifies no one.
    if (newId == id)
        return;

    // The old id is copied before the member is overwritten, because the callbacks receive it by
    // reference.
    const auto oldId = id;
    id = newId;
    listeners.call ([this, &oldId, &newId] (Listener& l) { l.onParamMapperSourceIdChanged (this, oldId, newId); });
}

void ParamMapperSource::notifyValueChanged()
{
    // A source nobody maps notifies without taking the lock. A mapper that registers right after
    // this check evaluates the (already stored) new value itself.
    if (numListeners.load() == 0)
        return;

    const ScopedOptionalLock sl (listenerLock);
    listeners.call ([this] (Listener& l) { l.onParamMapperSourceValueChanged (this); });
}

//==============================================================================
RangedAudioParamMapperSource::RangedAudioParamMapperSource (juce::RangedAudioParameter* p)
    : ParamMapperSource (p != nullptr ? p->getParameterID() : juce::String()),
      parameter (p)
{
    // In release builds a null parameter leaves a source with an empty id that reads 0.
    jassert (parameter != nullptr);
    if (parameter != nullptr)
        parameter->addListener (this);
}

RangedAudioParamMapperSource::~RangedAudioParamMapperSource()
{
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
    // The second argument caps the text at 1000 characters.
    return parameter != nullptr ? parameter->getText (value, 1000) : juce::String (value);
}

juce::String RangedAudioParamMapperSource::getLabel() const
{
    return parameter != nullptr ? parameter->getLabel() : juce::String();
}

void RangedAudioParamMapperSource::parameterValueChanged (int, float)
{
    notifyValueChanged();
}

void RangedAudioParamMapperSource::parameterGestureChanged (int, bool) {}

//==============================================================================
ParamMapperSourceSet::ParamMapperSourceSet() = default;

ParamMapperSourceSet::~ParamMapperSourceSet()
{
    // The id index is emptied before the sources are removed, from the last index down.
    sourcesById.clear();
    for (int i = sources.size(); --i >= 0;)
        sources.remove (i);
}

void ParamMapperSourceSet::addParameterSource (juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return;

    auto* source = sources.add (new RangedAudioParamMapperSource (parameter));
    // A new source takes the set's current lock. setSourceListenerLock also updates existing
    // sources, so the lock can be set before or after parameters are added.
    source->setListenerLock (sourceListenerLock);
    sourcesById.set (source->getId(), source);
}

void ParamMapperSourceSet::setSourceListenerLock (const juce::CriticalSection* lock)
{
    sourceListenerLock = lock;

    for (auto* source : sources)
        source->setListenerLock (lock);
}

ParamMapperSource* ParamMapperSourceSet::findSource (const juce::String& id) const
{
    return sourcesById[id];
}

} // namespace qzfx
