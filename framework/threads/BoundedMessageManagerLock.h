#pragma once

#include <juce_events/juce_events.h>

#include <thread>

/** JUCE's message-manager lock with a bounded wait. VST3 and LV2 on Linux may construct and
    delete the processor on a host thread while JUCE's message thread is not dispatching (or is
    waiting for that host thread): waiting forever there would hang the host, so after the
    timeout the caller goes ahead without the lock. Does nothing on the message thread. */
class BoundedMessageManagerLock
{
public:
    explicit BoundedMessageManagerLock (int timeoutMs)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
            return;

        juce::WaitableEvent finished;
        std::thread watchdog ([&] { if (! finished.wait (timeoutMs)) lock.abort(); });
        locked = lock.tryEnter();
        finished.signal();
        watchdog.join();
    }

    ~BoundedMessageManagerLock()
    {
        if (locked)
            lock.exit();
    }

    bool isLocked() const noexcept { return locked; }

private:
    juce::MessageManager::Lock lock;
    bool locked = false;
};
