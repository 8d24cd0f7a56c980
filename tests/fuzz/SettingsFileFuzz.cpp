// libFuzzer target: arbitrary bytes as the settings file, read by a new settings object (as when the
// first editor of a process opens) and by an existing one catching up with a change (as when
// another process wrote it). The file lives in the home folder tools/fuzz.sh points at a folder of
// its build; the real one is never touched.

#include "framework/input/SettingsFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();   // lives until the process ends
    juce::ignoreUnused (juceRuntime);

    const auto file = SettingsFile::getDefaultLocation();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);

    if ((size & 1) == 0)
        delete SettingsFile::getInstance();

    // Without listeners getInstance catches up with the file at once.
    if (auto* settings = SettingsFile::getInstance())
        settings->getIntValue ("uiScale", 100);

    return 0;
}
