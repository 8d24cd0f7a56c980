/*
 * Opens embedded archives that are unscrambled as they are read and parses XML entries out of
 * them. The pad is looked up in the resource table on every open. The filename overload resolves
 * the archive bytes and hands them to the byte overload. readArchiveXml reads one whole entry into
 * memory and passes it to the guarded byte parser.
 */
#include "framework/embedded/EmbeddedArchives.h"

#include "framework/embedded/EmbeddedResources.h"
#include "framework/embedded/ObfuscatedInputStream.h"
#include "framework/input/XmlParsing.h"

namespace
{
constexpr int padSize = 64;
}

std::unique_ptr<juce::ZipFile> openEmbeddedArchive (const void* archiveData, int archiveSize)
{
    const auto pad = lumidra::findEmbeddedResource ("otp.dat");

    // Only the first 64 pad bytes are ever used, even if the resource is longer; a shorter pad
    // refuses the archive.
    if (archiveData == nullptr || archiveSize < 0 || ! pad.isValid() || pad.size < padSize)
        return {};

    // The ZipFile owns and deletes the stream (the true flag); the stream only borrows the archive
    // and pad arrays.
    return std::make_unique<juce::ZipFile> (new ObfuscatedInputStream (archiveData, archiveSize,
                                                                       pad.data, padSize),
                                            true);
}

std::unique_ptr<juce::ZipFile> openEmbeddedArchive (const juce::String& resourceFilename)
{
    const auto resource = lumidra::findEmbeddedResource (resourceFilename);

    if (! resource.isValid())
        return {};

    return openEmbeddedArchive (resource.data, resource.size);
}

std::unique_ptr<juce::XmlElement> readArchiveXml (juce::ZipFile& archive, const juce::String& entryName)
{
    const auto index = archive.getIndexOfFileName (entryName, false);

    if (index < 0)
        return {};

    std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (index));

    if (stream == nullptr)
        return {};

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);
    stream.reset();

    // The bytes go through parseXmlBytes, so malformed UTF-8 or a refused construct gives null,
    // not a partial tree.
    return lumidra::parseXmlBytes (bytes.getData(), bytes.getSize());
}
