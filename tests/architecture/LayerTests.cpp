// The source tree's layers point one way: fx/ at the bottom; conv/ and framework/ on it; ui/ on
// framework/; verb/ and delay/ on top. A quoted include that names another folder of the
// repository must name a layer below (or the file's own folder). Inside a plug-in the parts point
// one way too: nodes/ (the delay's own effect nodes), then processor/, then editor/. A node's
// inspection view (its createView) lives beside the node, so no processor or node file has a
// reason to include its plug-in's editor.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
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

/** The parts of a plug-in folder, lowest first: a part includes only its own and lower parts. */
const std::map<juce::String, int> pluginPartRanks { { "nodes", 0 }, { "processor", 1 }, { "editor", 2 } };
const juce::StringArray plugins { "verb", "delay" };

/** The repository's top-level folders: an include naming one of them is one of ours. */
std::set<juce::String> repositoryFolders()
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (lumidra::test::getSourceFolder(), false, "*",
                                                           juce::File::findDirectories))
        names.insert (entry.getFile().getFileName());

    return names;
}

struct Include
{
    juce::File file;           // the including file
    int line;                  // 1-based
    juce::String written;      // as the include names it
    juce::StringArray target;  // the included file's path from the root, by folder
};

/** Every quoted include in the source files under `folder` that names a file in one of the
    repository's folders: relative to the including file when such a file exists there (so "../"
    cannot hide a folder), otherwise from the root. Returns the number of files read. */
int forEachOwnInclude (const juce::File& folder, const std::function<void (const Include&)>& visit)
{
    static const auto ours = repositoryFolders();
    const auto root = lumidra::test::getSourceFolder();
    int filesRead = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.h;*.cpp;*.hpp;*.mm"))
    {
        ++filesRead;
        const auto file = entry.getFile();
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto line = lines[i].trimStart();

            if (! line.startsWith ("#") || ! line.substring (1).trimStart().startsWith ("include"))
                continue;

            const auto path = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);

            if (path.isEmpty())
                continue;

            const auto besideFile = file.getParentDirectory().getChildFile (path);
            const auto resolved = besideFile.existsAsFile() ? besideFile : root.getChildFile (path);

            if (! resolved.isAChildOf (root))
                continue;

            const auto target = juce::StringArray::fromTokens (resolved.getRelativePathFrom (root).replaceCharacter ('\\', '/'),
                                                                "/", "");

            if (target.size() < 2 || ours.count (target[0]) == 0)
                continue;

            visit ({ file, i + 1, path, target });
        }
    }

    return filesRead;
}

juce::String where (const Include& include)
{
    return include.file.getRelativePathFrom (lumidra::test::getSourceFolder()) + ":" + juce::String (include.line)
         + " includes \"" + include.written + "\"";
}
} // namespace

TEST (SourceLayers, NoIncludeRunsUpALayer)
{
    const auto root = lumidra::test::getSourceFolder();
    ASSERT_TRUE (repositoryFolders().count ("fx") > 0) << root.getFullPathName();

    int filesRead = 0;

    for (const auto& [layer, allowed] : allowedIncludes)
    {
        const auto& allowedHere = allowed;
        filesRead += forEachOwnInclude (root.getChildFile (layer), [&] (const Include& include)
        {
            EXPECT_TRUE (allowedHere.count (include.target[0]) > 0) << where (include);
        });
    }

    EXPECT_GT (filesRead, 50);
}

// An editor file included by a processor or node file, or a processor file by a node file, would
// tie the lower part's library to the higher one.
TEST (SourceLayers, PluginPartsIncludeNoHigherPart)
{
    const auto root = lumidra::test::getSourceFolder();

    for (const auto& plugin : plugins)
    {
        std::map<juce::String, int> filesPerPart;

        for (const auto& [part, rank] : pluginPartRanks)
        {
            const auto folder = root.getChildFile (plugin).getChildFile (part);

            if (! folder.isDirectory())
                continue;

            const auto ownRank = rank;
            filesPerPart[part] = forEachOwnInclude (folder, [&] (const Include& include)
            {
                if (include.target[0] != plugin || include.target.size() < 3)
                    return;

                const auto targetPart = pluginPartRanks.find (include.target[1]);

                EXPECT_TRUE (targetPart != pluginPartRanks.end() && targetPart->second <= ownRank) << where (include);
            });
        }

        // Both plug-ins have a processor and an editor: a renamed part must not empty the check.
        EXPECT_GT (filesPerPart["processor"], 0) << plugin;
        EXPECT_GT (filesPerPart["editor"], 0) << plugin;

        if (plugin == "delay")
        {
            EXPECT_GT (filesPerPart["nodes"], 0);
        }
    }
}
