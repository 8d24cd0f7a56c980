// Lumidra Verb's render-equality table: every mode at every block size and rate against the
// render at 1024 samples. Argument: the render's length in seconds (default 4).

#include "framework/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "RenderEqualityTable.h"

#include <VerbBinaryData.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::max (0.5, std::atof (argv[1])) : 4.0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
        lumidra::equality::printTable ("Lumidra Verb", lumidra::equality::modeNamesOf<CorvanePluginProcessor>(),
                                       lumidra::equality::factoryFor<CorvanePluginProcessor> ("reverbMode"), seconds);
        juce::DeletedAtShutdown::deleteAll();
    }

    return 0;
}
