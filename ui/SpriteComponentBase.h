#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws one frame (column, row) of a named sprite sheet stretched over an area, at the density
    of the context drawn into. The owner (the object itself in every use) is sized and repainted.
    Message thread only. */
class SpriteComponentBase
{
public:
    explicit SpriteComponentBase (juce::Component& ownerToUse) : owner (&ownerToUse) {}
    virtual ~SpriteComponentBase() = default;

    /** Takes the sheet's grid, sizes the owner to one frame (keeping its position) and repaints
        it; the frame indices stay. */
    virtual void setSprite (const juce::String& name);

    /** Prepares the sheet at both densities before their first draw: a sheet decoded whole is
        decoded and cut now; one stored frame by frame still decodes each frame when first drawn. */
    void preloadSprite();

    void drawSprite (juce::Graphics& g, juce::Rectangle<float> area);

    /** Draws a frame of a named sheet by the sprite drawing rule. */
    static void drawFrame (juce::Graphics& g, const juce::String& name, int column, int row, juce::Rectangle<float> area);

    juce::Component* owner = nullptr;
    juce::String spriteName;
    juce::int32 columns = 1;
    juce::int32 rows = 1;
    bool vertical = true;
    juce::int32 frameColumn = 0;
    juce::int32 frameRow = 0;
};

/** A component that shows one frame of a sheet; users set the frame and repaint it. */
class SpriteComponent : public juce::Component,
                        public SpriteComponentBase
{
public:
    SpriteComponent() : SpriteComponentBase (static_cast<juce::Component&> (*this)) {}

    void paint (juce::Graphics& g) override    { drawSprite (g, getLocalBounds().toFloat()); }
};
