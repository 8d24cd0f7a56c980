// Lumidra Verb's host-state restore with 0, 60,000 and 600,000 parameters of no version of ours
// in the state (half before its own parameters, half after): the restore as the host calls it
// (setStateInformation) against the whole text parsed and then loaded (the shared guard's parse
// and loadStateXml, what the restore did before it filtered the text). Per case: wall and thread
// CPU time of one restore (best of the runs), the bytes it asks of malloc on its thread, and the
// rise of the process's peak resident memory during the first run. Each case runs in a process
// of its own, so that no case inherits another's heap. Works in a temporary home.
//
//   state_restore_bench [unknown parameter counts, default 0,60000,600000] [runs, default 3]

#include <malloc.h>   // before the counter's own malloc

#include "TemporaryHome.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/input/XmlParsing.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "AllocationCounter.h"

#include <VerbBinaryData.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
double wallSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** A "Vm..." figure of /proc/self/status in kB, or -1. */
long statusKilobytes (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;

    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key) + 1);

    return -1;
}

/** Sets the peak resident size back to the current one; false where the kernel does not allow it. */
bool resetPeakResidentSize()
{
    std::ofstream out ("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

/** A fresh instance's state with `unknown` parameters of no version of ours around its own. */
juce::MemoryBlock paddedState (CorvanePluginProcessor& processor, int unknown)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const std::string text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);

    const auto foreign = [] (int from, int to)
    {
        std::string s;
        s.reserve ((size_t) (to - from) * 42);

        for (int i = from; i < to; ++i)
            s += "  <PARAM id=\"unknown" + std::to_string (i) + "\" value=\"0.5\"/>\r\n";

        return s;
    };

    const auto firstOwn = text.find ("<PARAM ");
    const auto end = text.rfind ("</");
    const auto padded = text.substr (0, firstOwn) + foreign (0, unknown / 2) + text.substr (firstOwn, end - firstOwn)
                      + foreign (unknown / 2, unknown) + text.substr (end);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) padded.size());
    out.write (padded.data(), padded.size());
    out.writeByte (0);
    out.flush();
    return block;
}

// The two restores, apart, so that callgrind can count one of them alone:
//   valgrind --tool=callgrind --toggle-collect='*restoreFiltered*' state_restore_bench --case filtered 600000 1
__attribute__ ((noinline)) void restoreWhole (CorvanePluginProcessor& processor, const char* text, size_t size)
{
    if (auto document = lumidra::parseXmlBytes (text, size, nullptr, 64))
        processor.loadStateXml (*document, 0);
}

__attribute__ ((noinline)) void restoreFiltered (CorvanePluginProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

/** One case in this process: prints "wall cpu bytes rise" (rise in kB, -1 when unknown). */
int runCase (bool whole, int unknown, int runs)
{
    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));

    double bestWall = 1.0e30, bestCpu = 1.0e30;
    long long bytes = 0;
    long rise = -1;

    {
        auto processor = std::make_unique<CorvanePluginProcessor>();
        const auto state = paddedState (*processor, unknown);
        const auto* text = static_cast<const char*> (state.getData()) + 8;
        const auto textSize = state.getSize() - 9;

        for (int run = 0; run < runs; ++run)
        {
            malloc_trim (0);
            const auto residentBefore = statusKilobytes ("VmRSS:");
            const auto peakReset = run == 0 && resetPeakResidentSize();
            const auto bytesBefore = lumidra::bench::threadAllocatedBytes();
            const auto wallStart = wallSeconds();
            const auto cpuStart = threadCpuSeconds();

            if (whole)
                restoreWhole (*processor, text, textSize);
            else
                restoreFiltered (*processor, state);

            bestCpu = std::min (bestCpu, threadCpuSeconds() - cpuStart);
            bestWall = std::min (bestWall, wallSeconds() - wallStart);

            if (run == 0)
            {
                bytes = lumidra::bench::threadAllocatedBytes() - bytesBefore;

                if (peakReset)
                    rise = statusKilobytes ("VmHWM:") - residentBefore;
            }
        }

        if (processor->valueTreeState->state.getNumChildren() > processor->getParameters().size() + 1)
        {
            std::fprintf (stderr, "the restored state kept unknown elements\n");
            return 1;
        }
    }

    juce::DeletedAtShutdown::deleteAll();
    std::printf ("%.6f %.6f %lld %ld\n", bestWall, bestCpu, bytes, rise);
    return 0;
}

struct Figures
{
    double wall = 0, cpu = 0;
    long long bytes = 0;
    long rise = -1;
    bool ok = false;
};

Figures runChild (const std::string& self, bool whole, int unknown, int runs)
{
    const auto command = "'" + self + "' --case " + (whole ? "whole" : "filtered") + " " + std::to_string (unknown) + " "
                       + std::to_string (runs);
    Figures f;

    if (auto* pipe = popen (command.c_str(), "r"))
    {
        f.ok = std::fscanf (pipe, "%lf %lf %lld %ld", &f.wall, &f.cpu, &f.bytes, &f.rise) == 4;
        f.ok = pclose (pipe) == 0 && f.ok;
    }

    return f;
}

std::string megabytes (double bytes)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f MB", bytes / 1.0e6);
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 5 && std::strcmp (argv[1], "--case") == 0)
        return runCase (std::strcmp (argv[2], "whole") == 0, std::atoi (argv[3]), std::max (1, std::atoi (argv[4])));

    std::vector<int> counts { 0, 60000, 600000 };

    if (argc > 1)
    {
        counts.clear();

        for (const auto& token : juce::StringArray::fromTokens (argv[1], ",", ""))
            counts.push_back (token.getIntValue());
    }

    const auto runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;

    // Children inherit the temporary home; the real one is never touched.
    const auto home = lumidra::bench::useTemporaryHome ("lumidra-state-bench");

    if (home.empty())
        return 1;

    char self[4096] = {};
    const auto length = readlink ("/proc/self/exe", self, sizeof (self) - 1);

    if (length <= 0)
        return 1;

    std::printf ("Lumidra Verb host-state restore, best of %d runs per case, each case in a process of its own\n", runs);
    std::printf ("time: wall and thread CPU; bytes: asked of malloc on the restoring thread; peak rise: VmHWM over VmRSS before\n\n");
    std::printf ("%10s  %-9s %10s %10s %12s %12s\n", "unknown", "path", "wall ms", "cpu ms", "bytes", "peak rise");

    int failures = 0;

    for (const auto unknown : counts)
    {
        Figures figures[2];

        for (const auto whole : { true, false })
        {
            auto& f = figures[whole ? 0 : 1];
            f = runChild (self, whole, unknown, runs);

            if (! f.ok)
            {
                std::printf ("%10d  %-9s failed\n", unknown, whole ? "whole" : "filtered");
                ++failures;
                continue;
            }

            std::printf ("%10d  %-9s %10.2f %10.2f %12s %12s\n", unknown, whole ? "whole" : "filtered", f.wall * 1000.0,
                         f.cpu * 1000.0, megabytes ((double) f.bytes).c_str(),
                         f.rise < 0 ? "n/a" : megabytes ((double) f.rise * 1024.0).c_str());
        }

        if (figures[0].ok && figures[1].ok && figures[1].cpu > 0 && figures[1].bytes > 0)
            std::printf ("%10s  whole/filtered: cpu x%.1f, bytes x%.1f\n", "", figures[0].cpu / figures[1].cpu,
                         (double) figures[0].bytes / (double) figures[1].bytes);
    }

    juce::File (home).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
