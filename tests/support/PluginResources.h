#pragma once

// A plug-in's documents and images installed for as long as an instance lives, with the image
// cache emptied on both sides so that nothing drawn with another plug-in's images is kept.
// Message thread.

#include "framework/embedded/EmbeddedResources.h"
#include "ui/GraphicsResource.h"
#include "ui/SpriteTable.h"

namespace lumidra::test
{

class ScopedPluginResources
{
public:
    ScopedPluginResources (const EmbeddedResources& documents, const SpriteTableRow* sprites)
    {
        setEmbeddedResources (documents);
        setSpriteTable (sprites);
        GraphicsResource::deleteInstance();
    }

    ~ScopedPluginResources()
    {
        GraphicsResource::deleteInstance();
        setEmbeddedResources ({});
        setSpriteTable (nullptr);
    }

    ScopedPluginResources (const ScopedPluginResources&) = delete;
    ScopedPluginResources& operator= (const ScopedPluginResources&) = delete;
};

} // namespace lumidra::test
