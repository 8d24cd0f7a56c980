// Background presets: documents that set parameters and mappers of named processors inside the
// graph, below the front-panel parameters (modes, global and ducker settings, embedded defaults).
//
//   <BackgroundPreset tag="Reverb">               the group of the processors it applies to
//     <Processor name="modeGain">                 a processor's name, matched exactly
//       <Parameter id="gain" value="-6.00"/>      processor state (see Processor::loadStateFromXml)
//     </Processor>
//   </BackgroundPreset>

#include "framework/processor/BackgroundPresetLoadContext.h"
#include "framework/input/XmlParsing.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/processor/TarmelAudioProcessor.h"

BackgroundPresetLoadContext::BackgroundPresetLoadContext (ParameterFilter filter)
    : parameterFilter (std::move (filter))
{
}

// A parameter passes when no filter was given (an empty std::function) or when the filter accepts
// it, so the `{}` that loadModuleDefaults passes lets a document set every parameter.
bool BackgroundPresetLoadContext::shouldLoadParameter (juce::AudioProcessorParameter* parameter)
{
    return ! parameterFilter || parameterFilter (parameter);
}

// Returns an empty pointer for every name, so a processor state that asks for named data gets
// none.
std::unique_ptr<juce::InputStream> BackgroundPresetLoadContext::createInputStream (const juce::String&)
{
    return {};
}

//==============================================================================
void TarmelAudioProcessor::loadBackgroundPresets()
{
    const auto& resources = lumidra::getEmbeddedResources();

    // Without the name tables or the accessor no embedded document is registered, and the map
    // keeps whatever it already holds.
    if (resources.names == nullptr || resources.originalFilenames == nullptr || resources.getNamedResource == nullptr)
        return;

    for (int i = 0; i < resources.count; ++i)
    {
        const juce::String fileName (resources.originalFilenames[i]);

        // Only resources whose original file name ends in ".xml" are parsed; the suffix is then
        // dropped, so "Reverb.xml" registers as "Reverb".
        if (! fileName.endsWith (".xml"))
            continue;

        int size = 0;
        auto* data = resources.getNamedResource (resources.names[i], size);

        if (data == nullptr || size <= 0)
            continue;

        auto document = lumidra::parseXmlBytes (data, (size_t) size);

        // A document that fails to parse, or whose root tag is not BackgroundPreset (compared
        // ignoring case), is skipped without notice.
        if (document != nullptr && document->getTagName().equalsIgnoreCase ("BackgroundPreset"))
            addBackgroundPreset (fileName.dropLastCharacters (4), std::move (document));
    }
}

void TarmelAudioProcessor::addBackgroundPreset (const juce::String& name, std::unique_ptr<juce::XmlElement> document)
{
    if (document == nullptr)
        return;

    // The first document registered under a name stays.
    backgroundPresets.emplace (name.toUpperCase(), std::move (document));
}

const juce::XmlElement* TarmelAudioProcessor::getBackgroundPreset (const juce::String& name) const
{
    // Keys are stored and looked up upper-cased, so the lookup ignores case: "reverb" and "REVERB"
    // find the same document.
    const auto found = backgroundPresets.find (name.toUpperCase());
    return found != backgroundPresets.end() ? found->second.get() : nullptr;
}

namespace
{
// Walks the whole tree depth-first. A processor whose group equals the tag exactly takes the state
// of its element, and its children are visited whether or not it matched.
void applyToTree (qzfx::Processor& processor, const juce::XmlElement& document, const juce::String& tag,
                  qzfx::Processor::PresetLoadContext& context)
{
    if (processor.getGroup() == tag)
    {
        for (auto* element : document.getChildIterator())
        {
            if (element->hasAttribute ("name") && element->getStringAttribute ("name") == processor.getName())
            {
                processor.loadStateFromXml (*element, context);
                // Only the first element carrying the processor's name is applied; later elements
                // of the same name are ignored.
                break;
            }
        }
    }

    for (auto* child : processor.getChildProcessors())
        if (child != nullptr)
            applyToTree (*child, document, tag, context);
}
} // namespace

void TarmelAudioProcessor::applyBackgroundPreset (const juce::String& name,
                                                  std::function<bool (juce::AudioProcessorParameter*)> parameterFilter)
{
    const auto* document = getBackgroundPreset (name);

    if (document == nullptr)
        return;

    BackgroundPresetLoadContext context (std::move (parameterFilter));
    const juce::ScopedLock sl (backgroundPresetLock);
    // The whole tree walk runs under backgroundPresetLock, and the context with its filter lives
    // on this frame until the walk ends.
    applyToTree (graph, *document, document->getStringAttribute ("tag"), context);
}

void TarmelAudioProcessor::loadMode (ModeManager& manager, const ModeManager::Mode& mode)
{
    // A mode with an empty xmlPath loads nothing. Otherwise the path names the background preset,
    // and the mode manager's filter decides which parameters it may set.
    if (mode.xmlPath.isNotEmpty())
        applyBackgroundPreset (mode.xmlPath, manager.parameterFilter);
}
