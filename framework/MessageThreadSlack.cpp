#include "framework/MessageThreadSlack.h"

#include <juce_events/juce_events.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/prctl.h>
#endif

namespace lumidra::MessageThreadSlack
{
namespace
{
std::atomic<int> openEditors { 0 };

/** The name JUCE's Linux plug-in wrappers give their message thread. */
bool isPluginMessageThread()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == "JUCE Plugin Message Thread";
}
} // namespace

bool applyOnThisThread()
{
   #if JUCE_LINUX
    if (! isPluginMessageThread())
        return false;

    // 0 gives the thread its default slack back (the one it started with).
    const unsigned long slack = openEditors.load() > 0 ? 0ul : (unsigned long) idleSlackNs;
    return prctl (PR_SET_TIMERSLACK, slack, 0, 0, 0) == 0;
   #else
    return false;
   #endif
}

long currentSlackNs()
{
   #if JUCE_LINUX
    return (long) prctl (PR_GET_TIMERSLACK, 0, 0, 0, 0);
   #else
    return -1;
   #endif
}

void post()
{
   #if JUCE_LINUX
    juce::MessageManager::callAsync ([] { applyOnThisThread(); });
   #endif
}

void editorOpened()
{
    ++openEditors;
    post();
}

void editorClosed()
{
    --openEditors;
    post();
}
} // namespace lumidra::MessageThreadSlack
