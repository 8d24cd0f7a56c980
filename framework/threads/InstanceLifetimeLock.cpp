#include "framework/threads/InstanceLifetimeLock.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace lumidra
{
namespace
{
std::recursive_mutex& moduleLock()
{
    // Never destroyed: a host may end an instance after the module's static objects are gone.
    static auto* lock = new std::recursive_mutex();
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

    // Polled, not a timed lock: ThreadSanitizer does not see a timed lock taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (messageThreadWaitMs);

    while (! (locked = lock.try_lock()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    if (locked)
        return;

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
