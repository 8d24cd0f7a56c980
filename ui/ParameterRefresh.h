#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Brings a widget up to date with its parameter on the message thread. A change made on the
    message thread refreshes at once; a change from any other thread (host automation, the audio
    thread) triggers one pre-made message, merged with any still pending, so nothing is allocated
    or created on that thread. The refresh re-reads the parameter. A pending refresh is cancelled
    when the owner is destroyed; owners stop listening to their parameter before that. */
class ParameterRefresh : private juce::AsyncUpdater
{
public:
    explicit ParameterRefresh (std::function<void()> refreshToUse) : refresh (std::move (refreshToUse)) {}
    ~ParameterRefresh() override { cancelPendingUpdate(); }

    /** Any thread. */
    void request()
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            refresh();
        else
            triggerAsyncUpdate();
    }

    bool isPending() const noexcept      { return isUpdatePending(); }

private:
    void handleAsyncUpdate() override    { refresh(); }

    std::function<void()> refresh;
};
