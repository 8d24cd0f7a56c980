// What an open, idle Lumidra Verb editor costs (no audio, nothing touched): CPU of the message
// thread and of the whole process, and wake-ups (voluntary context switches) per second, over a
// few seconds after it settles, each figure from a fresh process (median of several).
//
// Two ways of driving the meters, side by side:
// - ticker: the editor's one timer for every meter and animation, slowing down once all is quiet
//   (as built);
// - 5 timers: each of the five meters polled by a 16 ms timer of its own (how the meters were
//   driven before; the same polling code, only the timers differ).
//
// Then the same through LV2, beside the peer: Lumidra Verb's LV2 UI and Dragonfly Hall's GUI, each
// in a fresh process of lv2_ui_idle_host (a small X11 UI host of ours, no audio, the UI's idle
// called at 30 Hz as jalv.gtk3 does), and the host with the instance alone, its own share. The
// rows of a plug-in that is not there (dragonfly-reverb-lv2 not installed, lilv missing at build
// time) are left out.
//
// Most of what remains of the wake-ups is JUCE 7.0.5's own: each window's vblank timer
// (LinuxComponentPeer) runs at the display's refresh rate for as long as the window exists, 100 Hz
// where the display reports none (as Xvfb); every text field registers a global mouse listener,
// for which the desktop polls the pointer every 100 ms; and JUCE's timer thread wakes more than
// once for each callback (posting it, then hearing it arrived). Through LV2 the host's idle paces
// the callbacks.
//
// Run it on an X server (xvfb-run -a): the editor is shown in a window. Each child process gets a
// fresh temporary home.

#include "CpuTime.h"

#include "framework/embedded/EmbeddedResources.h"
#include "ui/EditorTicker.h"
#include "ui/ModeLabel.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <juce_gui_basics/juce_gui_basics.h>


#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

using lumidra::bench::Usage;
using lumidra::bench::usage;

/** A meter polled by a timer of its own, as the meters were. */
struct OwnTimer : juce::Timer
{
    explicit OwnTimer (EditorTicker::Client& c) : client (c) { startTimer (16); }
    ~OwnTimer() override { stopTimer(); }
    void timerCallback() override { client.tick(); }
    EditorTicker::Client& client;
};

void collectMeters (juce::Component& c, std::vector<EditorTicker::Client*>& meters)
{
    if (auto* client = dynamic_cast<EditorTicker::Client*> (&c); client != nullptr && dynamic_cast<ModeLabel*> (&c) == nullptr)
        meters.push_back (client);

    for (auto* child : c.getChildren())
        collectMeters (*child, meters);
}

int measureOnce (bool ownTimers, int seconds)
{
    // JUCE installs its X error handler only for applications: a window on a bare X server would
    // otherwise end the program on the first BadAtom.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);

    auto processor = std::make_unique<CorvanePluginProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> wrapper (processor->createEditor());
    auto& editor = *dynamic_cast<ResizableEditorBase&> (*wrapper).editor;

    std::vector<std::unique_ptr<OwnTimer>> timers;

    if (ownTimers)
    {
        std::vector<EditorTicker::Client*> meters;
        collectMeters (editor, meters);

        for (auto* meter : meters)
        {
            editor.ticker.remove (*meter);
            timers.push_back (std::make_unique<OwnTimer> (*meter));
        }
    }

    wrapper->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    wrapper->setVisible (true);

    // One blocking loop, as a Standalone runs it (runDispatchLoopUntil polls every millisecond, and
    // a stopped loop cannot run again): settle, then measure.
    // JUCE's window repainter polls at 100 Hz until 3 s after the last paint: settle past it.
    constexpr int settleMs = 4000;
    Usage thread0, process0, thread1, process1;
    double start = 0, elapsed = 0;

    juce::Timer::callAfterDelay (settleMs, [&]
    {
        thread0 = usage (RUSAGE_THREAD);
        process0 = usage (RUSAGE_SELF);
        start = juce::Time::getMillisecondCounterHiRes();

        juce::Timer::callAfterDelay (seconds * 1000, [&]
        {
            thread1 = usage (RUSAGE_THREAD);
            process1 = usage (RUSAGE_SELF);
            elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    std::printf ("%.4f %.4f %.2f %.2f %zu\n",
                 100.0 * (thread1.cpuSeconds - thread0.cpuSeconds) / elapsed,
                 100.0 * (process1.cpuSeconds - process0.cpuSeconds) / elapsed,
                 (double) (thread1.wakeUps - thread0.wakeUps) / elapsed,
                 (double) (process1.wakeUps - process0.wakeUps) / elapsed,
                 ownTimers ? timers.size() : (size_t) editor.ticker.getNumClients());

    timers.clear();
    wrapper.reset();
    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/** Runs the command with a fresh temporary home, starts times, and gives the median of each
    number of its one output line (empty when no run gave numbers). */
std::vector<double> medianOfRuns (const juce::StringArray& command, int starts, int numbers)
{
    std::vector<std::vector<double>> columns ((size_t) numbers);

    for (int i = 0; i < starts; ++i)
    {
        juce::TemporaryFile home;
        home.getFile().createDirectory();
        const auto homePath = home.getFile().getFullPathName();
        juce::StringArray args { "/usr/bin/env", "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/.config" };
        args.addArray (command);
        juce::ChildProcess child;

        if (! child.start (args, juce::ChildProcess::wantStdOut))
            continue;

        const auto out = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");
        home.getFile().deleteRecursively();

        if (out.size() < numbers)
        {
            std::fprintf (stderr, "measurement failed: %s\n", out.joinIntoString (" ").toRawUTF8());
            continue;
        }

        for (int c = 0; c < numbers; ++c)
            columns[(size_t) c].push_back (out[c].getDoubleValue());
    }

    std::vector<double> result;

    if (! columns[0].empty())
        for (auto& c : columns)
            result.push_back (median (c));

    return result;
}

#ifdef LUMIDRA_LV2_UI_HOST
/** Our LV2 UI beside Dragonfly Hall's, in the same host. */
void compareLv2Uis (int seconds, int starts)
{
    const juce::String host (LUMIDRA_LV2_UI_HOST), settle ("4"), measure = juce::String (seconds);
    const struct { const char* name; juce::String bundle, uri; bool ui; } rows[] = {
        { "host only", "-", "https://github.com/michaelwillis/dragonfly-reverb", false },
        { "Lumidra Verb", LUMIDRA_VERB_LV2_BUNDLE, "https://ketrel-audio.example/plugins/lumidra-verb", true },
        { "Dragonfly Hall", "-", "https://github.com/michaelwillis/dragonfly-reverb", true },
    };

    std::printf ("\nLV2 UI open and idle in lv2_ui_idle_host (X11 UI, no audio, idle called at 30 Hz), %d s from 4 s after it "
                 "opened, median of %d fresh starts\n", seconds, starts);
    std::printf ("%-16s %17s %20s %16s %20s\n", "plug-in", "whole process %", "process wake-ups/s", "GUI thread %",
                 "thread wake-ups/s");

    std::vector<double> results[3];

    for (int r = 0; r < 3; ++r)
    {
        juce::StringArray command { host, rows[r].bundle, rows[r].uri, settle, measure };
        if (! rows[r].ui)
            command.add ("--no-ui");

        results[r] = medianOfRuns (command, starts, 4);

        if (results[r].empty())
        {
            std::printf ("%-16s %s\n", rows[r].name, r == 1 ? "(not measured: the bundle did not load)"
                                                             : "(skipped: dragonfly-reverb-lv2 is not installed)");
            continue;
        }

        std::printf ("%-16s %17.2f %20.1f %16.2f %20.1f\n", rows[r].name, results[r][0], results[r][1], results[r][2],
                     results[r][3]);
    }

    if (! results[1].empty() && ! results[2].empty())
        std::printf ("Lumidra Verb / Dragonfly Hall: process CPU %.2f, process wake-ups %.2f, GUI thread CPU %.2f, "
                     "GUI thread wake-ups %.2f\n",
                     results[1][0] / juce::jmax (1e-9, results[2][0]), results[1][1] / juce::jmax (1e-9, results[2][1]),
                     results[1][2] / juce::jmax (1e-9, results[2][2]), results[1][3] / juce::jmax (1e-9, results[2][3]));
}
#endif

} // namespace

int main (int argc, char** argv)
{
    constexpr int seconds = 5, starts = 3;

    if (argc == 3 && juce::String (argv[1]) == "--measure")
        return measureOnce (juce::String (argv[2]) == "timers", seconds);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::printf ("Lumidra Verb editor open and idle (no audio), %d s from 4 s after it opened, median of %d fresh starts\n", seconds, starts);
    std::printf ("%-10s %8s %17s %18s %20s %22s\n", "meters", "driven", "message thread %", "whole process %",
                 "thread wake-ups/s", "process wake-ups/s");

    double results[2][4] {};

    for (int mode = 0; mode < 2; ++mode)
    {
        const auto medians = medianOfRuns ({ self, "--measure", mode == 0 ? "ticker" : "timers" }, starts, 5);

        for (int c = 0; c < 4 && c < (int) medians.size(); ++c)
            results[mode][c] = medians[(size_t) c];

        const auto driven = medians.empty() ? juce::String ("-")
                                            : juce::String ((int) medians[4]) + (mode == 0 ? " by 1" : " timers");
        std::printf ("%-10s %8s %17.2f %18.2f %20.1f %22.1f\n", mode == 0 ? "ticker" : "5 timers", driven.toRawUTF8(),
                     results[mode][0], results[mode][1], results[mode][2], results[mode][3]);
    }

    std::printf ("ticker / 5 timers: message thread CPU %.2f, process CPU %.2f, thread wake-ups %.2f, process wake-ups %.2f\n",
                 results[0][0] / juce::jmax (1e-9, results[1][0]), results[0][1] / juce::jmax (1e-9, results[1][1]),
                 results[0][2] / juce::jmax (1e-9, results[1][2]), results[0][3] / juce::jmax (1e-9, results[1][3]));

#ifdef LUMIDRA_LV2_UI_HOST
    compareLv2Uis (seconds, starts);
#endif
    return 0;
}
