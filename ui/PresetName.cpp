/*
 * Draws the current preset's name, adding " *" while the manager reports it modified. A press is
 * passed on to onClick. The component repaints on each preset change, modified change or list
 * change it is told of.
 */
#include "ui/PresetName.h"

#include "ui/FontCache.h"

PresetName::PresetName (PresetManager& manager) : presetManager (&manager)
{
    presetManager->addPresetChangeListener (this);
}

PresetName::~PresetName()
{
    presetManager->removePresetChangeListener (this);
}

void PresetName::mouseDown (const juce::MouseEvent& event)
{
    if (onClick)
        onClick (event);
}

juce::GlyphArrangement PresetName::layOutText() const
{
    const auto font = FontCache::getInstance()->getFont (1, 16.0f);
    // Centres the text vertically: with height 40 and ascent 12 the baseline is (12 + 40) / 2 - 2
    // = 24.
    const float baseline = (font.getAscent() + (float) getHeight()) / 2.0f - 2.0f;

    juce::GlyphArrangement glyphs;
    FontCache::addLine (glyphs, font, presetManager->getCurrentPreset().name, 12.0f, baseline,
                        (float) juce::jmax (0, getWidth() - 32));

    if (presetManager->isPresetModified())
    {
        // The mark starts at the text's left edge (12) when the name has no visible glyphs.
        float right = 12.0f;

        // Trailing spaces are skipped, so the " *" follows the last visible character.
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (! glyphs.getGlyph (i).isWhitespace())
                right = juce::jmax (right, glyphs.getGlyph (i).getRight());

        glyphs.addLineOfText (font, " *", right, baseline);
    }

    return glyphs;
}

void PresetName::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xFFA3A6B5));
    layOutText().draw (g);
}
