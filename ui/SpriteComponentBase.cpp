/*
 * Sizes a component to one frame of a named sprite sheet and draws a chosen frame stretched over
 * an area. setSprite reads the grid from the shared GraphicsResource and resizes and repaints the
 * owner. drawSprite passes the stored name and frame indices to the static drawFrame, which
 * fetches the sheet at the drawing context's scale index.
 */
#include "ui/SpriteComponentBase.h"

#include "ui/GraphicsResource.h"

void SpriteComponentBase::setSprite (const juce::String& name)
{
    auto* resources = GraphicsResource::getInstance();
    spriteName = name;

    // A name with no entry keeps the grid of the previous sheet.
    if (auto* entry = resources->entries[name])
    {
        columns = entry->columns;
        rows = entry->rows;
    }

    // A sheet with more rows than columns counts as vertical; a square one does not.
    vertical = columns < rows;

    const auto frame = resources->getSpriteFrameBounds (name);
    owner->setSize (frame.getWidth(), frame.getHeight());
    owner->repaint();
}

void SpriteComponentBase::preloadSprite()
{
    auto* resources = GraphicsResource::getInstance();
    resources->getSprite (0, spriteName);
    resources->getSprite (1, spriteName);
}

void SpriteComponentBase::drawFrame (juce::Graphics& g, const juce::String& name, int column, int row, juce::Rectangle<float> area)
{
    auto* sheet = GraphicsResource::getInstance()->getSprite (GraphicsResource::getScaleIndex (g), name);

    if (sheet == nullptr)
        return;

    const auto& frame = sheet->getFrame (column, row);

    if (! frame.isValid() || frame.getWidth() <= 0 || frame.getHeight() <= 0)
        return;

    // The frame's pixels are mapped onto the area: a 64×64 frame drawn into a 32×32 area scales by
    // 0.5 each way, then moves to the area's corner.
    g.drawImageTransformed (frame, juce::AffineTransform::scale (area.getWidth() / (float) frame.getWidth(),
                                                                 area.getHeight() / (float) frame.getHeight())
                                       .translated (area.getX(), area.getY()));
}

void SpriteComponentBase::drawSprite (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawFrame (g, spriteName, frameColumn, frameRow, area);
}
