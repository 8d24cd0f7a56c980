// JUCE's Linux plug-in message thread (the very class the LV2 and VST3 wrappers run) idle and
// under posted calls: the thread's CPU (% of a core), how often it is switched in per second, and
// the latency of a call posted from another thread at a random moment (median, 99th percentile,
// worst); first as JUCE runs it, with several timer slacks (which stretch its 1 ms sleeps), then
// with the plug-ins' idle wait (lumidra::MessageThreadIdle). Run it under `xvfb-run -a` (the
// thread connects to an X server).
//
// Usage: message_thread_bench [--seconds S] [--posts N] [--slacks ns,ns,...]   (0: the default)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "framework/threads/MessageThreadIdle.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** CPU seconds and times switched in of one thread of this process. */
std::pair<double, double> threadFigures (int tid)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
    double ns = 0.0, waiting = 0.0, switches = 0.0;
    stat >> ns >> waiting >> switches;
    return { 1e-9 * ns, switches };
}

/** Runs the function on the message thread and waits for it. */
template <typename Function>
void runOnMessageThread (Function&& function)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { function(); done.signal(); });
    done.wait (5000);
}

double percentile (std::vector<double> v, double p)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[(size_t) std::min<double> ((double) v.size() - 1, p * (double) (v.size() - 1) + 0.5)];
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 5.0;
    int posts = 300;
    std::vector<long> slacks { 0, 1000000, 2000000, 3000000, 5000000 };

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--seconds")      seconds = std::atof (value.c_str());
        else if (key == "--posts")   posts = std::max (1, std::atoi (value.c_str()));
        else if (key == "--slacks")
        {
            slacks.clear();
            for (const auto& item : juce::StringArray::fromTokens (value, ",", ""))
                slacks.push_back (item.getLargeIntValue());
        }
        else
        {
            std::fprintf (stderr, "Unknown option %s\n", key.c_str());
            return 2;
        }
    }

    // A program, not a JUCE application: as inside a host.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    int tid = 0;
    runOnMessageThread ([&] { tid = (int) gettid(); });

    std::printf ("JUCE plug-in message thread, idle over %.1f s and %d posted calls per row\n\n", seconds, posts);
    std::printf ("| timer slack | CPU %% of a core | switched in /s | latency median ms | p99 ms | worst ms |\n|---|---|---|---|---|---|\n");

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> gap (0.0, 0.02);

    auto row = [&] (const std::string& label)
    {
        const auto before = threadFigures (tid);
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const auto wall = 1e-3 * (juce::Time::getMillisecondCounterHiRes() - wallStart);
        const auto after = threadFigures (tid);

        std::vector<double> latencies;
        for (int i = 0; i < posts; ++i)
        {
            std::this_thread::sleep_for (std::chrono::duration<double> (gap (rng)));
            juce::WaitableEvent arrived;
            double received = 0.0;
            const auto sent = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::callAsync ([&] { received = juce::Time::getMillisecondCounterHiRes(); arrived.signal(); });
            arrived.wait (5000);
            latencies.push_back (received - sent);
        }

        std::printf ("| %s | %.3f | %.0f | %.2f | %.2f | %.2f |\n", label.c_str(), 100.0 * (after.first - before.first) / wall,
                     (after.second - before.second) / wall, percentile (latencies, 0.5), percentile (latencies, 0.99),
                     percentile (latencies, 1.0));
        std::fflush (stdout);
    };

    for (const auto slack : slacks)
    {
        long applied = 0;
        runOnMessageThread ([&]
        {
            prctl (PR_SET_TIMERSLACK, (unsigned long) slack, 0, 0, 0);
            applied = (long) prctl (PR_GET_TIMERSLACK, 0, 0, 0, 0);
        });
        row ("slack " + std::to_string (applied / 1000) + " us" + (slack == 0 ? " (default)" : ""));
    }

    runOnMessageThread ([] { prctl (PR_SET_TIMERSLACK, 0ul, 0, 0, 0); });
    lumidra::MessageThreadIdle::post();
    row (std::string ("idle wait, default slack") + (lumidra::MessageThreadIdle::isPosted() ? "" : " (not posted)"));
    return 0;
}
