#pragma once

/** JUCE 7.0.5's plug-in message thread on Linux (the LV2 and VST3 wrappers' "JUCE Plugin Message
    Thread") polls: when no message is waiting it sleeps 1 ms and looks again, about a thousand
    wake-ups a second for as long as an instance lives, most of an idle instance's CPU.

    We leave JUCE's loop as it is and give it a message of ours instead: the idle wait, posted when
    an instance is created. Run on that thread, it waits in poll() on the descriptors JUCE's own
    loop watches (its message queue and the X connection), so the thread sleeps until a message
    arrives, then posts itself again behind that message and returns. A message posted to an idle
    thread is thus dispatched at once instead of after the current 1 ms sleep. The wait returns at
    the latest after maxWaitMs: JUCE stops writing to its queue's socket once 128 messages are
    waiting, and the rest of such a burst waits for the wait's end. Each end wakes the thread, so
    the limit is long; nothing waits on the message thread with less patience (the processor's
    bounded message-manager lock waits seconds). The wait also returns at once when the thread is
    asked to stop (a host's UI takes over JUCE's messages while an LV2 editor is open, VST3 hosts
    once they give the plug-in their run loop).

    While an editor of ours is open the wait stays off: windows have their own traffic (X events
    Xlib may already have read), and both wrappers then run JUCE's messages on the host's thread
    anyway. Closing the last editor posts the wait again: a thread JUCE starts again after an LV2
    editor closes picks it up.

    Every function may be called from any thread: each posts a call to the message thread, which
    waits only when it runs on JUCE's plug-in message thread (never a host's thread, the
    Standalone's main thread or a test program's). Nothing happens on other systems. */
namespace lumidra::MessageThreadIdle
{
/** The longest single wait; see above. */
constexpr int maxWaitMs = 500;

/** Posts a new idle wait (an earlier one steps aside) unless an editor is open; call when an
    instance is created. */
void post();

/** An editor opened or closed: counts open editors; closing the last one posts the wait. */
void editorOpened();
void editorClosed();

/** Whether the calling thread is JUCE's Linux plug-in message thread. */
bool isPluginMessageThread();

/** Whether the current wait was posted and has not stepped aside. */
bool isPosted();
} // namespace lumidra::MessageThreadIdle
