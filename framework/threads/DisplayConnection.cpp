// JUCE's X declarations are asked for before the first JUCE header (no precompiled header here).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/threads/DisplayConnection.h"
#include "framework/threads/MessageThreadIdle.h"

#include <atomic>
#include <cstdlib>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace lumidra::DisplayConnection
{
namespace
{
std::atomic<bool> editorMade { false };
std::atomic<int> openEditors { 0 };

#if JUCE_LINUX
using ExitHandler = void (*) (::Display*, void*);
using SetExitHandler = void (*) (::Display*, ExitHandler, void*);

/** Xlib calls this after its I/O error handler when the server has gone, in place of exit(). */
void connectionLost (::Display* display, void*)
{
    // An open editor cannot live on without its server: end as Xlib would have.
    if (openEditors.load() > 0)
        std::exit (1);

    // The connection is dead (Xlib turns further calls on it into no-ops); its socket would wake
    // the message thread for ever.
    if (auto* symbols = juce::X11Symbols::getInstance())
        juce::LinuxEventLoop::unregisterFdCallback (symbols->xConnectionNumber (display));
}

/** Xlib's XSetIOErrorExitHandler (libX11 1.7 and later), from the libX11 JUCE has loaded. */
SetExitHandler findSetExitHandler()
{
    auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return library != nullptr ? reinterpret_cast<SetExitHandler> (dlsym (library, "XSetIOErrorExitHandler")) : nullptr;
}

void watchConnection()
{
    static const auto setExitHandler = findSetExitHandler();
    static ::Display* watched = nullptr;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr || display == watched || setExitHandler == nullptr)
        return;

    setExitHandler (display, connectionLost, nullptr);
    watched = display;
}

bool onPluginMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread() && MessageThreadIdle::isPluginMessageThread();
}
#endif
} // namespace

void instanceCreated()
{
   #if JUCE_LINUX
    juce::MessageManager::callAsync ([]
    {
        if (! onPluginMessageThread())
            return;

        if (editorMade.load())
            watchConnection();
        else
            juce::XWindowSystem::deleteInstance();   // JUCE opens it again for the first window
    });
   #endif
}

void editorOpened()
{
    editorMade = true;
    ++openEditors;

   #if JUCE_LINUX
    // After the editor's window (and with it the connection) exists.
    juce::MessageManager::callAsync ([] { watchConnection(); });
   #endif
}

void editorClosed()
{
    --openEditors;
}

bool isOpen()
{
   #if JUCE_LINUX
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() != nullptr;
   #else
    return false;
   #endif
}
} // namespace lumidra::DisplayConnection
