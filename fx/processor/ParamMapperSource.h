#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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

    /** Listeners may be added and removed on any thread: with a listener lock set, changes of the
        list and notifications are serialised by it. */
    void addListener (Listener* l);
    void removeListener (Listener* l);

    /** The lock that serialises the listener list with notifications: the plug-in's processing
        lock, which mappers hold while they (un)register, so that a mapper created or deleted on
        one thread is never called half-registered from another. None by default. */
    void setListenerLock (const juce::CriticalSection* lock) noexcept   { listenerLock = lock; }

protected:
    /** Changes the id and tells the listeners. */
    void setId (const juce::String& newId);
    void notifyValueChanged();

    juce::ListenerList<Listener> listeners;
    juce::String id;

private:
    const juce::CriticalSection* listenerLock = nullptr;
    std::atomic<int> numListeners { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamMapperSource)
    JUCE_DECLARE_NON_COPYABLE (ParamMapperSource)
};

} // namespace qzfx
