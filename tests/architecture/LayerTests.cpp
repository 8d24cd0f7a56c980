// The source tree's layers point one way: fx/ at the bottom; conv/ and framework/ on it; ui/ on
// framework/; verb/ and delay/ on top. A quoted include that names another folder of the
// repository must name a layer below (or the file's own folder).

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
const std::map<juce::String, std::set<juce::String>> allowedIncludes {
    { "fx", { "fx" } },
    { "conv", { "conv", "fx" } },
    { "framework", { "framework", "fx" } },
    { "ui", { "ui", "framework", "fx" } },
    { "verb", { "verb", "ui", "framework", "conv", "fx" } },
    { "delay", { "delay", "ui", "framework", "conv", "fx" } },
};

/** The repository's top-level folders: an include naming one of them is one of ours. */
std::set<juce::String> repositoryFolders()
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (lumidra::test::getSourceFolder(), false, "*",
                                                           juce::File::findDirectories))
        names.insert (entry.getFile().getFileName());

    return names;
}
} // namespace

TEST (SourceLayers, NoIncludeRunsUpALayer)
{
    const auto root = lumidra::test::getSourceFolder();
    const auto ours = repositoryFolders();
    ASSERT_TRUE (ours.count ("fx") > 0) << root.getFullPathName();

    int filesRead = 0;

    for (const auto& [layer, allowed] : allowedIncludes)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (layer), true, "*.h;*.cpp;*.hpp;*.mm"))
        {
            ++filesRead;
            juce::StringArray lines;
            lines.addLines (entry.getFile().loadFileAsString());

            for (int i = 0; i < lines.size(); ++i)
            {
                const auto line = lines[i].trimStart();

                if (! line.startsWith ("#") || ! line.substring (1).trimStart().startsWith ("include"))
                    continue;

                const auto path = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
                const auto folder = path.upToFirstOccurrenceOf ("/", false, false);

                if (! path.containsChar ('/') || ours.count (folder) == 0)
                    continue;

                EXPECT_TRUE (allowed.count (folder) > 0)
                    << entry.getFile().getRelativePathFrom (root) << ":" << i + 1 << " includes \"" << path << "\"";
            }
        }
    }

    EXPECT_GT (filesRead, 50);
}
