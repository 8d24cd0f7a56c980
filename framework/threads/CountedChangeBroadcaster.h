#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/** A juce::ChangeBroadcaster that knows whether anyone listens, so that the audio thread can skip
    posting a change message nobody would receive.

    Register and unregister through this class (not through a juce::ChangeBroadcaster reference),
    or the count goes wrong. */
class CountedChangeBroadcaster : public juce::ChangeBroadcaster
{
public:
    void addChangeListener (juce::ChangeListener* listener)
    {
        const juce::ScopedLock sl (countLock);

        if (listener != nullptr && ! registered.contains (listener))
        {
            registered.add (listener);
            numListeners = registered.size();
        }

        juce::ChangeBroadcaster::addChangeListener (listener);
    }

    void removeChangeListener (juce::ChangeListener* listener)
    {
        const juce::ScopedLock sl (countLock);
        registered.removeFirstMatchingValue (listener);
        numListeners = registered.size();
        juce::ChangeBroadcaster::removeChangeListener (listener);
    }

    void removeAllChangeListeners()
    {
        const juce::ScopedLock sl (countLock);
        registered.clear();
        numListeners = 0;
        juce::ChangeBroadcaster::removeAllChangeListeners();
    }

    /** Safe on any thread. */
    bool hasListeners() const noexcept          { return numListeners.load() > 0; }

private:
    juce::CriticalSection countLock;
    juce::Array<juce::ChangeListener*> registered;
    std::atomic<int> numListeners { 0 };
};
