#pragma once

#include "framework/embedded/EmbeddedResources.h"
#include "ui/FramePack.h"
#include "ui/SpriteSheet.h"
#include "ui/SpriteTable.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>

/** The process-wide index of the editor images embedded in the plug-in.

    Each "name.png" and its high-density twin "name@2x.png" ("name@2x-1.png" for a name ending
    in "-1") form one entry under "name"; a sprite sheet may instead be stored frame by frame
    ("name.frames", "name@2x.frames": see FramePack.h). Nothing is decoded when the index is built:
    an image is decoded on its first draw at the density in use, a sheet stored frame by frame
    decodes only the frames drawn, other sheets are cut once, and sizes for layout come from the
    PNG or frame-pack header. What was decoded stays in memory until shutdown, shared by every
    editor of the process.

    The singleton indexes the resource and sprite tables installed at its first use
    (lumidra::setEmbeddedResources, lumidra::setSpriteTable); code that installs other tables
    calls deleteInstance() first.

    Message thread only. */
class GraphicsResource : private juce::DeletedAtShutdown
{
public:
    /** Reads one image's two variants; scale 0 is the normal density, 1 the "@2x" one. */
    class ResourceLoader
    {
    public:
        virtual ~ResourceLoader() = default;

        /** Fills the buffer (sized by the caller) with the first bytes of the variant. Leaves it
            untouched when the variant is missing or shorter. */
        virtual void readHeader (int scale, juce::MemoryBlock& buffer) = 0;

        /** The decoded variant, or a null image. */
        virtual juce::Image loadImage (int scale) = 0;

        /** The variant's frames when it is stored frame by frame; otherwise an invalid reader. */
        virtual lumidra::framepack::Reader getFramePack (int /*scale*/)    { return {}; }
    };

    /** A loader over two embedded resources, by resource name (empty when absent), each a PNG
        or a frame pack by its original file name. */
    class BinaryResourceLoader : public ResourceLoader
    {
    public:
        BinaryResourceLoader (const lumidra::EmbeddedResources& table,
                              const juce::String& normalResourceName,
                              const juce::String& doubleResourceName,
                              bool normalIsFramePack = false, bool doubleIsFramePack = false);

        void readHeader (int scale, juce::MemoryBlock& buffer) override;
        juce::Image loadImage (int scale) override;
        lumidra::framepack::Reader getFramePack (int scale) override;

    private:
        lumidra::EmbeddedResource find (int scale) const;

        lumidra::EmbeddedResources table;
        juce::String resourceNames[2];
        bool framePacks[2];
    };

    struct Entry
    {
        juce::Image image[2];
        std::unique_ptr<SpriteSheet> sheet[2];
        juce::Rectangle<int> bounds[2];
        juce::int32 columns = 0;
        juce::int32 rows = 0;
        std::unique_ptr<ResourceLoader> loader;
    };

    /** Indexes the installed tables. */
    GraphicsResource();

    /** Indexes the given tables (the sprite table may be null). */
    GraphicsResource (const lumidra::EmbeddedResources& resources, const lumidra::SpriteTableRow* spriteTable);

    ~GraphicsResource() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (GraphicsResource, false)

    /** 1 (the "@2x" variant) when the context's physical pixel scale is above 1, else 0. */
    static int getScaleIndex (juce::Graphics& g);

    /** The image for the density of g, decoded on first use; a null image for an unknown name. */
    juce::Image& getImage (juce::Graphics& g, const juce::String& name);

    /** The same for a scale index (0 or 1). */
    juce::Image& getImage (int scale, const juce::String& name);

    /** (0, 0, width, height) of the normal-density variant, from the PNG header when it was never
        decoded; empty for an unknown name or a missing variant. */
    juce::Rectangle<int> getImageSize (const juce::String& name);

    /** The sheet for the scale, cut on first use. Never null: an unknown name or a name without
        a sprite-table row gives a sheet whose every frame is the magenta placeholder. */
    SpriteSheet* getSprite (int scale, const juce::String& name);

    /** (0, 0, normal width / columns, normal height / rows); empty without a table row. */
    juce::Rectangle<int> getSpriteFrameBounds (const juce::String& name);

    /** True when the plug-in embeds an image of that name. */
    bool hasImage (const juce::String& name) const;

    /** Splits a PNG or frame-pack file name into base name and scale index; false for other files. */
    static bool parseImageFileName (const juce::String& fileName, juce::String& baseName, int& scale);

    /** Bytes of pixels decoded so far at the scale: whole images and the frames of sheets stored
        frame by frame. */
    size_t getDecodedBytes (int scale) const;

    juce::HashMap<juce::String, Entry*> entries;

private:
    void index (const lumidra::EmbeddedResources& resources, const lumidra::SpriteTableRow* spriteTable);
    Entry* findEntry (const juce::String& name) const;

    juce::Image nullImage;
    std::unique_ptr<SpriteSheet> missingSheet;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicsResource)
};
