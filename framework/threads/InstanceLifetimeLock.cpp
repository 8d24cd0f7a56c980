#include "framework/threads/InstanceLifetimeLock.h"

#include <juce_events/juce_events.h>

#include <chrono>

namespace lumidra
{
namespace
{
std::recursive_timed_mutex& moduleLock()
{
    // Never destroyed: a host may end an instance after the module's static objects are gone.
    static auto* lock = new std::recursive_timed_mutex();
    return *lock;
}

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

InstanceLifetimeLock::InstanceLifetimeLock()
{
    auto& lock = moduleLock();

    if (lock.try_lock_for (std::chrono::milliseconds (messageThreadWaitMs)))
    {
        locked = true;
        return;
    }

    // Asked only after the bound: the holder may be making or ending the message manager, and a
    // holder that waits this long is waiting for the message thread, not changing its manager.
    if (onMessageThread())
        return;

    lock.lock();
    locked = true;
}

InstanceLifetimeLock::~InstanceLifetimeLock()
{
    if (locked)
        moduleLock().unlock();
}
} // namespace lumidra
