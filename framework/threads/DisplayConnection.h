#pragma once

/** The X display connection of the plug-ins on Linux.

    JUCE 7.0.5's plug-in message thread (LV2 and VST3) opens a connection to the X server when it
    starts, with no editor in sight (to ":0" when DISPLAY is unset), and Xlib ends the whole host
    process when that server goes away. A host that renders without a screen must not depend on
    one: while no editor has been made in this process, the connection is closed again on the
    message thread right after an instance is created; JUCE opens it anew when the first editor's
    window is made. Once an editor has been made the connection stays (cursors and windows JUCE
    caches belong to it), and losing the server then ends the process only while an editor is
    open: with none open, the dead connection is left alone and the host goes on.

    Every function may be called from any thread; the work is posted to the message thread and is
    done only on JUCE's plug-in message thread (never in the Standalone or a test program, whose
    message thread is their own). Nothing happens on other systems. */
namespace lumidra::DisplayConnection
{
/** An instance was created: posts the closing of the connection (or, once an editor has been
    made, the watch over it). */
void instanceCreated();

/** An editor was made or deleted (counts open editors; the first marks the process). */
void editorOpened();
void editorClosed();

/** Whether this process still holds JUCE's X connection (message thread only). */
bool isOpen();
} // namespace lumidra::DisplayConnection
