#pragma once

#include <mutex>

namespace lumidra
{
/** The one lock of a plug-in module under which its instances are made and ended.

    What the instances of a process share is made by the first and ended by the last: JUCE's
    set-up (counted in a plain integer by JUCE 7's ScopedJuceInitialiser_GUI, whose last one
    deletes the message manager and every DeletedAtShutdown object), the plug-in message thread,
    the preset folder watcher. A host may create and release instances on several threads at
    once; the format entry layers create and release instances under this lock, and the processor
    holds it through its own destruction (a host's edit controller may release it last, outside the
    layer), so that one instance's start or end never meets another's.

    Recursive: creation under the entry layer constructs the processor, whose members may end one
    (a failed construction). Order: taken before JUCE's message-manager lock, never inside it by a
    thread that is not the message thread.

    Any thread. On JUCE's message thread the wait is bounded: a host that runs JUCE's messages on
    its own thread (an editor attached to its run loop) and creates there while another thread,
    holding this lock, waits for the message manager's lock, would otherwise wait for ever; after
    the bound the message thread goes on without the lock, as the processor's bounded
    message-manager lock does. */
class InstanceLifetimeLock
{
public:
    /** Milliseconds the message thread waits before it goes on without the lock. */
    static constexpr int messageThreadWaitMs = 3000;

    InstanceLifetimeLock();
    ~InstanceLifetimeLock();

    /** Whether this holder has the lock (false only after the message thread's bound ran out). */
    bool isLocked() const noexcept   { return locked; }

    InstanceLifetimeLock (const InstanceLifetimeLock&) = delete;
    InstanceLifetimeLock& operator= (const InstanceLifetimeLock&) = delete;

private:
    bool locked = false;
};
} // namespace lumidra
