// Lumidra Verb's restore of crafted host states and preset documents, each shape at 10,000 and
// 40,000 (or the given counts): N comments after the root, N attributes on the root, on a PARAM or
// on the PRESET, N children of the PRESET. Per case the wall time of one restore (best of the
// runs), whether it applied, and the ratio of the largest count's time to the smallest's beside
// the ratio of the counts (linear cost: about equal). Goal: linear, under 100 ms at 40,000.
// Works in a temporary home.
//
//   state_shapes_bench [counts, default 10000,40000] [runs, default 3]

#include "TemporaryHome.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/input/XmlParsing.h"
#include "verb/processor/CorvanePluginProcessor.h"
#include "StateEnvelope.h"

#include <VerbBinaryData.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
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

std::string repeated (int count, const std::function<std::string (int)>& piece)
{
    std::string s;

    for (int i = 0; i < count; ++i)
        s += piece (i);

    return s;
}

std::string attributes (int count)
{
    return repeated (count, [] (int i) { return " x" + std::to_string (i) + "=\"1\""; });
}

struct Shape
{
    const char* name;
    std::function<std::string (int)> text;   // the state document for a count
};

/** The document of a state whose reverbDecayTime is 20 s, shaped by the count. */
std::vector<Shape> shapes()
{
    const std::string root = "<Tarmel pluginName=\"Lumidra Verb\" pluginVersion=\"66817\"";
    const std::string param = "<PARAM id=\"reverbDecayTime\" value=\"20\"";

    return {
        { "comments after the root", [=] (int n) { return root + ">" + param + "/></Tarmel>" + repeated (n, [] (int) { return std::string ("<!-- c -->"); }); } },
        { "attributes on the root", [=] (int n) { return root + attributes (n) + ">" + param + "/></Tarmel>"; } },
        { "attributes on a PARAM", [=] (int n) { return root + ">" + param + attributes (n) + "/></Tarmel>"; } },
        { "attributes on the PRESET", [=] (int n) { return root + ">" + param + "/><PRESET name=\"x\"" + attributes (n) + "/></Tarmel>"; } },
        { "children of the PRESET", [=] (int n) { return root + ">" + param + "/><PRESET name=\"x\">" + repeated (n, [] (int) { return std::string ("<c/>"); }) + "</PRESET></Tarmel>"; } },
    };
}

float decayTime (CorvanePluginProcessor& processor)
{
    auto* parameter = processor.valueTreeState->getParameter ("reverbDecayTime");
    return parameter->convertFrom0to1 (parameter->getValue());
}

/** Best wall time of `runs` restores, and whether the last one applied the document's value. */
std::pair<double, bool> measure (CorvanePluginProcessor& processor, const std::function<void()>& restore, int runs)
{
    double best = 1.0e30;
    bool applied = false;

    for (int run = 0; run < runs; ++run)
    {
        auto* parameter = processor.valueTreeState->getParameter ("reverbDecayTime");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (5.0f));

        const auto start = wallSeconds();
        restore();
        best = std::min (best, wallSeconds() - start);
        applied = std::abs (decayTime (processor) - 20.0f) < 0.01f;
    }

    return { best, applied };
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<int> counts { 10000, 40000 };

    if (argc > 1)
    {
        counts.clear();

        for (const auto& token : juce::StringArray::fromTokens (argv[1], ",", ""))
            counts.push_back (std::max (1, token.getIntValue()));
    }

    const auto runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;

    const auto home = lumidra::bench::useTemporaryHome ("lumidra-shapes-bench");

    if (home.empty())
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));

    {
        CorvanePluginProcessor processor;

        std::printf ("Lumidra Verb: restore of crafted documents, best of %d runs (host state: setStateInformation;\n", runs);
        std::printf ("preset: the shared reader and loadStateXml in preset form). Goal: linear, under 100 ms at 40,000.\n\n");
        std::printf ("%-26s %-7s %9s %10s %-9s\n", "shape", "path", "count", "wall ms", "outcome");

        for (const auto& shape : shapes())
        {
            for (const auto preset : { false, true })
            {
                std::vector<double> times;

                for (const auto count : counts)
                {
                    const auto text = shape.text (count);
                    const auto block = lumidra::test::stateEnvelope (text);

                    const auto [seconds, applied] = measure (processor, [&]
                    {
                        if (! preset)
                            processor.setStateInformation (block.data(), (int) block.size());
                        else if (auto document = lumidra::parseXmlBytes (text.data(), text.size()))
                            processor.loadStateXml (*document, 1);
                    }, runs);

                    times.push_back (seconds);
                    std::printf ("%-26s %-7s %9d %10.2f %-9s\n", shape.name, preset ? "preset" : "state", count, seconds * 1000.0,
                                 applied ? "applied" : "refused");
                }

                if (counts.size() > 1 && times.front() > 0)
                    std::printf ("%-26s %-7s time ratio %.1f for a count ratio of %.1f\n", shape.name, preset ? "preset" : "state",
                                 times.back() / times.front(), (double) counts.back() / (double) counts.front());
            }
        }
    }

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
