/*
 * Tests that FontCache hands out Poppins typefaces from the embedded test data by style number and
 * creates each typeface once. It also tests that characters Poppins lacks are drawn from a
 * fallback font, both in lines FontCache lays out and in FallbackTextEditor. The
 * FontCacheTypefaces fixture swaps the installed embedded resources for the UiTestData set and
 * deletes the cache singleton before and after each test. Every test therefore starts from an
 * empty cache built over known files. Pixel tests render into images and compare them with
 * ImageFixture::samePixels.
 */
#include "ui/FontCache.h"
#include "ui/FallbackTextEditor.h"

#include "ImageFixture.h"

#include "framework/embedded/EmbeddedResources.h"

#include <UiTestData.h>
#include <gtest/gtest.h>

#include <functional>

namespace
{

/** Installs the test data (the four Poppins files) and a fresh cache. */
struct FontCacheTypefaces : public ::testing::Test
{
    // The old table is saved before it is replaced so the destructor can restore it. The singleton
    // is deleted after the swap so the next getInstance builds its typefaces from the test data,
    // not from whatever an earlier test left.
    FontCacheTypefaces()
    {
        previous = lumidra::getEmbeddedResources();
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (UiTestData));
        FontCache::deleteInstance();
    }

    // The cache is deleted before the old table returns, so no typeface built from the test data
    // outlives the fixture and leaks into the next test.
    ~FontCacheTypefaces() override
    {
        FontCache::deleteInstance();
        lumidra::setEmbeddedResources (previous);
    }

    // The table that was installed before this fixture, put back by the destructor.
    lumidra::EmbeddedResources previous;
};

TEST_F (FontCacheTypefaces, StylesAreThePoppinsWeights)
{
    struct Case { int style; const char* styleName; };
    // Style numbers 1 to 4 map to the four Poppins weights in ascending order; styles outside that
    // range are covered by the undefined-style test.
    const Case cases[] = { { 1, "Light" }, { 2, "Regular" }, { 3, "Medium" }, { 4, "SemiBold" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.style);
        const auto font = FontCache::getInstance()->getFont (c.style, 12.0f);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Poppins");
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), c.styleName);
        // The font must share the very typeface object the cache holds in its slot for that style.
        EXPECT_EQ (font.getTypefacePtr().get(), FontCache::getInstance()->typefaces[c.style].get());
        // The cache must leave horizontal scale and kerning at their neutral values.
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }

    // Heavier weights set wider text.
    const auto light = FontCache::getInstance()->getFont (1, 20.0f).getStringWidthFloat ("Lumidra");
    const auto semiBold = FontCache::getInstance()->getFont (4, 20.0f).getStringWidthFloat ("Lumidra");
    EXPECT_GT (semiBold, light);
}

TEST_F (FontCacheTypefaces, EachTypefaceIsCreatedOnce)
{
    auto* cache = FontCache::getInstance();
    // A fresh cache has empty slots, so typefaces are created on the first getFont for their
    // style, not up front.
    EXPECT_EQ (cache->typefaces[3], nullptr);

    const auto first = cache->getFont (3, 10.0f);
    auto* created = cache->typefaces[3].get();
    ASSERT_NE (created, nullptr);

    // A second request at another height must reuse the slot: the height lives on the Font while
    // the typeface is shared.
    const auto second = cache->getFont (3, 18.0f);
    EXPECT_EQ (cache->typefaces[3].get(), created);
    EXPECT_EQ (first.getTypefacePtr().get(), second.getTypefacePtr().get());

    // Asking for style 3 must fill no other slot, including 0 and 5, which lie outside the Poppins
    // styles.
    for (int style : { 0, 1, 2, 4, 5 })
        EXPECT_EQ (cache->typefaces[style], nullptr) << style;
}

TEST_F (FontCacheTypefaces, HeightsAbove0AreTakenElse14)
{
    struct Case { float asked; float height; };
    // Any height above zero is kept as given, even 0.5; zero and negative heights become 14.
    const Case cases[] = { { 0.0f, 14.0f }, { -1.0f, 14.0f }, { 11.0f, 11.0f }, { 16.0f, 16.0f }, { 0.5f, 0.5f } };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (FontCache::getInstance()->getFont (2, c.asked).getHeight(), c.height) << c.asked;
}

TEST_F (FontCacheTypefaces, UndefinedStylesAndMissingFilesGiveTheDefaultTypeface)
{
    // Styles -1, 0, 5, 6 and 1000 have no Poppins file; the asked height still applies but the
    // typeface is not Poppins.
    for (int style : { -1, 0, 5, 6, 1000 })
    {
        const auto font = FontCache::getInstance()->getFont (style, 12.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f) << style;
        EXPECT_NE (font.getTypefaceName(), "Poppins") << style;
    }

    // With an empty resource table and a rebuilt cache, a valid style finds no file. The slot
    // stays empty and the default typeface is used, still at the asked height.
    lumidra::setEmbeddedResources ({});
    FontCache::deleteInstance();
    const auto font = FontCache::getInstance()->getFont (2, 12.0f);
    EXPECT_EQ (FontCache::getInstance()->typefaces[2], nullptr);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
}

} // namespace

namespace
{
/** The pixels a line drawn by FontCache::addLine covers, in white on black. */
juce::Image drawLine (const juce::String& text, float maxWidth = 400.0f)
{
    // At 420 px the image fits the default 400 px maxWidth plus the 4 px x offset. It is cleared
    // to black, so only the white glyphs make pixels differ.
    juce::Image image (juce::Image::RGB, 420, 30, true);
    juce::Graphics g (image);
    juce::GlyphArrangement glyphs;
    // Baseline at y 20 inside the 30 px image; style 1 at 16 px is the face the fallback tests
    // compare against.
    FontCache::addLine (glyphs, FontCache::getInstance()->getFont (1, 16.0f), text, 4.0f, 20.0f, maxWidth);
    g.setColour (juce::Colours::white);
    glyphs.draw (g);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    return lumidra::test::ImageFixture::samePixels (a, b);
}
} // namespace

TEST_F (FontCacheTypefaces, CharactersPoppinsLacksAreDrawnFromTheFallbackFont)
{
    const auto poppins = FontCache::getInstance()->getFont (1, 16.0f);
    // Every case, including the ones Poppins lacks, must be present in this fallback.
    const auto fallback = FontCache::fallbackFor (poppins);

    struct Case { juce::juce_wchar c; bool inPoppins; };
    // The letters and the space are in Poppins; the two code points above 0x2000 are not.
    const Case cases[] = { { 'A', true }, { 'g', true }, { ' ', true }, { 0x2713, false }, { 0x2605, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.c);
        EXPECT_EQ (FontCache::hasGlyph (poppins, c.c), c.inPoppins);
        EXPECT_TRUE (FontCache::hasGlyph (fallback, c.c)) << "the fallback (fonts-dejavu-core) has it";
    }

    // A check mark is not Poppins' missing-glyph box (which a private-use character also shows)
    // and not nothing; the rest of the name stays in Poppins.
    const auto box = drawLine (juce::String ("Warm ") + juce::String::charToString ((juce::juce_wchar) 0xE000));
    const auto check = drawLine (juce::String ("Warm ") + juce::String::charToString ((juce::juce_wchar) 0x2713));
    const auto plain = drawLine ("Warm ");
    // Drawn through Poppins, the check mark would match the private-use character's box; dropped,
    // it would match the plain text.
    EXPECT_FALSE (samePixels (check, box));
    EXPECT_FALSE (samePixels (check, plain));

    juce::GlyphArrangement glyphs;
    FontCache::addLine (glyphs, poppins, juce::String ("Warm ") + juce::String::charToString ((juce::juce_wchar) 0x2713), 0.0f, 20.0f, 400.0f);
    // Six glyphs: five for "Warm " and one for the mark, so the fallback character is laid out as
    // a single glyph.
    ASSERT_EQ (glyphs.getNumGlyphs(), 6);
    // The name's own letters where Poppins puts them; the mark after them.
    juce::GlyphArrangement inPoppins;
    inPoppins.addLineOfText (poppins, "Warm ", 0.0f, 20.0f);
    EXPECT_EQ (glyphs.getBoundingBox (0, 5, false), inPoppins.getBoundingBox (0, 5, false));
    // The 0.01 allows for float rounding when the mark starts exactly at the space's right edge.
    EXPECT_GE (glyphs.getGlyph (5).getLeft(), inPoppins.getGlyph (4).getRight() - 0.01f);

    // Cut with an ellipsis like any other line.
    FontCache::addLine (glyphs = {}, poppins, juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x2713), 40),
                        0.0f, 20.0f, 100.0f);
    // Forty marks at 16 px are far wider than 100 px, so the line must be cut. The right edge may
    // pass 100 by half a pixel of rounding, and the last glyph must be a dot of the ellipsis.
    ASSERT_GT (glyphs.getNumGlyphs(), 3);
    EXPECT_LE (glyphs.getBoundingBox (0, -1, false).getRight(), 100.5f);
    EXPECT_EQ (glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getCharacter(), '.');
}

namespace
{
/** A field as the save dialog sets it up (Poppins, light text on black, no outline), its text put in
    by `put`, drawn. */
template <typename Field, typename Put>
juce::Image drawField (Field& field, const juce::Font& font, Put&& put)
{
    // The fixed bounds, black background and transparent outline and shadow leave only text to
    // tell two snapshots apart.
    field.setBounds (0, 0, 220, 30);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    field.setFont (font);
    // put runs after setFont, so the text goes in under the field's own font, as when a user types
    // into it.
    put (field);
    return field.createComponentSnapshot (field.getLocalBounds());
}
} // namespace

TEST_F (FontCacheTypefaces, TheTextFieldDrawsCharactersPoppinsLacksFromTheFallbackFont)
{
    const auto poppins = FontCache::getInstance()->getFont (2, 14.0f);
    const auto dejaVu = FontCache::fallbackFor (poppins);
    const auto mark = [] (int c) { return juce::String::charToString ((juce::juce_wchar) c); };

    // Three ways text reaches the field: one character at a time as typing, the whole string in
    // one insert as a paste, and setText. Each must draw the fallback glyphs.
    struct Way { const char* name; std::function<void (FallbackTextEditor&, const juce::String&)> put; };
    const Way ways[] = {
        { "typed", [] (FallbackTextEditor& f, const juce::String& t) { for (auto c : t) f.insertTextAtCaret (juce::String::charToString (c)); } },
        { "pasted", [] (FallbackTextEditor& f, const juce::String& t) { f.insertTextAtCaret (t); } },
        { "set", [] (FallbackTextEditor& f, const juce::String& t) { f.setText (t, false); } },
    };

    for (const auto& way : ways)
    {
        // A single mark and two marks in a row, so runs of more than one missing character are
        // covered.
        for (const auto& text : { mark (0x2713), mark (0x2605) + mark (0x2713) })
        {
            SCOPED_TRACE (juce::String (way.name) + " " + juce::String::toHexString ((int) text[0]));
            FallbackTextEditor field;
            juce::TextEditor inPoppins, inDejaVu;
            const auto drawn = drawField (field, poppins, [&] (FallbackTextEditor& f) { way.put (f, text); });

            // The fallback's own glyphs, not Poppins' missing-glyph boxes.
            EXPECT_TRUE (samePixels (drawn, drawField (inDejaVu, dejaVu, [&] (juce::TextEditor& f) { f.setText (text, false); })));
            // A plain TextEditor in Poppins draws missing-glyph boxes, which the fallback field
            // must not match.
            EXPECT_FALSE (samePixels (drawn, drawField (inPoppins, poppins, [&] (juce::TextEditor& f) { f.setText (text, false); })));
            // The text itself is unchanged; only how it is drawn differs.
            EXPECT_EQ (field.getText(), text);
            // What is typed next is in the field's own font again.
            EXPECT_EQ (field.getFont().getTypefacePtr(), poppins.getTypefacePtr());
        }
    }

    // A name with a mark: its letters and the mark differ from Poppins' drawing only in the mark
    // (its box), pasted as one edit that one undo takes back; a set text leaves no undo step.
    const auto name = "Warm " + mark (0x2713);
    FallbackTextEditor pasted, set;
    juce::TextEditor inPoppins;
    const auto drawn = drawField (pasted, poppins, [&] (FallbackTextEditor& f) { f.insertTextAtCaret (name); });
    EXPECT_FALSE (samePixels (drawn, drawField (inPoppins, poppins, [&] (juce::TextEditor& f) { f.setText (name, false); })));
    // The pasted name and the set name must draw the same pixels.
    EXPECT_TRUE (samePixels (drawn, drawField (set, poppins, [&] (FallbackTextEditor& f) { f.setText (name, false); })));
    // The paste was one edit, so a single undo empties the field.
    pasted.undo();
    EXPECT_EQ (pasted.getText(), "");
    // setText with false leaves nothing to undo, and the field stays editable afterwards.
    set.undo();
    EXPECT_EQ (set.getText(), name);
    EXPECT_FALSE (set.isReadOnly());
}
