#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** XML parsing that stays clear of two faults of JUCE 7.0.5's XmlDocument:
    - text that is not valid UTF-8 makes its parser read past the end of the text;
    - a processing instruction ("<?...?>") followed by text inside an element makes it loop for
      ever ("<a><?x?>b</a>").
    Such documents are refused (null) instead. Use these for documents read from files, hosts or
    archives. */
namespace lumidra
{

/** Parses a whole document; null when it does not parse or holds a processing instruction after
    the root element has begun. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);

/** The same over UTF-8 bytes (a byte-order mark is allowed); null when they are not valid UTF-8. */
std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size);

/** True when the text holds a processing instruction after the start of its root element. */
bool hasProcessingInstructionInsideRoot (const juce::String& text);

} // namespace lumidra
