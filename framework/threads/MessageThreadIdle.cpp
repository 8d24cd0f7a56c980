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
    Listens to the thread for one wait only, from the wait's own stack: the thread's listener list
    calls it under the list's lock, which its removal takes too, so no call outlives it. Nothing
    of it outlives the wait either: our code may be unloaded with the plug-in once the thread
    has ended. */
class StopWaker : private juce::Thread::Listener
{
public:
    explicit StopWaker (juce::Thread& threadToWatch) : thread (threadToWatch)   { thread.addListener (this); }
    ~StopWaker() override                                                       { thread.removeListener (this); }

private:
    void exitSignalSent() override   { juce::MessageManager::callAsync ([] {}); }

    juce::Thread& thread;

    JUCE_DECLARE_NON_COPYABLE (StopWaker)
};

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

    {
        // Listening before the last look: a stop asked after it wakes the poll.
        const StopWaker waker (*thread);

        if (! shouldStop (*thread))
        {
            posted = true;
            std::vector<pollfd> descriptors;
            for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                descriptors.push_back ({ fd, POLLIN, 0 });

            poll (descriptors.data(), (nfds_t) descriptors.size(), maxWaitMs);
        }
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
