#include "framework/XmlParsing.h"

#include <limits>

namespace lumidra
{

const char* findUnsafeXmlConstruct (const juce::String& text)
{
    bool insideRoot = false;
    int depth = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '&' && p[1] == '#' && (p[2] == 'x' || p[2] == 'X'))
        {
            // JUCE reads at most 8 hex digits and needs the ';' to stop inside the text.
            auto q = p + 3;
            int digits = 0;

            while (digits <= 8 && juce::CharacterFunctions::getHexDigitValue (*q) >= 0)
            {
                ++q;
                ++digits;
            }

            if (*q != ';' || digits == 0 || digits > 8)
                return "malformed hexadecimal character reference";

            continue;
        }

        if (c != '<')
            continue;

        const auto next = p[1];

        if (next == '?')
        {
            if (insideRoot)
                return "processing instruction inside the document";
        }
        else if (next == '!')
        {
            if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) != 0
                 && p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) != 0)
                return "markup declaration";
        }
        else if (next == '/')
        {
            --depth;
        }
        else
        {
            // The first tag that is neither a declaration, a comment nor a DTD opens the root.
            insideRoot = true;

            if (++depth > maxElementDepth)
                return "elements nested too deeply";

            // An empty element closes itself.
            for (auto q = p + 1; ! q.isEmpty() && *q != '<'; ++q)
            {
                if (*q == '>')
                {
                    if (q[-1] == '/')
                        --depth;

                    break;
                }
            }
        }
    }

    return nullptr;
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (findUnsafeXmlConstruct (text) != nullptr)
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
