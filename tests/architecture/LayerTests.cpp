// The source tree's layers point one way: fx/ at the bottom; conv/ and framework/ on it; ui/ on
// framework/; verb/ and delay/ on top. A quoted include that names another folder of the
// repository must name a layer below (or the file's own folder). Inside fx/, framework/ and each
// plug-in the parts point one way too, each on the parts listed for it below and what those stand
// on. A node's inspection view (its createView) lives beside the node, so no processor or node
// file has a reason to include its plug-in's editor.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace
{
using Names = std::set<juce::String>;

const std::map<juce::String, Names> allowedIncludes {
    { "fx", { "fx" } },
    { "conv", { "conv", "fx" } },
    { "framework", { "framework", "fx" } },
    { "ui", { "ui", "framework", "fx" } },
    { "verb", { "verb", "ui", "framework", "conv", "fx" } },
    { "delay", { "delay", "ui", "framework", "conv", "fx" } },
};

/** The folders laid out in parts: each part and the parts it stands on directly. A part may include
    its own files and those of every part below it, directly or not; every source file of such a
    folder lies in one of its parts. */
const std::map<juce::String, std::map<juce::String, Names>> partsStandOn {
    { "fx", { { "core", {} },
              { "processor", { "core" } },
              { "nodes", { "processor" } },
              { "graph", { "nodes" } },
              { "reverb", { "nodes" } },
              { "meters", { "processor" } } } },
    { "framework", { { "input", {} },
                     { "threads", {} },
                     { "embedded", { "input" } },
                     { "presets", { "input", "threads" } },
                     { "processor", { "presets", "embedded" } },
                     { "undo", { "processor" } },
                     { "hosts", { "input", "threads" } } } },
    { "verb", { { "processor", {} }, { "editor", { "processor" } } } },
    { "delay", { { "nodes", {} }, { "processor", { "nodes" } }, { "editor", { "processor" } } } },
};

/** The parts `part` of `folder` may include: itself and everything below it. */
Names partsBelowAndOwn (const juce::String& folder, const juce::String& part)
{
    const auto& parts = partsStandOn.at (folder);
    Names reached { part };
    std::vector<juce::String> toVisit { part };

    while (! toVisit.empty())
    {
        const auto next = toVisit.back();
        toVisit.pop_back();

        for (const auto& below : parts.at (next))
            if (reached.insert (below).second)
                toVisit.push_back (below);
    }

    return reached;
}

/** The top-level folders of the tree at `root`: an include naming one of them is one of ours. */
Names repositoryFolders (const juce::File& root)
{
    Names names;

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        names.insert (entry.getFile().getFileName());

    return names;
}

juce::StringArray pathFrom (const juce::File& root, const juce::File& file)
{
    return juce::StringArray::fromTokens (file.getRelativePathFrom (root).replaceCharacter ('\\', '/'), "/", "");
}

struct Include
{
    juce::File file;           // the including file
    int line;                  // 1-based
    juce::String written;      // as the include names it
    juce::StringArray target;  // the included file's path from the root, by folder
};

/** Calls `visitFile` for each source file under `folder` and `visitInclude` for each quoted include
    in it that names a file in one of the repository's folders: relative to the including file when
    such a file exists there (so "../" cannot hide a folder), otherwise from the root. */
void forEachSourceFile (const juce::File& root, const juce::File& folder,
                        const std::function<void (const juce::File&)>& visitFile,
                        const std::function<void (const Include&)>& visitInclude)
{
    const auto ours = repositoryFolders (root);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.h;*.cpp;*.hpp;*.mm"))
    {
        const auto file = entry.getFile();
        visitFile (file);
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

            const auto target = pathFrom (root, resolved);

            if (target.size() < 2 || ours.count (target[0]) == 0)
                continue;

            visitInclude ({ file, i + 1, path, target });
        }
    }
}

juce::String where (const juce::File& root, const Include& include)
{
    return include.file.getRelativePathFrom (root) + ":" + juce::String (include.line) + " includes \""
         + include.written + "\"";
}

/** Every include of the tree at `root` that runs up a layer, one line each. */
std::vector<juce::String> includesUpALayer (const juce::File& root, int& filesRead)
{
    std::vector<juce::String> found;

    for (const auto& [layer, allowed] : allowedIncludes)
    {
        const auto& allowedHere = allowed;
        forEachSourceFile (root, root.getChildFile (layer), [&] (const juce::File&) { ++filesRead; },
                           [&] (const Include& include)
                           {
                               if (allowedHere.count (include.target[0]) == 0)
                                   found.push_back (where (root, include));
                           });
    }

    return found;
}

/** Every include of the tree at `root` that runs up a part inside its own folder, and every source
    file of a folder in parts that lies in none, one line each. Counts the files read per part. */
std::vector<juce::String> includesUpAPart (const juce::File& root, std::map<juce::String, int>& filesPerPart)
{
    std::vector<juce::String> found;

    for (const auto& [folderName, parts] : partsStandOn)
    {
        const auto& folder = folderName;
        const auto& partsHere = parts;
        const auto top = root.getChildFile (folder);

        if (! top.isDirectory())
            continue;

        forEachSourceFile (root, top,
                           [&] (const juce::File& file)
                           {
                               const auto path = pathFrom (root, file);

                               if (path.size() < 3 || partsHere.count (path[1]) == 0)
                                   found.push_back (file.getRelativePathFrom (root) + " lies in no part of " + folder);
                               else
                                   ++filesPerPart[folder + "/" + path[1]];
                           },
                           [&] (const Include& include)
                           {
                               const auto from = pathFrom (root, include.file);

                               if (include.target[0] != folder || from.size() < 3 || partsHere.count (from[1]) == 0)
                                   return;

                               if (include.target.size() < 3 || partsBelowAndOwn (folder, from[1]).count (include.target[1]) == 0)
                                   found.push_back (where (root, include));
                           });
    }

    return found;
}

std::vector<juce::String> includesUpAPart (const juce::File& root)
{
    std::map<juce::String, int> filesPerPart;
    return includesUpAPart (root, filesPerPart);
}

/** A tree of a few files in a temporary folder, removed at the end of the test. */
struct PlantedTree
{
    PlantedTree()
    {
        root.createDirectory();
    }

    ~PlantedTree()
    {
        root.deleteRecursively();
    }

    void add (const juce::String& path, const juce::String& content = {})
    {
        const auto file = root.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("lumidra-layers", "", false);
};
} // namespace

TEST (SourceLayers, NoIncludeRunsUpALayer)
{
    const auto root = lumidra::test::getSourceFolder();
    ASSERT_TRUE (repositoryFolders (root).count ("fx") > 0) << root.getFullPathName();

    int filesRead = 0;

    for (const auto& line : includesUpALayer (root, filesRead))
        ADD_FAILURE() << line;

    EXPECT_GT (filesRead, 50);
}

// A processor file included by a node file, or a mapper by a DSP building block, would tie the
// lower part to the higher one; a file left beside the parts would belong to none.
TEST (SourceLayers, PartsIncludeNoHigherPartAndEveryFileLiesInOne)
{
    const auto root = lumidra::test::getSourceFolder();
    std::map<juce::String, int> filesPerPart;

    for (const auto& line : includesUpAPart (root, filesPerPart))
        ADD_FAILURE() << line;

    // Every part listed holds files: a renamed part must not empty the check.
    for (const auto& [folder, parts] : partsStandOn)
        for (const auto& [part, below] : parts)
            EXPECT_GT (filesPerPart[folder + "/" + part], 0) << folder << "/" << part;
}

// The checks themselves, on a planted tree: an include up a part in each folder in parts, one up a
// layer, and a file beside the parts are each reported; includes down or sideways into a lower
// layer's part are not.
TEST (SourceLayers, PlantedIncludesUpAPartOrALayerAreReported)
{
    PlantedTree tree;
    tree.add ("fx/core/Ramp.h", "#include \"fx/nodes/Filter.h\"\n");
    tree.add ("fx/nodes/Filter.h", "#include \"fx/core/Ramp.h\"\n#include \"fx/processor/Processor.h\"\n");
    tree.add ("fx/processor/Processor.h", "#include \"../core/Ramp.h\"\n");
    tree.add ("fx/graph/Graph.h", "#include \"fx/nodes/Filter.h\"\n#include \"fx/processor/Processor.h\"\n");
    tree.add ("fx/meters/Meter.h", "#include \"fx/nodes/Filter.h\"\n");
    tree.add ("fx/Loose.h");
    tree.add ("framework/presets/PresetManager.h", "#include \"framework/processor/Base.h\"\n");
    tree.add ("framework/processor/Base.h", "#include \"framework/presets/PresetManager.h\"\n#include \"fx/core/Ramp.h\"\n");
    tree.add ("framework/input/Reader.h", "#  include \"framework/undo/Action.h\"\n");
    tree.add ("framework/undo/Action.h", "#include \"framework/input/Reader.h\"\n#include \"ui/Widget.h\"\n");
    tree.add ("ui/Widget.h", "#include \"framework/processor/Base.h\"\n");

    int filesRead = 0;
    const auto upALayer = includesUpALayer (tree.root, filesRead);
    EXPECT_EQ (filesRead, 11);
    EXPECT_EQ (upALayer, (std::vector<juce::String> { "framework/undo/Action.h:2 includes \"ui/Widget.h\"" }));

    auto upAPart = includesUpAPart (tree.root);
    std::sort (upAPart.begin(), upAPart.end());
    EXPECT_EQ (upAPart, (std::vector<juce::String> {
                            "framework/input/Reader.h:1 includes \"framework/undo/Action.h\"",
                            "framework/presets/PresetManager.h:1 includes \"framework/processor/Base.h\"",
                            "fx/Loose.h lies in no part of fx",
                            "fx/core/Ramp.h:1 includes \"fx/nodes/Filter.h\"",
                            "fx/meters/Meter.h:1 includes \"fx/nodes/Filter.h\"",
                        }));
}
