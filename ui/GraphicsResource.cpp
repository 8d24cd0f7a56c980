#include "ui/GraphicsResource.h"

JUCE_IMPLEMENT_SINGLETON (GraphicsResource)

//==============================================================================
GraphicsResource::BinaryResourceLoader::BinaryResourceLoader (const lumidra::EmbeddedResources& t,
                                                              const juce::String& normalResourceName,
                                                              const juce::String& doubleResourceName)
    : table (t), resourceNames { normalResourceName, doubleResourceName }
{
}

lumidra::EmbeddedResource GraphicsResource::BinaryResourceLoader::find (int scale) const
{
    if (scale < 0 || scale > 1 || resourceNames[scale].isEmpty() || table.getNamedResource == nullptr)
        return {};

    int size = 0;
    const auto* data = table.getNamedResource (resourceNames[scale].toRawUTF8(), size);
    return { data, data != nullptr ? size : 0 };
}

void GraphicsResource::BinaryResourceLoader::readHeader (int scale, juce::MemoryBlock& buffer)
{
    const auto resource = find (scale);

    if (resource.isValid() && (size_t) resource.size >= buffer.getSize())
        buffer.copyFrom (resource.data, 0, buffer.getSize());
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImage (int scale)
{
    const auto resource = find (scale);

    if (! resource.isValid())
        return {};

    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

//==============================================================================
GraphicsResource::GraphicsResource()
{
    index (lumidra::getEmbeddedResources(), lumidra::getSpriteTable());
}

GraphicsResource::GraphicsResource (const lumidra::EmbeddedResources& resources,
                                    const lumidra::SpriteTableRow* spriteTable)
{
    index (resources, spriteTable);
}

GraphicsResource::~GraphicsResource()
{
    for (juce::HashMap<juce::String, Entry*>::Iterator i (entries); i.next();)
        delete i.getValue();

    entries.clear();
    clearSingletonInstance();
}

bool GraphicsResource::parseImageFileName (const juce::String& fileName, juce::String& baseName, int& scale)
{
    if (! fileName.endsWith (".png"))
        return false;

    const auto stem = fileName.dropLastCharacters (4);

    if (stem.endsWith ("@2x"))
    {
        baseName = stem.dropLastCharacters (3);
        scale = 1;
    }
    else if (stem.endsWith ("@2x-1"))
    {
        baseName = stem.dropLastCharacters (5) + "-1";
        scale = 1;
    }
    else
    {
        baseName = stem;
        scale = 0;
    }

    return true;
}

void GraphicsResource::index (const lumidra::EmbeddedResources& resources,
                              const lumidra::SpriteTableRow* spriteTable)
{
    std::map<juce::String, std::pair<juce::String, juce::String>> pairs;

    if (resources.names != nullptr && resources.originalFilenames != nullptr)
    {
        for (int i = 0; i < resources.count; ++i)
        {
            if (resources.names[i] == nullptr || resources.originalFilenames[i] == nullptr)
                continue;

            juce::String baseName;
            int scale = 0;

            if (! parseImageFileName (resources.originalFilenames[i], baseName, scale))
                continue;

            auto& pair = pairs[baseName];
            (scale == 0 ? pair.first : pair.second) = resources.names[i];
        }
    }

    for (const auto& [baseName, names] : pairs)
    {
        auto* entry = new Entry();
        entry->loader = std::make_unique<BinaryResourceLoader> (resources, names.first, names.second);
        entries.set (baseName, entry);
    }

    if (spriteTable != nullptr)
    {
        for (auto* row = spriteTable; row->name != nullptr; ++row)
        {
            if (auto* entry = findEntry (row->name))
            {
                entry->columns = row->columns;
                entry->rows = row->rows;
            }
        }
    }
}

GraphicsResource::Entry* GraphicsResource::findEntry (const juce::String& name) const
{
    return entries[name];
}

bool GraphicsResource::hasImage (const juce::String& name) const
{
    return entries.contains (name);
}

int GraphicsResource::getScaleIndex (juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f ? 1 : 0;
}

juce::Image& GraphicsResource::getImage (juce::Graphics& g, const juce::String& name)
{
    return getImage (getScaleIndex (g), name);
}

juce::Image& GraphicsResource::getImage (int scale, const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr || scale < 0 || scale > 1)
    {
        nullImage = {};
        return nullImage;
    }

    auto& image = entry->image[scale];

    if (! image.isValid())
        image = entry->loader->loadImage (scale);

    if (image.isValid() && entry->bounds[scale].isEmpty())
        entry->bounds[scale] = image.getBounds();

    return image;
}

juce::Rectangle<int> GraphicsResource::getImageSize (const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr)
        return {};

    if (entry->bounds[0].isEmpty())
    {
        juce::MemoryBlock header (24, true);
        entry->loader->readHeader (0, header);

        const auto* bytes = static_cast<const juce::uint8*> (header.getData());
        const auto width = juce::ByteOrder::bigEndianInt (bytes + 16);
        const auto height = juce::ByteOrder::bigEndianInt (bytes + 20);

        // PNG limits each side to 2^31 - 1; anything larger is not a PNG header.
        if (width <= 0x7fffffffu && height <= 0x7fffffffu)
            entry->bounds[0] = { 0, 0, (int) width, (int) height };
    }

    return entry->bounds[0];
}

SpriteSheet* GraphicsResource::getSprite (int scale, const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr || scale < 0 || scale > 1)
    {
        if (missingSheet == nullptr)
            missingSheet = std::make_unique<SpriteSheet> (juce::Image(), 0, 0);

        return missingSheet.get();
    }

    if (entry->sheet[scale] == nullptr)
        entry->sheet[scale] = std::make_unique<SpriteSheet> (getImage (scale, name), entry->columns, entry->rows);

    return entry->sheet[scale].get();
}

juce::Rectangle<int> GraphicsResource::getSpriteFrameBounds (const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr || entry->columns <= 0 || entry->rows <= 0)
        return {};

    const auto size = getImageSize (name);
    return { 0, 0, size.getWidth() / entry->columns, size.getHeight() / entry->rows };
}
