/*
 * Turns the archive's mode index into mode records, one per "Mode" element. For reverbs it also
 * parses each record's algorithm document. Every problem is logged and reading goes on, so the
 * caller always gets a list, possibly empty or incomplete.
 */
#include "framework/processor/ModeList.h"

#include "framework/embedded/EmbeddedArchives.h"
#include "fx/core/DiagnosticLog.h"
#include "fx/processor/TextParsing.h"

juce::Array<ModeManager::Mode> loadModeList (juce::ZipFile* archive, const juce::String& type)
{
    juce::Array<ModeManager::Mode> modes;
    const auto indexName = "modeindex_" + type + ".xml";

    if (archive == nullptr)
    {
        qzfx::logDiagnostic ("Mode list: no archive to read " + indexName);
        return modes;
    }

    // String comparison is case-sensitive: only exactly "Reverb" reads algorithm documents.
    const bool isReverb = type == "Reverb";
    const auto index = readArchiveXml (*archive, indexName);

    if (index == nullptr)
    {
        qzfx::logDiagnostic ("Mode list: missing or unparsable " + indexName);
        return modes;
    }

    for (auto* element : index->getChildIterator())
    {
        // Other elements are skipped and do not count towards the two-mode minimum.
        if (! element->getTagName().equalsIgnoreCase ("Mode"))
            continue;

        ModeManager::Mode mode;
        mode.name = element->getStringAttribute ("name");
        // For example, type "Delay" and xml "a.xml" give "Delay/a.xml"; a missing xml attribute
        // gives "Delay/".
        mode.xmlPath = type + "/" + element->getStringAttribute ("xml");
        mode.icon = element->getStringAttribute ("icon");
        mode.category = element->getStringAttribute ("category");

        if (isReverb)
        {
            const auto algorithmName = "Algorithms/" + element->getStringAttribute ("algo");
            mode.algorithm = readArchiveXml (*archive, algorithmName);

            // The mode is still added, with a null algorithm.
            if (mode.algorithm == nullptr)
                qzfx::logDiagnostic ("Mode list: mode '" + mode.name + "' has no readable " + algorithmName);
        }

        // Without the attribute, indexInV1_0 keeps its default of -1.
        if (element->hasAttribute ("index_in_v1_0"))
            mode.indexInV1_0 = qzfx::parseLeadingInteger (element->getStringAttribute ("index_in_v1_0"));

        if (element->hasAttribute ("pingpong"))
            mode.properties.set ("pingpong", qzfx::parseLeadingInteger (element->getStringAttribute ("pingpong")));

        // The record's index field is left at its default of -1 here.
        modes.add (std::move (mode));
    }

    // Too few modes is only logged; the list is returned as it is.
    if (modes.size() < 2)
        qzfx::logDiagnostic ("Mode list: " + indexName + " holds " + juce::String (modes.size())
                             + (modes.size() == 1 ? " mode" : " modes") + ", fewer than two");

    return modes;
}
