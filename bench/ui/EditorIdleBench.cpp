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
// Run it on an X server (xvfb-run -a): the editor is shown in a window. Each child process gets a
// fresh temporary home.

#include "framework/EmbeddedResources.h"
#include "ui/EditorTicker.h"
#include "ui/ModeLabel.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

struct Usage
{
    double cpuSeconds = 0;
    long wakeUps = 0;
};

Usage usage (int who)
{
    rusage u {};
    getrusage (who, &u);
    return { (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec * 1e-6
                 + (double) u.ru_stime.tv_sec + (double) u.ru_stime.tv_usec * 1e-6,
             u.ru_nvcsw };
}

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
        std::vector<double> columns[4];
        juce::String driven;

        for (int i = 0; i < starts; ++i)
        {
            juce::TemporaryFile home;
            home.getFile().createDirectory();
            const auto homePath = home.getFile().getFullPathName();
            juce::ChildProcess child;

            if (! child.start (juce::StringArray { "/usr/bin/env", "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/.config",
                                                   self, "--measure", mode == 0 ? "ticker" : "timers" },
                               juce::ChildProcess::wantStdOut))
                continue;

            const auto out = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");
            home.getFile().deleteRecursively();

            if (out.size() != 5)
            {
                std::fprintf (stderr, "measurement failed: %s\n", out.joinIntoString (" ").toRawUTF8());
                continue;
            }

            for (int c = 0; c < 4; ++c)
                columns[c].push_back (out[c].getDoubleValue());

            driven = out[4] + (mode == 0 ? " by 1" : " timers");
        }

        for (int c = 0; c < 4; ++c)
            results[mode][c] = median (columns[c]);

        std::printf ("%-10s %8s %17.2f %18.2f %20.1f %22.1f\n", mode == 0 ? "ticker" : "5 timers", driven.toRawUTF8(),
                     results[mode][0], results[mode][1], results[mode][2], results[mode][3]);
    }

    std::printf ("ticker / 5 timers: message thread CPU %.2f, process CPU %.2f, thread wake-ups %.2f, process wake-ups %.2f\n",
                 results[0][0] / juce::jmax (1e-9, results[1][0]), results[0][1] / juce::jmax (1e-9, results[1][1]),
                 results[0][2] / juce::jmax (1e-9, results[1][2]), results[0][3] / juce::jmax (1e-9, results[1][3]));
    return 0;
}
