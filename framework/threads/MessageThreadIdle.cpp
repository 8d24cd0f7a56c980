#include "framework/threads/MessageThreadIdle.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
 #include <poll.h>
#endif

namespace lumidra::MessageThreadIdle
{
namespace
{
std::atomic<int> openEditors { 0 };
std::atomic<bool> posted { false };

/** Each post starts a new wait and retires the one before: an older wait that still runs, or one
    that JUCE kept in its queue while no thread dispatched it, steps aside when it sees it is not
    the current one. So never two waits take turns waking each other, and a wait lost with a
    message queue JUCE threw away never stops the next post. */
std::atomic<juce::uint32> generation { 0 };

#if JUCE_LINUX
/** Wakes the wait when its thread is asked to stop, with a message (the wait wakes for any).
    Never deleted: a thread may still be stopped while the process ends. */
struct StopWaker : juce::Thread::Listener
{
    void exitSignalSent() override   { juce::MessageManager::callAsync ([] {}); }
};

juce::Thread::Listener& stopWaker()
{
    static auto* waker = new StopWaker();
    return *waker;
}

void idleWait (juce::uint32 waitGeneration);

void postWait (juce::uint32 waitGeneration)
{
    if (! juce::MessageManager::callAsync ([waitGeneration] { idleWait (waitGeneration); }) && waitGeneration == generation.load())
        posted = false;
}

bool shouldStop (juce::Thread& thread)
{
    return thread.threadShouldExit() || openEditors.load() > 0;
}

void idleWait (juce::uint32 waitGeneration)
{
    if (waitGeneration != generation.load())
        return;

    auto* thread = juce::Thread::getCurrentThread();

    if (! isPluginMessageThread())
    {
        posted = false;   // this one was current, and no thread of ours runs it
        return;
    }

    thread->addListener (&stopWaker());   // once per thread object: adding it again does nothing

    if (! shouldStop (*thread))
    {
        posted = true;
        std::vector<pollfd> descriptors;
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            descriptors.push_back ({ fd, POLLIN, 0 });

        poll (descriptors.data(), (nfds_t) descriptors.size(), maxWaitMs);
    }

    if (waitGeneration != generation.load())
        return;

    if (shouldStop (*thread))
    {
        if (waitGeneration == generation.load())
            posted = false;
        return;
    }

    // Behind whatever woke us: JUCE's loop dispatches that first, then this again.
    postWait (waitGeneration);
}
#endif
} // namespace

bool isPluginMessageThread()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == "JUCE Plugin Message Thread";
}

bool isPosted()
{
    return posted.load();
}

void post()
{
   #if JUCE_LINUX
    if (openEditors.load() > 0)
        return;

    posted = true;
    postWait (++generation);
   #endif
}

void editorOpened()
{
    ++openEditors;

    // A message of any kind ends a running wait, which then sees the editor.
    juce::MessageManager::callAsync ([] {});
}

void editorClosed()
{
    --openEditors;
    post();
}
} // namespace lumidra::MessageThreadIdle
