#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editors' Poppins fonts, made from the embedded TrueType files once per style.

    Styles: 1 Light ("PoppinsLight_ttf"), 2 Regular ("PoppinsRegular_ttf"), 3 Medium
    ("PoppinsMedium_ttf"), 4 SemiBold ("PoppinsSemiBold_ttf"), looked up in the resource table
    installed with lumidra::setEmbeddedResources.

    Message thread only. */
class FontCache : private juce::DeletedAtShutdown
{
public:
    static constexpr int numStyles = 6;
    static constexpr float defaultHeight = 14.0f;

    FontCache();
    ~FontCache() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (FontCache, false)

    /** A font on the style's typeface (created on the first request), of the given height, or
        14 when the height is not above 0. A style without a typeface (not 1 to 4, or its file
        missing) gives JUCE's default sans-serif typeface. */
    juce::Font getFont (int style, float height);

    /** The embedded resource of a style, or null. */
    static const char* getResourceName (int style);

    /** True when the font's typeface has a glyph of its own for the character (not its
        missing-glyph box); control characters and spaces count as present. */
    static bool hasGlyph (const juce::Font& font, juce::juce_wchar character);

    /** DejaVu Sans (the system's sans-serif where it is missing) at the font's height: it has the
        symbols Poppins lacks. */
    static juce::Font fallbackFor (const juce::Font& font);

    /** Adds one line of text from x on the baseline, each run of characters the font lacks set
        in the fallback font, cut with an ellipsis to maxWidth. */
    static void addLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                         float x, float baseline, float maxWidth);

    juce::Typeface::Ptr typefaces[numStyles];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontCache)
};
