/*
 * Builds Poppins fonts from embedded TrueType data, keeping one typeface per style in the
 * singleton's typefaces array from its first request until shutdown. hasGlyph tells a character
 * the typeface truly draws from one it answers with its missing-glyph box, by comparing outlines.
 * fallbackFor gives the font for the characters the typeface lacks. addLine lays a line out run by
 * run in either font and cuts it to a width with an ellipsis.
 */
#include "ui/FontCache.h"

#include "framework/embedded/EmbeddedResources.h"

JUCE_IMPLEMENT_SINGLETON (FontCache)

FontCache::FontCache() = default;

FontCache::~FontCache()
{
    // The typefaces are released before the singleton pointer is cleared.
    for (auto& t : typefaces)
        t = nullptr;

    clearSingletonInstance();
}

const char* FontCache::getResourceName (int style)
{
    switch (style)
    {
        case 1:  return "PoppinsLight_ttf";
        case 2:  return "PoppinsRegular_ttf";
        case 3:  return "PoppinsMedium_ttf";
        case 4:  return "PoppinsSemiBold_ttf";
        default: return nullptr;
    }
}

juce::Font FontCache::getFont (int style, float height)
{
    juce::Typeface::Ptr typeface;

    // Styles 0 and 5 pass this check but have no resource name. A slot whose resource is absent or
    // empty stays null, so the lookup is tried again on the next request.
    if (style >= 0 && style < numStyles)
    {
        auto& slot = typefaces[style];

        if (slot == nullptr)
        {
            if (const auto* resourceName = getResourceName (style))
            {
                const auto table = lumidra::getEmbeddedResources();
                int size = 0;
                const char* data = table.getNamedResource != nullptr ? table.getNamedResource (resourceName, size)
                                                                     : nullptr;

                if (data != nullptr && size > 0)
                    slot = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
            }
        }

        typeface = slot;
    }

    // Scale and kerning are set explicitly so every call starts from the same metrics. The height
    // starts at 14 and is replaced only by a positive request, so getFont (2, 0) gives a 14-high
    // font.
    auto font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (defaultHeight);
    font.setHorizontalScale (1.0f);
    font.setExtraKerningFactor (0.0f);

    if (height > 0.0f)
        font.setHeight (height);

    return font;
}

namespace
{
/** The outline a typeface draws for a character, and whether it found one. */
bool outlineOf (juce::Typeface& typeface, juce::juce_wchar character, juce::Path& path)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
    return ! glyphs.isEmpty() && typeface.getOutlineForGlyph (glyphs.getFirst(), path);
}
} // namespace

bool FontCache::hasGlyph (const juce::Font& font, juce::juce_wchar character)
{
    auto typeface = font.getTypefacePtr();

    // With no typeface there is nothing to compare, so every character counts as present and no
    // fallback is used.
    if (typeface == nullptr || character <= ' ' || juce::CharacterFunctions::isWhitespace (character))
        return true;

    juce::Path glyph, missing;

    if (! outlineOf (*typeface, character, glyph))
        return false;

    // A typeface answers a character it lacks with its missing-glyph box (as for a code point
    // no font assigns), not with nothing.
    if (! outlineOf (*typeface, (juce::juce_wchar) 0x10FFFD, missing) || missing.isEmpty())
        return ! glyph.isEmpty();

    // The outlines are compared as path strings, so a character drawn exactly as the missing box
    // counts as absent.
    return glyph.toString() != missing.toString();
}

juce::Font FontCache::fallbackFor (const juce::Font& font)
{
    // Always plain, whatever the font's style; only the height and extra kerning carry over.
    return juce::Font ("DejaVu Sans", font.getHeight(), juce::Font::plain).withExtraKerningFactor (font.getExtraKerningFactor());
}

void FontCache::addLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                         float x, float baseline, float maxWidth)
{
    maxWidth = juce::jmax (0.0f, maxWidth);
    // When every character is present, the single-font call does both the layout and the ellipsis.
    bool covered = true;

    for (auto c : text)
        covered = covered && hasGlyph (font, c);

    if (covered)
    {
        glyphs.addCurtailedLineOfText (font, text, x, baseline, maxWidth, true);
        return;
    }

    const auto fallback = fallbackFor (font);
    juce::GlyphArrangement line;
    auto right = x;

    // Each maximal run of present or absent characters is placed at right, which then advances by
    // the run's width in the font it was set in.
    for (int start = 0; start < text.length();)
    {
        const bool own = hasGlyph (font, text[start]);
        int end = start + 1;

        while (end < text.length() && hasGlyph (font, text[end]) == own)
            ++end;

        const auto run = text.substring (start, end);
        const auto& runFont = own ? font : fallback;
        line.addLineOfText (runFont, run, right, baseline);
        right += runFont.getStringWidthFloat (run);
        start = end;
    }

    // Example: x 10, maxWidth 100 and an ellipsis 12 wide give a limit of 98. Glyphs are dropped
    // from the end until the last one kept ends at or before 98.
    if (right - x > maxWidth)
    {
        const juce::String ellipsis ("...");
        const auto limit = x + maxWidth - font.getStringWidthFloat (ellipsis);
        int keep = line.getNumGlyphs();

        while (keep > 0 && line.getGlyph (keep - 1).getRight() > limit)
            --keep;

        line.removeRangeOfGlyphs (keep, -1);
        // The ellipsis is set in the main font, after the last kept glyph, or at x when none is
        // kept.
        line.addLineOfText (font, ellipsis, keep > 0 ? line.getGlyph (keep - 1).getRight() : x, baseline);
    }

    glyphs.addGlyphArrangement (line);
}
