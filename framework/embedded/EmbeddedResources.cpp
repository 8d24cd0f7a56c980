/*
 * One process-wide table is kept behind a spin lock. Installing and reading both copy the whole
 * table under the lock, and lookups search a copy, so the lock is never held during the search or
 * the resource call.
 */
#include "framework/embedded/EmbeddedResources.h"

namespace lumidra
{

namespace
{
juce::SpinLock tableLock;
EmbeddedResources installedTable;
} // namespace

void setEmbeddedResources (const EmbeddedResources& newTable)
{
    const juce::SpinLock::ScopedLockType sl (tableLock);
    installedTable = newTable;
}

EmbeddedResources getEmbeddedResources()
{
    const juce::SpinLock::ScopedLockType sl (tableLock);
    return installedTable;
}

EmbeddedResource findEmbeddedResource (const juce::String& originalFilename)
{
    const auto t = getEmbeddedResources();

    if (t.names == nullptr || t.originalFilenames == nullptr || t.getNamedResource == nullptr)
        return {};

    for (int i = 0; i < t.count; ++i)
    {
        // Null filenames are skipped, and a match whose bytes come back null does not end the
        // search; the first match with bytes wins.
        if (t.originalFilenames[i] != nullptr && originalFilename == t.originalFilenames[i])
        {
            int size = 0;

            if (auto* data = t.getNamedResource (t.names[i], size))
                return { data, size };
        }
    }

    return {};
}

} // namespace lumidra
