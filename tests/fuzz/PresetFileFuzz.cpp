// libFuzzer target: arbitrary bytes as a preset file and as a quick-load index, through the
// readers and through a processor's PresetManager (load and slot-table read). All files live in a
// temporary folder; the real home and "/opt" are never touched.

#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>

namespace
{
// A bare processor with three parameters and no graph or editor, enough for a PresetManager to
// load presets into.
class FuzzProcessor : public TarmelAudioProcessor
{
public:
    FuzzProcessor()
        : TarmelAudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        init();
    }

    const juce::String getName() const override          { return "Preset Fuzz"; }
    juce::AudioProcessorEditor* createEditor() override  { return nullptr; }
    void buildGraph() override {}
    bool isParameterStoredInPreset (int index) override  { return index != 3; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("shape", 1), "Shape",
                                                                  juce::StringArray { "Soft", "Medium", "Hard" }, 1));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("lock", 1), "Lock", false));
    }
};

// Built once per run: it points the preset folder roots into a fresh temporary folder, seeds a
// valid preset there, then creates the processor.
struct Fixture
{
    Fixture()
    {
        // The temporary name does not exist yet, so it is made into a folder that holds both the
        // config and opt roots.
        root = juce::File::createTempFile ("preset-fuzz");
        root.createDirectory();
        // This runs before any folder is asked for and before the processor exists, so later
        // preset folder lookups resolve inside the temporary folder.
        lumidra::presets::setFolderRootsForTesting (root.getChildFile ("config"), root.getChildFile ("opt"));

        const auto userFolder = lumidra::presets::getUserPresetsFolder();
        presetFile = userFolder.getChildFile ("Fuzzed.Tarmelpr");
        // A valid preset exists before the processor is built, so findPreset can return its id;
        // every input later overwrites this same file.
        presetFile.replaceWithText ("<Tarmel><PARAM id=\"level\" value=\"1\"/></Tarmel>");
        indexFile = userFolder.getChildFile ("Quick Load/index.xml");
        // The Quick Load folder is created up front so that later writes of the index file have a
        // folder to go into.
        indexFile.getParentDirectory().createDirectory();

        processor = std::make_unique<FuzzProcessor>();
        presetId = processor->presetManager->findPreset ("User Presets", "Fuzzed").id;
    }

    // Members are initialised before the constructor body, so the JUCE runtime is up before any
    // file or processor work.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File root, presetFile, indexFile;
    std::unique_ptr<FuzzProcessor> processor;
    int presetId = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* fixture = new Fixture();   // one processor for the whole run

    juce::String error;

    if (auto xml = lumidra::presets::parseXmlText (data, size, error))
    {
        // Results are discarded; these readers only have to survive the bytes.
        lumidra::presets::isPresetDocument (*xml);

        for (const auto& entry : lumidra::presets::parseQuickLoadIndex (*xml))
            lumidra::presets::parseSlotNumber (entry.name);
    }

    auto& manager = *fixture->processor->presetManager;

    fixture->presetFile.replaceWithData (data, size);

    // Malformed presets are expected to throw PresetException; any other exception or crash fails
    // the run.
    try
    {
        manager.setCurrentPreset (fixture->presetId);
    }
    catch (const PresetException&)
    {
    }

    fixture->indexFile.replaceWithData (data, size);
    // The manager re-reads its slot table from the fuzzed index.
    manager.quickLoadIndexChanged (fixture->indexFile);

    return 0;
}
