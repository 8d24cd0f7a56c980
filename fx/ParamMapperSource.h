#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

/** A named value that parameter mappers read: normally a front-panel parameter. Values are
    normalised (0 to 1). Mappers hold juce::WeakReferences to sources. */
class ParamMapperSource
{
public:
    /** Observers of a source, called synchronously on the thread that changed it. */
    class Listener
    {
    public:
        virtual void onParamMapperSourceIdChanged (ParamMapperSource* source, const juce::String& oldId, const juce::String& newId) = 0;
        virtual void onParamMapperSourceValueChanged (ParamMapperSource* source) = 0;

    protected:
        ~Listener() = default;
    };

    ParamMapperSource() = default;
    explicit ParamMapperSource (juce::String sourceId) : id (std::move (sourceId)) {}
    virtual ~ParamMapperSource();

    virtual const juce::String& getId() const                     { return id; }
    virtual float getValue() const = 0;
    /** The parameter behind the source, or null. */
    virtual juce::AudioProcessorParameter* getParameter() const   { return nullptr; }
    virtual juce::String getText (float value) const              { return juce::String (value); }
    virtual juce::String getLabel() const                         { return {}; }

    void addListener (Listener* l)                                { listeners.add (l); }
    void removeListener (Listener* l)                             { listeners.remove (l); }

protected:
    /** Changes the id and tells the listeners. */
    void setId (const juce::String& newId);
    void notifyValueChanged();

    juce::ListenerList<Listener> listeners;
    juce::String id;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamMapperSource)
    JUCE_DECLARE_NON_COPYABLE (ParamMapperSource)
};

} // namespace qzfx
