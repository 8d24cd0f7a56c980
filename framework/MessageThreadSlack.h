#pragma once

/** JUCE 7.0.5's plug-in message thread on Linux (the LV2 and VST3 wrappers' "JUCE Plugin Message
    Thread") polls: when no message is waiting it sleeps 1 ms and looks again, about a thousand
    wake-ups a second for as long as an instance lives, which is most of an idle instance's CPU.
    We cannot change that loop, but the thread's timer slack (Linux) lets the kernel stretch each
    sleep, so fewer wake-ups happen; see idleSlackNs for the price in message latency.

    While an editor of ours is open the thread gets the default slack back, so the editor's timers
    and repaints keep their pace (LV2 and VST3 hosts normally run JUCE's messages on their own
    thread while an editor is open and stop JUCE's; a thread started again after an LV2 editor
    closes inherits the host's default slack, so closing an editor applies the slack once more).

    Every function may be called from any thread: each posts a call to the message thread, which
    changes the slack only when it runs on JUCE's plug-in message thread (never a host's thread,
    the Standalone's main thread or a test program's). Nothing happens on other systems. */
namespace lumidra::MessageThreadSlack
{
/** The idle slack. Messages posted to an idle thread wait for the end of its current sleep, so at
    most 1 ms plus the slack (about 2.5 ms on average): still well under a host's UI frame and far under
    what state saves, preset loads or parameter notifications from the host notice. */
constexpr long idleSlackNs = 4000000;

/** Posts the idle slack (or the default one while an editor is open); call when an instance is
    created. */
void post();

/** An editor opened or closed: counts open editors and posts the matching slack. */
void editorOpened();
void editorClosed();

/** Sets the slack on the calling thread if it is JUCE's plug-in message thread; returns whether
    it did. Message thread. */
bool applyOnThisThread();

/** The calling thread's timer slack in nanoseconds (-1 where it cannot be read). */
long currentSlackNs();
} // namespace lumidra::MessageThreadSlack
