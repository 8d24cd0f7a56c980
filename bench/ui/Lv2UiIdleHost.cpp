// A small LV2 UI host for the idle editor bench: one plug-in instance (made, never run: no audio)
// and its X11 UI in a window of the host's, the UI's idle callback called from the host's thread
// at 30 Hz (suil's rate when a host gives none, as jalv.gtk3 runs it) while the host waits on its
// X connection in between. After a settling time it measures, over a given time, the CPU and the
// wake-ups (voluntary context switches) of the whole process and of the host's thread (which is
// the UI's thread: JUCE's LV2 UI dispatches its messages there, in the idle callback, as DPF's
// UIs draw there).
//
//   lv2_ui_idle_host <bundle path or -> <plugin URI> <settle s> <measure s> [--no-ui]
//
// prints "process-cpu% process-wake-ups/s thread-cpu% thread-wake-ups/s" on one line; --no-ui
// measures the host with the instance alone (the host's own share). Run it on an X server.

#include "CpuTime.h"
#include "lv2host/Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr double idleHz = 30.0;

double now()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

using lumidra::bench::Usage;
using lumidra::bench::usage;

int xErrors = 0;

struct Host
{
    Display* display = nullptr;
    Window window = 0;
    int uiWrites = 0;

    LV2UI_Resize resize { this, [] (LV2UI_Feature_Handle h, int width, int height)
    {
        auto& host = *static_cast<Host*> (h);
        if (width > 0 && height > 0)
            XResizeWindow (host.display, host.window, (unsigned) width, (unsigned) height);
        return 0;
    } };

    /** Waits on the X connection until the deadline, handling what arrives. */
    void waitUntil (double deadline)
    {
        for (;;)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }

            const auto left = deadline - now();
            if (left <= 0)
                return;

            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            poll (&fd, 1, (int) (left * 1000.0) + 1);
        }
    }
};

/** The UI binary's descriptor of the given UI URI, or null. */
const LV2UI_Descriptor* findUiDescriptor (void* library, const char* uiUri)
{
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));

    for (uint32_t i = 0; entry != nullptr; ++i)
    {
        const auto* d = entry (i);
        if (d == nullptr)
            return nullptr;
        if (std::strcmp (d->URI, uiUri) == 0)
            return d;
    }

    return nullptr;
}

int fail (const char* what)
{
    std::fprintf (stderr, "lv2_ui_idle_host: %s\n", what);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
        return fail ("usage: lv2_ui_idle_host <bundle path or -> <plugin URI> <settle s> <measure s> [--no-ui]");

    const std::string bundle = argv[1], pluginUri = argv[2];
    const double settleSeconds = std::atof (argv[3]), measureSeconds = std::atof (argv[4]);
    const bool withUi = ! (argc > 5 && std::strcmp (argv[5], "--no-ui") == 0);

    // Xlib's default handler ends the process on any error; a host's toolkit reports them instead.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent* e)
    {
        if (++xErrors <= 3)
            std::fprintf (stderr, "lv2_ui_idle_host: X error %d (request %d.%d)\n", (int) e->error_code,
                          (int) e->request_code, (int) e->minor_code);
        return 0;
    });

    Host host;
    host.display = XOpenDisplay (nullptr);
    if (host.display == nullptr)
        return fail ("no X display");

    auto* world = lilv_world_new();
    lilv_world_load_all (world);

    if (bundle != "-")
    {
        auto* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
    }

    auto* pluginNode = lilv_new_uri (world, pluginUri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginNode);
    lilv_node_free (pluginNode);
    if (plugin == nullptr)
        return fail ("plug-in not found");

    auto instance = std::make_unique<lumidra::lv2host::Instance> (world, plugin, 512);
    if (! instance->isValid())
        return fail ("plug-in did not instantiate");

    auto* x11Class = lilv_new_uri (world, LV2_UI__X11UI);
    const LilvUI* ui = nullptr;
    auto* uis = lilv_plugin_get_uis (plugin);
    LILV_FOREACH (uis, i, uis)
        if (lilv_ui_is_a (lilv_uis_get (uis, i), x11Class))
            ui = lilv_uis_get (uis, i);

    if (withUi && ui == nullptr)
        return fail ("the plug-in has no X11 UI");

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle uiHandle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

    auto& map = lumidra::lv2host::urids();
    float sampleRate = 48000.0f, updateRate = (float) idleHz, scale = 1.0f;
    const auto atomFloat = map.map (LV2_ATOM__Float);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_UI__updateRate), sizeof (float), atomFloat, &updateRate },
        { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_UI__scaleFactor), sizeof (float), atomFloat, &scale },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    auto* lilvInstance = instance->getLilvInstance();
    LV2_Extension_Data_Feature dataAccess { lilv_instance_get_descriptor (lilvInstance)->extension_data };

    if (withUi)
    {
        host.window = XCreateSimpleWindow (host.display, DefaultRootWindow (host.display), 0, 0, 640, 480, 0, 0, 0);
        XSelectInput (host.display, host.window, StructureNotifyMask);
        XStoreName (host.display, host.window, "lv2_ui_idle_host");
        XMapRaised (host.display, host.window);
        // The UI makes its window inside ours on a connection of its own: ours must exist by then.
        XSync (host.display, False);

        const LV2_Feature mapFeature { LV2_URID__map, &map.mapFeature }, unmapFeature { LV2_URID__unmap, &map.unmapFeature },
            parentFeature { LV2_UI__parent, reinterpret_cast<void*> ((uintptr_t) host.window) },
            resizeFeature { LV2_UI__resize, &host.resize }, idleFeature { LV2_UI__idleInterface, nullptr },
            instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (lilvInstance) },
            dataFeature { LV2_DATA_ACCESS_URI, &dataAccess }, optionsFeature { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &parentFeature, &resizeFeature, &idleFeature,
                                          &instanceFeature, &dataFeature, &optionsFeature, nullptr };

        char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
        lilv_free (binaryPath);

        if (library == nullptr)
            return fail (dlerror());

        descriptor = findUiDescriptor (library, lilv_node_as_uri (lilv_ui_get_uri (ui)));
        if (descriptor == nullptr)
            return fail ("the UI binary has no descriptor of the UI");

        LV2UI_Widget widget = nullptr;
        uiHandle = descriptor->instantiate (descriptor, pluginUri.c_str(), bundlePath,
                                            [] (LV2UI_Controller c, uint32_t, uint32_t, uint32_t, const void*)
                                            { ++static_cast<Host*> (c)->uiWrites; },
                                            &host, &widget, features);
        lilv_free (bundlePath);

        if (uiHandle == nullptr)
            return fail ("the UI did not instantiate");

        if (descriptor->extension_data != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        if (auto* show = descriptor->extension_data != nullptr
                             ? static_cast<const LV2UI_Show_Interface*> (descriptor->extension_data (LV2_UI__showInterface))
                             : nullptr;
            show != nullptr && widget == nullptr)
            show->show (uiHandle);

        XFlush (host.display);
    }

    // One loop throughout: idle at its rate, the X connection in between.
    const auto runFor = [&] (double seconds)
    {
        const auto end = now() + seconds;
        for (auto next = now(); next < end; next += 1.0 / idleHz)
        {
            if (idle != nullptr)
                idle->idle (uiHandle);

            host.waitUntil (std::min (next + 1.0 / idleHz, end));
        }
    };

    runFor (settleSeconds);
    const auto thread0 = usage (RUSAGE_THREAD), process0 = usage (RUSAGE_SELF);
    const auto start = now();
    runFor (measureSeconds);
    const auto thread1 = usage (RUSAGE_THREAD), process1 = usage (RUSAGE_SELF);
    const auto elapsed = now() - start;

    std::printf ("%.4f %.2f %.4f %.2f\n", 100.0 * (process1.cpuSeconds - process0.cpuSeconds) / elapsed,
                 (double) (process1.wakeUps - process0.wakeUps) / elapsed,
                 100.0 * (thread1.cpuSeconds - thread0.cpuSeconds) / elapsed,
                 (double) (thread1.wakeUps - thread0.wakeUps) / elapsed);
    std::fflush (stdout);

    if (xErrors > 0)
        std::fprintf (stderr, "lv2_ui_idle_host: %d X errors\n", xErrors);

    if (uiHandle != nullptr)
        descriptor->cleanup (uiHandle);

    instance.reset();
    lilv_uis_free (uis);
    lilv_node_free (x11Class);
    lilv_world_free (world);

    if (host.window != 0)
        XDestroyWindow (host.display, host.window);
    XCloseDisplay (host.display);

    // The UI's library stays loaded: some UIs leave threads or handlers behind that would run in
    // unloaded code.
    return 0;
}
