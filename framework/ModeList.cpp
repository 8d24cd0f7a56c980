/*
 * Builds the plug-in's mode list from modeindex_<type>.xml in an embedded archive. Each Mode
 * element becomes one entry with its name, a path under the type's folder, an icon and a category,
 * plus an optional legacy index and ping-pong flag; for the reverb each mode also carries its
 * parsed algorithm document. Problems are printed to standard output and never stop the load, so
 * the caller may get an empty or partial list.
 */
#include "framework/ModeList.h"

#include "framework/EmbeddedArchives.h"
#include "fx/TextParsing.h"

#include <iostream>

juce::Array<ModeManager::Mode> loadModeList (juce::ZipFile* archive, const juce::String& type)
{
    juce::Array<ModeManager::Mode> modes;
    const auto indexName = "modeindex_" + type + ".xml";

    if (archive == nullptr)
    {
        std::cout << "Mode list: no archive to read " << indexName << std::endl;
        return modes;
    }

    const bool isReverb = type == "Reverb";
    const auto index = readArchiveXml (*archive, indexName);

    if (index == nullptr)
    {
        std::cout << "Mode list: missing or unparsable " << indexName << std::endl;
        return modes;
    }

    for (auto* element : index->getChildIterator())
    {
        // Tags match regardless of case, and any other child element is skipped.
        if (! element->getTagName().equalsIgnoreCase ("Mode"))
            continue;

        ModeManager::Mode mode;
        mode.name = element->getStringAttribute ("name");
        // With type Delay and an xml attribute of Echo.xml, the path is Delay/Echo.xml.
        mode.xmlPath = type + "/" + element->getStringAttribute ("xml");
        mode.icon = element->getStringAttribute ("icon");
        mode.category = element->getStringAttribute ("category");

        if (isReverb)
        {
            const auto algorithmName = "Algorithms/" + element->getStringAttribute ("algo");
            mode.algorithm = readArchiveXml (*archive, algorithmName);

            if (mode.algorithm == nullptr)
                std::cout << "Mode list: mode '" << mode.name << "' has no readable " << algorithmName << std::endl;
        }

        if (element->hasAttribute ("index_in_v1_0"))
            mode.indexInV1_0 = qzfx::parseLeadingInteger (element->getStringAttribute ("index_in_v1_0"));

        if (element->hasAttribute ("pingpong"))
            mode.properties.set ("pingpong", qzfx::parseLeadingInteger (element->getStringAttribute ("pingpong")));

        modes.add (std::move (mode));
    }

    if (modes.size() < 2)
        std::cout << "Mode list: " << indexName << " holds " << modes.size()
                  << (modes.size() == 1 ? " mode" : " modes") << ", fewer than two" << std::endl;

    return modes;
}
