// Packs a folder into a ZIP archive scrambled with a repeating pad, the form in which the plug-ins
// embed their data files (read back through ObfuscatedInputStream):
//
//     lumidra_pack_archive <source folder> <pad file> <output file>
//
// Every file below the folder becomes an entry named by its path relative to the folder, with
// forward slashes ("Algorithms/hall.xml"). Entries are added in path order with a fixed time
// stamp, so the same folder always gives the same bytes. Hidden files (names starting with a dot)
// are left out.

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{

int fail (const juce::String& message)
{
    std::cerr << "lumidra_pack_archive: " << message << std::endl;
    return 1;
}

bool isHidden (const juce::String& relativePath)
{
    for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", {}))
        if (part.startsWithChar ('.'))
            return true;

    return false;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        return fail ("usage: lumidra_pack_archive <source folder> <pad file> <output file>");

    const juce::File source (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File padFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    if (! source.isDirectory())
        return fail ("no folder at " + source.getFullPathName());

    juce::MemoryBlock pad;

    if (! padFile.loadFileAsData (pad) || pad.getSize() == 0)
        return fail ("cannot read the pad " + padFile.getFullPathName());

    juce::StringArray paths;

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*"))
    {
        const auto relative = file.getRelativePathFrom (source).replaceCharacter ('\\', '/');

        if (! isHidden (relative))
            paths.add (relative);
    }

    paths.sort (false);

    // A fixed time stamp keeps the archive's bytes independent of when the files were checked out.
    const juce::Time timeStamp (2020, 0, 1, 0, 0, 0, 0, false);
    juce::ZipFile::Builder builder;

    for (const auto& path : paths)
    {
        auto stream = source.getChildFile (path).createInputStream();

        if (stream == nullptr)
            return fail ("cannot read " + source.getChildFile (path).getFullPathName());

        builder.addEntry (stream.release(), 9, path, timeStamp);
    }

    juce::MemoryOutputStream zip;

    if (! builder.writeToStream (zip, nullptr))
        return fail ("cannot build the archive from " + source.getFullPathName());

    juce::MemoryBlock bytes (zip.getData(), zip.getDataSize());
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    const auto* padBytes = static_cast<const juce::uint8*> (pad.getData());

    for (size_t i = 0; i < bytes.getSize(); ++i)
        data[i] ^= padBytes[i % pad.getSize()];

    if (! output.getParentDirectory().createDirectory() || ! output.replaceWithData (bytes.getData(), bytes.getSize()))
        return fail ("cannot write " + output.getFullPathName());

    return 0;
}
