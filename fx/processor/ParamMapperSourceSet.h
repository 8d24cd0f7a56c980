#pragma once

#include "fx/processor/RangedAudioParamMapperSource.h"

namespace qzfx
{

/** The sources mappers look up by id. The plug-in processor is one; it owns its sources, which
    therefore outlive every mapper of its graph. */
class ParamMapperSourceSet
{
public:
    ParamMapperSourceSet();
    virtual ~ParamMapperSourceSet();

    /** Makes a source for the parameter, owned by the set. A later source with the same id
        replaces the earlier one in lookups; both stay owned. */
    void addParameterSource (juce::RangedAudioParameter* parameter);

    /** Exact, case-sensitive lookup; null when there is none. */
    ParamMapperSource* findSource (const juce::String& id) const;

    int getNumSources() const noexcept                   { return sources.size(); }

    /** The listener lock of every source of the set, present and future (see
        ParamMapperSource::setListenerLock). */
    void setSourceListenerLock (const juce::CriticalSection* lock);

private:
    const juce::CriticalSection* sourceListenerLock = nullptr;
    juce::OwnedArray<ParamMapperSource> sources;
    juce::HashMap<juce::String, ParamMapperSource*> sourcesById;

    JUCE_DECLARE_NON_COPYABLE (ParamMapperSourceSet)
};

} // namespace qzfx
