// State documents and host state of TarmelAudioProcessor: the parameter tree as XML ("Tarmel"
// root, one "PARAM" per parameter, choices stored by name) and JUCE's binary XML envelope around
// it for the host. Mode 0 is host state (with the "PRESET" child naming the current preset),
// mode 1 the preset form (no "PRESET", no parameters that the plug-in keeps out of presets).

#include "framework/processor/TarmelAudioProcessor.h"

#include "framework/input/NumberText.h"
#include "framework/input/StateTextFilter.h"
#include "framework/input/XmlParsing.h"
#include "framework/presets/PresetManager.h"
#include "fx/core/DiagnosticLog.h"
#include "fx/processor/TextParsing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
/** Product version 1.5.1, written into every state document as a decimal number. */
constexpr int pluginVersionNumber = 0x010501;

/** "VC2!" read as a little-endian integer: JUCE's binary XML envelope. */
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

/** Our documents nest two levels deep. JUCE's XML parser recurses once per level, so a hostile
    state block of nested tags could exhaust the host's stack: deeper documents are refused. */
constexpr int maximumStateNesting = 64;

const juce::Identifier idAttribute ("id");
const juce::Identifier valueAttribute ("value");
constexpr const char* presetTag = "PRESET";

const juce::String paramTag ("PARAM");

juce::XmlElement* findChildWithId (juce::XmlElement& document, const juce::String& id)
{
    for (auto* child : document.getChildIterator())
        if (child->getTagName() == paramTag && child->getStringAttribute (idAttribute) == id)
            return child;

    return nullptr;
}

/** Copies the named attributes our format defines, the first of each (a document may repeat a
    name): any other attribute stays out of the state tree, where JUCE's ValueTree would take a
    "base64:..." one for a memory block of the size written in its name, and every later save
    would carry it on. */
void copyAttributes (const juce::XmlElement& from, juce::XmlElement& to, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        if (from.hasAttribute (name))
            to.setAttribute (juce::Identifier (name), from.getStringAttribute (name));
}

/** The host state's document: the text cut down to what a restore keeps, then read. Null when it
    is refused, or when memory runs out (nothing of a restore may throw into the host). */
std::unique_ptr<juce::XmlElement> readHostState (const char* text, size_t textSize,
                                                 const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    try
    {
        // A state padded with elements that loadStateXml drops (parameters of other versions or
        // products) is cut down to what it keeps before anything is parsed, so such a state
        // costs no more than a clean one. Text the filter cannot read with certainty is read
        // whole.
        std::vector<std::string> ids;

        for (auto* parameter : parameters)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                ids.push_back (withId->paramID.toStdString());

        const lumidra::StateTextFilter filter (paramTag.toStdString(), std::move (ids), presetTag, maximumStateNesting);
        const auto kept = filter.filter (text, textSize);

        // The shared reader refuses a document cut off inside its root (JUCE's parser would read
        // "<Tarmel plugin" as an empty root and reset every parameter) and nesting deeper than a
        // state can need.
        return kept.has_value() ? lumidra::parseXmlBytes (kept->data(), kept->size(), nullptr, maximumStateNesting)
                                : lumidra::parseXmlBytes (text, textSize, nullptr, maximumStateNesting);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> TarmelAudioProcessor::createStateXml (int mode)
{
    std::unique_ptr<juce::XmlElement> document;

    if (valueTreeState != nullptr)
        document = valueTreeState->copyState().createXml();

    if (document == nullptr)
        document = std::make_unique<juce::XmlElement> ("Tarmel");

    document->setAttribute ("pluginName", getName());
    document->setAttribute ("pluginVersion", juce::String (pluginVersionNumber));

    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr)
            continue;

        auto* child = findChildWithId (*document, withId->paramID);

        if (child == nullptr)
            continue;

        if (mode == 1 && ! isParameterStoredInPreset (parameter->getParameterIndex()))
        {
            document->removeChildElement (child, true);
            continue;
        }

        auto text = child->getStringAttribute (valueAttribute);
        bool filledIn = false;

        if (text.isEmpty())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                text = juce::String (ranged->convertFrom0to1 (ranged->getDefaultValue()));
                filledIn = true;
            }
        }

        const auto newText = valueTextForState (*withId, text, mode);

        if (filledIn || newText != text)
            child->setAttribute (valueAttribute, newText);
    }

    // A loaded host state leaves its "PRESET" element in the parameter tree; it is replaced by
    // the current one below, so a document never carries two.
    document->deleteAllChildElementsWithTagName (presetTag);

    if (mode == 0 && presetManager != nullptr)
    {
        const auto& preset = presetManager->getCurrentPreset();
        auto* element = document->createNewChildElement (presetTag);
        element->setAttribute ("group", preset.group);
        element->setAttribute ("name", preset.name);
        element->setAttribute ("modified", presetManager->isPresetModified() ? "1" : "0");
    }

    return document;
}

juce::String TarmelAudioProcessor::valueTextForState (juce::AudioProcessorParameterWithID& parameter,
                                                      const juce::String& text, int)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        const auto number = readLeadingNumber (text);

        if (std::isfinite (number))
        {
            const auto index = juce::roundToInt (number);

            if (juce::isPositiveAndBelow (index, choice->choices.size()))
                return choice->choices[index];
        }
    }

    return text;
}

juce::String TarmelAudioProcessor::valueTextFromState (juce::AudioProcessorParameterWithID& parameter,
                                                       const juce::String& text, int, int version)
{
    if (version != 0)
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            for (int i = 0; i < choice->choices.size(); ++i)
                if (choice->choices[i].equalsIgnoreCase (text))
                    return juce::String (i);

    return text;
}

// A host restore and a preset load both end here: whatever a document makes JUCE throw (memory
// running out above all) stays here, and the state is left as it was or as far as it got.
void TarmelAudioProcessor::loadStateXml (const juce::XmlElement& state, int mode)
try
{
    if (valueTreeState == nullptr)
        return;

    // Only our own documents: another tag would replace the tree's type and break every later
    // save, and another product's parameters would be applied only in part.
    if (state.getTagName() != valueTreeState->state.getType().toString())
        return;

    if (state.hasAttribute ("pluginName") && state.getStringAttribute ("pluginName") != getName())
        return;

    // The document keeps the root's attributes of our format, the first "PARAM" of each of our
    // parameters (its id and value) and the first "PRESET" (its three attributes, no content):
    // anything else (parameters of other versions or products, elements and attributes JUCE's
    // parameter tree would take in and save back with every later state) is dropped here, in one
    // pass, so a state padded with unknown elements costs no more to keep than a clean one.
    juce::XmlElement document (state.getTagName());
    copyAttributes (state, document, { "pluginName", "pluginVersion" });

    std::unordered_map<juce::String, juce::AudioProcessorParameterWithID*> parametersById;

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parametersById.emplace (withId->paramID, withId);

    std::vector<std::pair<juce::AudioProcessorParameterWithID*, juce::XmlElement*>> loadedParameters;
    bool hasPreset = false;

    for (auto* child : state.getChildIterator())
    {
        if (child->getTagName() == paramTag)
        {
            // Only the first element with an id counts (JUCE would apply each in turn).
            const auto found = parametersById.find (child->getStringAttribute (idAttribute));

            if (found == parametersById.end() || found->second == nullptr)
                continue;

            auto* kept = document.createNewChildElement (paramTag);
            copyAttributes (*child, *kept, { "id", "value" });

            loadedParameters.emplace_back (found->second, kept);
            found->second = nullptr;
        }
        else if (child->hasTagName (presetTag) && ! hasPreset)
        {
            // Without an "id": JUCE's parameter tree takes any child with one as a parameter's.
            copyAttributes (*child, *document.createNewChildElement (presetTag), { "group", "name", "modified" });
            hasPreset = true;
        }
    }

    const auto version = document.hasAttribute ("pluginVersion")
                           ? qzfx::parseLeadingInteger (document.getStringAttribute ("pluginVersion"))
                           : 0;

    for (const auto& [withId, child] : loadedParameters)
    {
        const auto text = child->getStringAttribute (valueAttribute);
        const auto newText = valueTextFromState (*withId, text, mode, version);

        if (newText != text)
            child->setAttribute (valueAttribute, newText);

        if (child->hasAttribute (valueAttribute) && dynamic_cast<juce::RangedAudioParameter*> (withId) != nullptr)
        {
            // An empty value would load as 0 but save as the default; a NaN would pass every range
            // check and reach the audio path. Both count as missing: the parameter takes its
            // default. JUCE's own number reader overflows on long exponents, so a text with an
            // exponent is handed on as the plain number it stands for.
            const auto number = readLeadingNumber (newText);

            if (newText.trim().isEmpty() || ! std::isfinite (number))
                child->removeAttribute (valueAttribute);
            else if (newText.containsAnyOf ("eE"))
                child->setAttribute (valueAttribute, numberToShortestText (number));
        }
    }

    auto newState = juce::ValueTree::fromXml (document);

    if (! newState.isValid())
        return;

    if (mode == 1)
    {
        const auto current = valueTreeState->copyState();

        for (auto* parameter : getParameters())
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

            if (withId == nullptr || isParameterLoadedFromPreset (parameter->getParameterIndex()))
                continue;

            const auto loaded = newState.getChildWithProperty (idAttribute, withId->paramID);

            if (loaded.isValid())
                newState.removeChild (loaded, nullptr);

            const auto kept = current.getChildWithProperty (idAttribute, withId->paramID);

            if (kept.isValid())
                newState.appendChild (kept.createCopy(), nullptr);
        }
    }

    valueTreeState->replaceState (newState);

    if (mode != 0 || presetManager == nullptr)
        return;

    if (auto* presetElement = document.getChildByName (presetTag))
    {
        const auto group = presetElement->getStringAttribute ("group");
        const auto name = presetElement->getStringAttribute ("name");
        const auto modified = presetElement->getBoolAttribute ("modified", true);
        const auto preset = presetManager->findPreset (group, name);

        // The watcher may drop the entry between the lookup and the call (host state can arrive
        // on a host thread); the parameters are loaded either way and the host gets no exception.
        if (preset.id != 0)
        {
            try
            {
                presetManager->setCurrentPresetWithoutChangingParameters (preset.id, modified);
            }
            catch (const PresetException&)
            {
            }
        }
    }
}
catch (const std::exception& e)
{
    qzfx::logDiagnostic (juce::String ("A state could not be loaded: ") + e.what());
}

void TarmelAudioProcessor::resetParametersToDefault()
{
    for (auto* parameter : getParameters())
        if (isParameterLoadedFromPreset (parameter->getParameterIndex()))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

//==============================================================================
void TarmelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto document = createStateXml (0);

    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) binaryXmlMagic);
        out.writeInt (0);
        document->writeTo (out, juce::XmlElement::TextFormat());
        out.writeByte (0);
    }

    // The length field counts the text: the block without its 8-byte header and closing zero.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (destData.getSize() - 9));
    std::memcpy (static_cast<char*> (destData.getData()) + 4, &length, sizeof (length));
}

void TarmelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // On the real-time audio thread (JUCE's wrappers call this on whatever thread the host
    // uses) nothing is parsed, allocated or applied: the message thread restores it.
    if (isOnRealtimeAudioThread() && handHostStateOn (data, sizeInBytes))
        return;

    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return;

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length == 0)
        return;

    // The text ends at the length, the end of the block or a zero byte, whichever comes first.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto available = juce::jmin ((size_t) length, (size_t) sizeInBytes - 8);
    const auto textSize = (size_t) (std::find (text, text + available, '\0') - text);

    if (textSize == 0)
        return;

    const auto document = readHostState (text, textSize, getParameters());

    if (document == nullptr)
        return;

    // A first block that starts now waits at the gate until the state is loaded and prepared
    // (see firstBlockGate); one that started before runs on, and this restore glides.
    const juce::ScopedLock gate (firstBlockGate);

    loadStateXml (*document, 0);

    // A state restored after the preparation and before the first block (an LV2 host restores a
    // project into an instance JUCE's wrapper has prepared already) is heard from its first
    // sample, as when the host prepares after the restore (VST3 hosts' order) or re-activates:
    // prepared again, every smoothed value, fade and crossfade starts at the restored values
    // instead of gliding there from the defaults over the first milliseconds. The flag stays set
    // throughout (the preparation sets it again), so a block arriving meanwhile waits.
    if (awaitingFirstBlock.load() && getSampleRate() > 0.0 && getBlockSize() > 0)
        prepareToPlay (getSampleRate(), getBlockSize());
}
