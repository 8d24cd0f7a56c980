// State documents and host state of TarmelAudioProcessor: the parameter tree as XML ("Tarmel"
// root, one "PARAM" per parameter, choices stored by name) and JUCE's binary XML envelope around
// it for the host. Mode 0 is host state (with the "PRESET" child naming the current preset),
// mode 1 the preset form (no "PRESET", no parameters that the plug-in keeps out of presets).

#include "framework/TarmelAudioProcessor.h"

#include "framework/NumberText.h"
#include "framework/PresetManager.h"
#include "framework/XmlParsing.h"
#include "fx/TextParsing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

/** The greatest element nesting in the text, or maximumStateNesting + 1 as soon as it is
    exceeded. Counts start tags that are not self-closed against end tags, skipping quoted
    attribute values, comments, processing instructions and CDATA. It may overestimate for
    malformed text, which is then refused anyway or parsed shallowly. */
int estimateNesting (juce::String::CharPointerType p)
{
    int depth = 0, deepest = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;

        if (*p == '/')
        {
            depth = juce::jmax (0, depth - 1);
            continue;
        }

        if (*p == '?' || *p == '!')
        {
            // A comment or CDATA section may hold '<' and '>' freely: jump to its real end.
            const bool isComment = p.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0;
            const bool isCData = p.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0;
            const auto* terminator = isComment ? "-->" : (isCData ? "]]>" : ">");
            const auto found = p.indexOf (juce::CharPointer_ASCII (terminator));

            if (found < 0)
                break;

            p += found;
            continue;
        }

        // A start tag: find its end outside quoted values and note whether it closes itself.
        juce::juce_wchar quote = 0, previous = 0;

        while (! p.isEmpty())
        {
            const auto c = *p;
            ++p;

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                if (previous != '/')
                    deepest = juce::jmax (deepest, ++depth);

                break;
            }

            previous = c;
        }

        if (deepest > maximumStateNesting)
            return deepest;
    }

    return deepest;
}

/** Well-formed UTF-8 as RFC 3629 defines it. JUCE's own check lets overlong forms through, and
    its strings decode an overlong zero ("\xc0\x80") as the end of the text while counting bytes
    past it, which reads beyond the string. */
bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size)
{
    size_t i = 0;

    const auto continuation = [&] (size_t at, juce::uint8 low = 0x80, juce::uint8 high = 0xbf)
    {
        return at < size && bytes[at] >= low && bytes[at] <= high;
    };

    while (i < size)
    {
        const auto c = bytes[i];

        if (c < 0x80)
        {
            ++i;
        }
        else if (c >= 0xc2 && c <= 0xdf)
        {
            if (! continuation (i + 1))
                return false;

            i += 2;
        }
        else if (c >= 0xe0 && c <= 0xef)
        {
            const auto low = c == 0xe0 ? (juce::uint8) 0xa0 : (juce::uint8) 0x80;
            const auto high = c == 0xed ? (juce::uint8) 0x9f : (juce::uint8) 0xbf;

            if (! (continuation (i + 1, low, high) && continuation (i + 2)))
                return false;

            i += 3;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            const auto low = c == 0xf0 ? (juce::uint8) 0x90 : (juce::uint8) 0x80;
            const auto high = c == 0xf4 ? (juce::uint8) 0x8f : (juce::uint8) 0xbf;

            if (! (continuation (i + 1, low, high) && continuation (i + 2) && continuation (i + 3)))
                return false;

            i += 4;
        }
        else
        {
            return false;
        }
    }

    return true;
}

const juce::String paramTag ("PARAM");

juce::XmlElement* findChildWithId (juce::XmlElement& document, const juce::String& id)
{
    for (auto* child : document.getChildIterator())
        if (child->getTagName() == paramTag && child->getStringAttribute (idAttribute) == id)
            return child;

    return nullptr;
}

/** Keeps the first of attributes that share a name. JUCE's parser keeps duplicates, a ValueTree
    made from them reads the first and writes the last, so a state would not load back as it was
    applied. */
void removeDuplicateAttributes (juce::XmlElement& element)
{
    juce::StringArray names, values;
    bool duplicates = false;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);

        if (names.contains (name, false))
        {
            duplicates = true;
            continue;
        }

        names.add (name);
        values.add (element.getAttributeValue (i));
    }

    if (! duplicates)
        return;

    element.removeAllAttributes();

    for (int i = 0; i < names.size(); ++i)
        element.setAttribute (juce::Identifier (names[i]), values[i]);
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

void TarmelAudioProcessor::loadStateXml (const juce::XmlElement& state, int mode)
{
    if (valueTreeState == nullptr)
        return;

    // Only our own documents: another tag would replace the tree's type and break every later
    // save, and another product's parameters would be applied only in part.
    if (state.getTagName() != valueTreeState->state.getType().toString())
        return;

    if (state.hasAttribute ("pluginName") && state.getStringAttribute ("pluginName") != getName())
        return;

    juce::XmlElement document (state);
    removeDuplicateAttributes (document);

    for (auto* child : document.getChildIterator())
    {
        removeDuplicateAttributes (*child);

        // JUCE's parameter tree takes any child with an "id" as a parameter's, but only "PARAM"
        // children are ever saved again: another element would set a value that the next save
        // loses.
        if (child->getTagName() != paramTag)
            child->removeAttribute (idAttribute);
    }
    const auto version = document.hasAttribute ("pluginVersion")
                           ? qzfx::parseLeadingInteger (document.getStringAttribute ("pluginVersion"))
                           : 0;

    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr)
            continue;

        auto* child = findChildWithId (document, withId->paramID);

        if (child == nullptr)
            continue;

        // JUCE applies every element with the id in turn; only the first counts here.
        for (auto* other = child->getNextElement(); other != nullptr;)
        {
            auto* next = other->getNextElement();

            if (other->getStringAttribute (idAttribute) == withId->paramID)
                document.removeChildElement (other, true);

            other = next;
        }

        const auto text = child->getStringAttribute (valueAttribute);
        const auto newText = valueTextFromState (*withId, text, mode, version);

        if (newText != text)
            child->setAttribute (valueAttribute, newText);

        if (child->hasAttribute (valueAttribute) && dynamic_cast<juce::RangedAudioParameter*> (parameter) != nullptr)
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

    if (textSize == 0 || ! isWellFormedUtf8 (reinterpret_cast<const juce::uint8*> (text), textSize))
        return;

    const auto xmlText = juce::String::fromUTF8 (text, (int) textSize);

    // The shared safe parser refuses what JUCE's parser cannot finish; its nesting count does not
    // see quoted values, so "<a b='/>'>" repeated would still reach the parser's recursion.
    if (estimateNesting (xmlText.getCharPointer()) > maximumStateNesting)
        return;

    const auto document = lumidra::parseXmlSafely (xmlText);

    if (document == nullptr)
        return;

    // JUCE's parser accepts a root start tag cut off by the end of the text ("<Tarmel plugin")
    // as an empty root, which would reset every parameter: the text must close its root.
    const auto ending = xmlText.trimEnd();

    if (! (ending.endsWith ("</" + document->getTagName() + ">")
           || (ending.endsWith ("/>") && document->getNumChildElements() == 0)))
        return;

    loadStateXml (*document, 0);
}
