#include "framework/XmlParsing.h"

#include <limits>

namespace lumidra
{

bool hasProcessingInstructionInsideRoot (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool insideRoot = false;

    for (; ! p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        const auto next = p[1];

        if (next == '?')
        {
            if (insideRoot)
                return true;
        }
        else if (next != '!')
        {
            // The first tag that is neither a declaration, a comment nor a DTD opens the root.
            insideRoot = true;
        }
    }

    return false;
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (hasProcessingInstructionInsideRoot (text))
        return {};

    return juce::XmlDocument::parse (text);
}

std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), (int) size))
        return {};

    return parseXmlSafely (juce::String::createStringFromData (data, (int) size));
}

} // namespace lumidra
