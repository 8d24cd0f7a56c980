/*
 * Keeps one process-wide table of embedded resources, set by setEmbeddedResources. Lookups use the
 * table's getter to find a resource's data and size by its original file name.
 */
#include "framework/EmbeddedResources.h"

namespace lumidra
{

namespace
{
EmbeddedResources& table()
{
    static EmbeddedResources resources;
    return resources;
}
} // namespace

void setEmbeddedResources (const EmbeddedResources& newTable)
{
    table() = newTable;
}

const EmbeddedResources& getEmbeddedResources()
{
    return table();
}

EmbeddedResource findEmbeddedResource (const juce::String& originalFilename)
{
    const auto& t = table();

    // A table not yet set, or set without its arrays or getter, finds nothing.
    if (t.names == nullptr || t.originalFilenames == nullptr || t.getNamedResource == nullptr)
        return {};

    for (int i = 0; i < t.count; ++i)
    {
        if (t.originalFilenames[i] != nullptr && originalFilename == t.originalFilenames[i])
        {
            int size = 0;

            // An entry whose getter returns null is passed over, and the search goes on to later
            // entries.
            if (auto* data = t.getNamedResource (t.names[i], size))
                return { data, size };
        }
    }

    return {};
}

} // namespace lumidra
