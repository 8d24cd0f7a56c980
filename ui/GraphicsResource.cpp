/*
 * Indexes embedded images by base name and decodes them lazily. index groups the resources by the
 * base name parsed from their original file names. Each group becomes a heap-allocated Entry
 * owning a BinaryResourceLoader, and sprite-grid sizes are then copied from the sprite table onto
 * matching entries. getImage, getImageSize and getSprite fill each Entry's per-scale image, bounds
 * and sheet on first request and keep them until destruction, and getDecodedBytes sums what has
 * been decoded. Scale index 0 is the normal variant and 1 the "@2x" one throughout.
 */
#include "ui/GraphicsResource.h"

#include <cstring>

JUCE_IMPLEMENT_SINGLETON (GraphicsResource)

//==============================================================================
GraphicsResource::BinaryResourceLoader::BinaryResourceLoader (const lumidra::EmbeddedResources& t,
                                                              const juce::String& normalResourceName,
                                                              const juce::String& doubleResourceName,
                                                              bool normalIsFramePack, bool doubleIsFramePack)
    : table (t), resourceNames { normalResourceName, doubleResourceName }, framePacks { normalIsFramePack, doubleIsFramePack }
{
}

lumidra::EmbeddedResource GraphicsResource::BinaryResourceLoader::find (int scale) const
{
    // An empty name means the base had no file at this scale; the result is then an invalid
    // resource.
    if (scale < 0 || scale > 1 || resourceNames[scale].isEmpty() || table.getNamedResource == nullptr)
        return {};

    int size = 0;
    const auto* data = table.getNamedResource (resourceNames[scale].toRawUTF8(), size);
    return { data, data != nullptr ? size : 0 };
}

void GraphicsResource::BinaryResourceLoader::readHeader (int scale, juce::MemoryBlock& buffer)
{
    const auto resource = find (scale);

    // For frame packs, and for resources shorter than the buffer, the buffer is left as the caller
    // made it.
    if (resource.isValid() && ! framePacks[scale] && (size_t) resource.size >= buffer.getSize())
        buffer.copyFrom (resource.data, 0, buffer.getSize());
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImage (int scale)
{
    const auto resource = find (scale);

    if (! resource.isValid())
        return {};

    // A frame pack is composed into one whole sheet here, decoding every frame.
    if (framePacks[scale])
        return getFramePack (scale).decodeSheet();

    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

lumidra::framepack::Reader GraphicsResource::BinaryResourceLoader::getFramePack (int scale)
{
    const auto resource = find (scale);

    if (! resource.isValid() || ! framePacks[scale])
        return {};

    return { resource.data, (size_t) resource.size };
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
    // The map holds its entries through raw pointers, so each is deleted here.
    for (juce::HashMap<juce::String, Entry*>::Iterator i (entries); i.next();)
        delete i.getValue();

    entries.clear();
    clearSingletonInstance();
}

bool GraphicsResource::parseImageFileName (const juce::String& fileName, juce::String& baseName, int& scale)
{
    juce::String stem;

    if (fileName.endsWith (".png"))
        stem = fileName.dropLastCharacters (4);
    else if (fileName.endsWith (lumidra::framepack::fileExtension))
        stem = fileName.dropLastCharacters ((int) std::strlen (lumidra::framepack::fileExtension));
    else
        return false;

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
    struct Variants
    {
        juce::String names[2];
        bool framePacks[2] {};
    };

    // A second file with the same base name and scale overwrites the first file's name.
    std::map<juce::String, Variants> pairs;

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

            auto& variants = pairs[baseName];
            variants.names[scale] = resources.names[i];
            variants.framePacks[scale] = juce::String (resources.originalFilenames[i]).endsWith (lumidra::framepack::fileExtension);
        }
    }

    for (const auto& [baseName, v] : pairs)
    {
        auto* entry = new Entry();
        entry->loader = std::make_unique<BinaryResourceLoader> (resources, v.names[0], v.names[1], v.framePacks[0], v.framePacks[1]);
        entries.set (baseName, entry);
    }

    if (spriteTable != nullptr)
    {
        // The table ends at a row with a null name. Rows that name no indexed image are ignored,
        // and entries without a row keep 0 columns and rows.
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
    // A context at 1.5 physical pixels per point gives 1; exactly 1 gives 0.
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
        // Reset on each call, so a caller that changed the returned reference cannot alter the
        // next unknown-name result.
        nullImage = {};
        return nullImage;
    }

    auto& image = entry->image[scale];

    // A variant that fails to load stays null, so loading is tried again on every call.
    if (! image.isValid())
        image = entry->loader->loadImage (scale);

    // Only the first decoded size is recorded.
    if (image.isValid() && entry->bounds[scale].isEmpty())
        entry->bounds[scale] = image.getBounds();

    return image;
}

juce::Rectangle<int> GraphicsResource::getImageSize (const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr)
        return {};

    // The pack header is tried first, since a frame pack's bytes carry no PNG header.
    if (entry->bounds[0].isEmpty())
        if (const auto pack = entry->loader->getFramePack (0); pack.isValid())
            entry->bounds[0] = pack.getSheetBounds();

    if (entry->bounds[0].isEmpty())
    {
        // Reads 24 bytes: the 8-byte PNG signature, then the 8-byte IHDR length and type, then
        // big-endian width at 16 and height at 20. A missing variant leaves zeros, so the bounds
        // stay empty and are tried again next call.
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
        // One sheet is shared by every unknown name and every out-of-range scale.
        if (missingSheet == nullptr)
            missingSheet = std::make_unique<SpriteSheet> (juce::Image(), 0, 0);

        return missingSheet.get();
    }

    if (entry->sheet[scale] == nullptr)
    {
        const auto pack = entry->loader->getFramePack (scale);

        // Frame by frame where the pack's grid is the table's; else the whole sheet, cut.
        if (pack.isValid() && pack.getColumns() == entry->columns && pack.getRows() == entry->rows)
            entry->sheet[scale] = std::make_unique<SpriteSheet> (pack.getColumns(), pack.getRows(),
                                                                 pack.getFrameWidth(), pack.getFrameHeight(),
                                                                 [pack] (int index) { return pack.decodeFrame (index); });
        else
            entry->sheet[scale] = std::make_unique<SpriteSheet> (getImage (scale, name), entry->columns, entry->rows);
    }

    return entry->sheet[scale].get();
}

juce::Rectangle<int> GraphicsResource::getSpriteFrameBounds (const juce::String& name)
{
    auto* entry = findEntry (name);

    if (entry == nullptr || entry->columns <= 0 || entry->rows <= 0)
        return {};

    const auto size = getImageSize (name);
    // A 400 x 100 sheet with 4 columns and 1 row gives 100 x 100.
    return { 0, 0, size.getWidth() / entry->columns, size.getHeight() / entry->rows };
}

size_t GraphicsResource::getDecodedBytes (int scale) const
{
    if (scale < 0 || scale > 1)
        return 0;

    size_t total = 0;

    for (juce::HashMap<juce::String, Entry*>::Iterator i (entries); i.next();)
    {
        const auto* entry = i.getValue();
        const auto& image = entry->image[scale];

        // Pixels are counted at 4 bytes each, so 200 x 100 gives 80000. A cut sheet's source image
        // is counted here, since getSprite loads it into image[scale]. Frame-by-frame sheets never
        // fill that slot, so they are added separately.
        if (image.isValid())
            total += (size_t) image.getWidth() * (size_t) image.getHeight() * 4;

        if (const auto& sheet = entry->sheet[scale]; sheet != nullptr && sheet->decodesFrameByFrame())
            total += sheet->getDecodedBytes();
    }

    return total;
}
