#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Every reader of the embedded archives goes through these two functions.

    An archive is a ZIP file scrambled with the 64-byte pad "otp.dat" (see ObfuscatedInputStream);
    both are resources from the installed table (framework/embedded/EmbeddedResources.h). The archive object
    is meant to be a local of its caller: nothing keeps an archive open. */

/** Opens scrambled ZIP bytes with the embedded pad. Gives null when the bytes are null or no pad
    of 64 bytes is embedded. Bytes that do not form a ZIP archive give an archive without entries. */
std::unique_ptr<juce::ZipFile> openEmbeddedArchive (const void* archiveData, int archiveSize);

/** Opens the embedded archive made from the named file ("xml.dat", "irs.dat"); null when the
    resource or the pad is missing. */
std::unique_ptr<juce::ZipFile> openEmbeddedArchive (const juce::String& resourceFilename);

/** Parses the archive entry whose full path ("Algorithms/hall.xml") equals entryName exactly
    (case-sensitive, first match). Null when there is no such entry, it cannot be read or it does
    not parse. */
std::unique_ptr<juce::XmlElement> readArchiveXml (juce::ZipFile& archive, const juce::String& entryName);
