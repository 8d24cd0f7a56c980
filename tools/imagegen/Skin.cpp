// The look of both editors, drawn from code: dark panels, light-blue controls, a cyan accent for
// the reverb and a coral one for the delay. Positions follow the editors' layouts.

#include "Skin.h"

#include <map>
#include <functional>

namespace lumidra::images
{

juce::Font Fonts::get (int style, float height) const
{
    const auto& t = style == 1 ? light : style == 3 ? medium : style == 4 ? semiBold : regular;
    return juce::Font (t).withHeight (height);
}

namespace
{

using juce::Colour;
using juce::Graphics;
using juce::Rectangle;

const Colour backgroundTop (0xFF1E222A), backgroundBottom (0xFF15181D), headerColour (0xFF101216);
const Colour panelColour (0xFF242932), panelEdge (0xFF343B47), wellColour (0xFF0D0F13);
const Colour textColour (0xFFD9DEE7), dimText (0xFF8A93A3), trackColour (0xFF2F3540);
const Colour controlAccent (0xFFA5DEFF), verbAccent (0xFF5FD0F5), delayAccent (0xFFFF9466);
const Colour warningColour (0xFFE0564F);

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float arcStart = -0.75f * pi, arcEnd = 0.75f * pi;

struct Frame
{
    Graphics& g;
    const ImageSpec& spec;
    int column, row;
    const Fonts& fonts;

    float width() const   { return (float) spec.frameWidth; }
    float height() const  { return (float) spec.frameHeight; }
    Rectangle<float> area() const { return { 0.0f, 0.0f, width(), height() }; }
};

Colour desaturate (Colour c)
{
    return c.withSaturation (0.0f).withMultipliedBrightness (0.55f);
}

void text (Graphics& g, const Fonts& fonts, const juce::String& s, Rectangle<float> r, int style, float height,
           Colour colour, juce::Justification j = juce::Justification::centred)
{
    g.setColour (colour);
    g.setFont (fonts.get (style, height));
    g.drawText (s, r, j, false);
}

void panel (Graphics& g, Rectangle<float> r, float corner = 10.0f)
{
    g.setGradientFill (juce::ColourGradient (panelColour.brighter (0.06f), r.getX(), r.getY(),
                                             panelColour.darker (0.1f), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);
    g.setColour (panelEdge);
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

void well (Graphics& g, Rectangle<float> r, float corner = 6.0f)
{
    g.setColour (wellColour);
    g.fillRoundedRectangle (r, corner);
    g.setColour (panelEdge.withAlpha (0.8f));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

void arc (Graphics& g, juce::Point<float> c, float radius, float from, float to, float thickness, Colour colour)
{
    if (std::abs (to - from) < 1.0e-4f)
        return;

    juce::Path p;
    p.addCentredArc (c.x, c.y, radius, radius, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
// Knobs. Frames follow the knob's frame rule: sheets wider than tall hold 4 lines of positions
// per state block; taller ones hold one position per row and one state per column.

struct KnobFrame
{
    float proportion;
    int state;
};

KnobFrame knobFrame (const ImageSpec& s, int column, int row)
{
    if (s.columns >= s.rows)
    {
        const auto index = (row % 4) * s.columns + column;
        return { (float) index / (float) (4 * s.columns - 1), row / 4 };
    }

    return { (float) row / (float) juce::jmax (1, s.rows - 1), column };
}

/** A ring with the value as an arc and a pointer dot; the centre stays free for the value text. */
void ringKnob (const Frame& f, float thickness, bool bipolar)
{
    const auto k = knobFrame (f.spec, f.column, f.row);
    const auto disabled = f.spec.name.contains ("tweak") && k.state == 1;
    auto accent = disabled ? desaturate (controlAccent) : controlAccent.brighter (0.15f * (float) k.state);

    const auto c = f.area().getCentre();
    const auto radius = juce::jmin (f.width(), f.height()) * 0.5f - thickness;
    const auto angle = arcStart + k.proportion * (arcEnd - arcStart);

    auto& g = f.g;
    g.setGradientFill (juce::ColourGradient (Colour (0xFF22262E), c.x, c.y - radius, Colour (0xFF15181D), c.x, c.y + radius, false));
    g.fillEllipse (Rectangle<float> (radius * 2.0f - thickness, radius * 2.0f - thickness).withCentre (c));

    arc (g, c, radius, arcStart, arcEnd, thickness, trackColour);
    arc (g, c, radius, bipolar ? 0.0f : arcStart, angle, thickness, accent);

    const auto tip = c.getPointOnCircumference (radius, angle);
    g.setColour (disabled ? desaturate (juce::Colours::white) : juce::Colours::white);
    g.fillEllipse (Rectangle<float> (thickness * 1.5f, thickness * 1.5f).withCentre (tip));
}

/** A solid knob with a pointer line inside an arc, for the small tweak knobs. */
void pointerKnob (const Frame& f, bool bipolar)
{
    const auto k = knobFrame (f.spec, f.column, f.row);
    const auto disabled = k.state == 1;
    const auto accent = disabled ? desaturate (controlAccent) : controlAccent;
    const auto c = f.area().getCentre();
    const auto radius = juce::jmin (f.width(), f.height()) * 0.5f - 4.0f;
    const auto angle = arcStart + k.proportion * (arcEnd - arcStart);
    auto& g = f.g;

    arc (g, c, radius, arcStart, arcEnd, 3.0f, trackColour);
    arc (g, c, radius, bipolar ? 0.0f : arcStart, angle, 3.0f, accent);

    const auto body = Rectangle<float> (radius * 1.45f, radius * 1.45f).withCentre (c);
    g.setGradientFill (juce::ColourGradient (Colour (0xFF3A414D), body.getX(), body.getY(),
                                             Colour (0xFF1A1D23), body.getRight(), body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (panelEdge.brighter (0.2f));
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    pointer.startNewSubPath (c.getPointOnCircumference (radius * 0.25f, angle));
    pointer.lineTo (c.getPointOnCircumference (radius * 0.68f, angle));
    g.setColour (disabled ? desaturate (juce::Colours::white) : juce::Colours::white);
    g.strokePath (pointer, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

/** The ducking shape: a knob-like ring around the gain curve it selects. */
void duckShape (const Frame& f)
{
    const auto k = knobFrame (f.spec, f.column, f.row);
    auto& g = f.g;
    const auto brightness = 0.12f * (float) k.state;
    const auto box = f.area().reduced (6.0f, 4.0f);
    well (g, box, 8.0f);

    // Release curve: from a sharp gate (0) to a slow swell (1).
    const auto inner = box.reduced (8.0f, 9.0f);
    const auto exponent = juce::jmap (k.proportion, 0.15f, 4.0f);
    juce::Path curve;

    for (int i = 0; i <= 40; ++i)
    {
        const auto t = (float) i / 40.0f;
        const auto y = 1.0f - std::pow (t, exponent);
        const auto p = juce::Point<float> (inner.getX() + t * inner.getWidth(), inner.getY() + y * inner.getHeight());
        if (i == 0) curve.startNewSubPath (p); else curve.lineTo (p);
    }

    g.setColour (controlAccent.brighter (brightness));
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (trackColour.brighter (brightness));
    g.fillRect (Rectangle<float> (inner.getX(), box.getBottom() - 4.0f, inner.getWidth(), 1.0f));
    g.setColour (controlAccent.brighter (brightness));
    g.fillRect (Rectangle<float> (inner.getX(), box.getBottom() - 4.0f, inner.getWidth() * k.proportion, 1.0f));
}

void meter (const Frame& f)
{
    auto& g = f.g;
    const auto r = f.area();
    g.setColour (trackColour);
    g.fillRoundedRectangle (r, r.getHeight() * 0.5f);

    const auto level = (float) f.row / (float) (f.spec.rows - 1);

    if (level > 0.0f)
    {
        const auto bar = r.withWidth (juce::jmax (r.getHeight(), r.getWidth() * level));
        g.setGradientFill (juce::ColourGradient (controlAccent.darker (0.3f), r.getX(), 0.0f,
                                                 Colour (0xFFFFE08A), r.getRight(), 0.0f, false));
        g.fillRoundedRectangle (bar, r.getHeight() * 0.5f);
    }
}

//==============================================================================
// Buttons: rounded shapes, a brightness per state row. Sheets of 3 rows are normal, over, down;
// 4 rows add a disabled look; 6 rows are off (0-2) and on (3-5).

struct ButtonLook
{
    int state;      // 0 normal, 1 over, 2 down
    bool on;
    bool disabled;
};

ButtonLook buttonLook (const ImageSpec& s, int row)
{
    if (s.rows == 6)  return { row % 3, row >= 3, false };
    if (s.rows == 4)  return { juce::jmin (row, 2), false, row == 3 };
    if (s.rows == 2)  return { row == 1 ? 2 : 0, false, false };
    return { row, false, false };
}

Colour stateColour (Colour base, const ButtonLook& look)
{
    auto c = base.brighter (look.state == 1 ? 0.25f : look.state == 2 ? -0.0f : 0.0f);

    if (look.state == 2)
        c = c.darker (0.25f);

    return look.disabled ? desaturate (c).withMultipliedAlpha (0.6f) : c;
}

void buttonBody (const Frame& f, const ButtonLook& look, Colour fill, float corner)
{
    auto& g = f.g;
    const auto r = f.area().reduced (1.0f);
    auto body = look.on ? fill : Colour (0xFF2A303A);
    body = stateColour (body, look);
    g.setColour (body);
    g.fillRoundedRectangle (r, corner);
    g.setColour (stateColour (look.on ? fill.brighter (0.3f) : panelEdge.brighter (0.3f), look));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

Colour labelColour (const ButtonLook& look)
{
    return stateColour (look.on ? wellColour : textColour, look);
}

/** litFirst: a switch whose editor shows rows 0-2 while it is on and 3-5 while it is off. */
void labelButton (const Frame& f, const juce::String& label, Colour onColour, float textHeight = 12.0f, bool litFirst = false)
{
    auto look = buttonLook (f.spec, f.row);
    look.on = look.on != litFirst;
    buttonBody (f, look, onColour, juce::jmin (6.0f, f.height() * 0.5f));
    text (f.g, f.fonts, label, f.area(), 3, textHeight, labelColour (look));
}

/** A round icon button: the glyph is drawn by the caller's path in a 0-1 box. */
void iconButton (const Frame& f, const ButtonLook& look, const juce::Path& glyph, bool filled, float inset = 0.28f)
{
    auto& g = f.g;
    const auto r = f.area().reduced (1.0f);
    const auto corner = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f;
    g.setColour (stateColour (look.on ? controlAccent : Colour (0xFF2A303A), look));
    g.fillRoundedRectangle (r, corner);
    g.setColour (stateColour (panelEdge.brighter (0.3f), look));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);

    const auto box = r.reduced (juce::jmin (r.getWidth(), r.getHeight()) * inset);
    auto p = glyph;
    p.applyTransform (juce::AffineTransform::scale (box.getWidth(), box.getHeight()).translated (box.getX(), box.getY()));
    g.setColour (labelColour (look));

    if (filled)
        g.fillPath (p);
    else
        g.strokePath (p, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void iconButton (const Frame& f, const juce::Path& glyph, bool filled, float inset = 0.28f)
{
    iconButton (f, buttonLook (f.spec, f.row), glyph, filled, inset);
}

juce::Path triangle (bool right)
{
    juce::Path p;
    if (right) p.addTriangle (0.25f, 0.0f, 0.25f, 1.0f, 0.9f, 0.5f);
    else       p.addTriangle (0.75f, 0.0f, 0.75f, 1.0f, 0.1f, 0.5f);
    return p;
}

/** A three-quarter turn with its head at the left (undo) or right (redo) end. */
juce::Path curvedArrow (bool redo)
{
    juce::Path p;
    p.addCentredArc (0.5f, 0.55f, 0.38f, 0.38f, 0.0f, -0.6f * pi, 0.6f * pi, true);
    juce::PathStrokeType (0.13f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (p, p);

    // Head at the left end, pointing down along the turn.
    const auto end = juce::Point<float> (0.5f, 0.55f).getPointOnCircumference (0.38f, -0.6f * pi);
    p.addTriangle (end.x - 0.2f, end.y - 0.12f, end.x + 0.2f, end.y - 0.04f, end.x - 0.06f, end.y + 0.25f);

    if (redo)
        p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (1.0f, 0.0f));

    return p;
}

juce::Path power()
{
    juce::Path p;
    p.addCentredArc (0.5f, 0.55f, 0.42f, 0.42f, 0.0f, 0.2f * pi, 1.8f * pi, true);
    p.startNewSubPath (0.5f, 0.0f);
    p.lineTo (0.5f, 0.5f);
    return p;
}

juce::Path lines (int count)
{
    juce::Path p;
    for (int i = 0; i < count; ++i)
        p.addRoundedRectangle (0.0f, (float) i / (float) (count - 1) * 0.8f, 1.0f, 0.2f, 0.1f);
    return p;
}

juce::Path cross()
{
    juce::Path p;
    p.startNewSubPath (0.1f, 0.1f); p.lineTo (0.9f, 0.9f);
    p.startNewSubPath (0.9f, 0.1f); p.lineTo (0.1f, 0.9f);
    return p;
}

juce::Path lockShape (bool closed)
{
    juce::Path p;
    p.addRoundedRectangle (0.1f, 0.45f, 0.8f, 0.55f, 0.1f);
    juce::Path shackle;
    shackle.addCentredArc (0.5f, 0.42f, 0.26f, 0.32f, 0.0f, closed ? -0.5f * pi : -0.5f * pi - 0.6f, 0.5f * pi, true);
    juce::PathStrokeType (0.12f).createStrokedPath (shackle, shackle);
    p.addPath (shackle);
    return p;
}

juce::Path floppy()
{
    juce::Path p;
    p.addRoundedRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.12f);
    p.addRectangle (0.25f, 0.0f, 0.5f, 0.32f);
    p.addRectangle (0.2f, 0.55f, 0.6f, 0.45f);
    p.setUsingNonZeroWinding (false);
    return p;
}

juce::Path trash()
{
    juce::Path p;
    p.addRectangle (0.05f, 0.12f, 0.9f, 0.1f);
    p.addRectangle (0.35f, 0.0f, 0.3f, 0.12f);
    p.addRoundedRectangle (0.15f, 0.28f, 0.7f, 0.72f, 0.08f);
    return p;
}

void tooltipBox (const Frame& f, const juce::String& title, const juce::String& body, Colour accent)
{
    auto& g = f.g;
    const auto r = f.area().reduced (1.0f);
    g.setColour (Colour (0xF0101318));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (accent.withAlpha (0.7f));
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
    g.fillRoundedRectangle (r.withWidth (3.0f).reduced (0.0f, 8.0f), 1.5f);

    auto inner = r.reduced (12.0f, 7.0f);
    text (g, f.fonts, title, inner.removeFromTop (17.0f), 4, 12.5f, accent, juce::Justification::centredLeft);
    g.setColour (textColour);
    g.setFont (f.fonts.get (2, 11.0f));
    g.drawFittedText (body, inner.toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
}

//==============================================================================
// Backgrounds

void caption (Graphics& g, const Fonts& fonts, const juce::String& s, Rectangle<float> r, Colour colour = dimText)
{
    text (g, fonts, s, r, 3, 11.0f, colour);
}

void background (const Frame& f, bool verb)
{
    auto& g = f.g;
    const auto accent = verb ? verbAccent : delayAccent;
    const auto& fonts = f.fonts;
    g.setGradientFill (juce::ColourGradient (backgroundTop, 0.0f, 0.0f, backgroundBottom, 0.0f, 425.0f, false));
    g.fillAll();

    // Header
    g.setColour (headerColour);
    g.fillRect (0.0f, 0.0f, 1094.0f, 74.0f);
    g.setColour (accent.withAlpha (0.5f));
    g.fillRect (0.0f, 73.0f, 1094.0f, 1.0f);
    well (g, { 403.0f, 16.0f, 205.0f, 42.0f }, 8.0f);

    // Left module panel (the bypass overlay's area), with the main knob's caption
    panel (g, verb ? Rectangle<float> (30.0f, 100.0f, 318.0f, 210.0f) : Rectangle<float> (30.0f, 100.0f, 318.0f, 272.0f));
    caption (g, fonts, verb ? "DECAY" : "TIME", { 41.0f, 274.0f, 154.0f, 16.0f });
    caption (g, fonts, verb ? "DEPTH" : "FEEDBACK", { 229.0f, 182.0f, 120.0f, 16.0f });
    text (g, fonts, verb ? "REVERB" : "DELAY", { 44.0f, 104.0f, 120.0f, 16.0f }, 4, 11.0f, accent, juce::Justification::centredLeft);

    // Module display and mix
    panel (g, { 440.0f, 100.0f, 214.0f, 110.0f });
    well (g, { 452.0f, 174.0f, 190.0f, 25.0f }, 6.0f);
    caption (g, fonts, "MIX", { 504.0f, 316.0f, 86.0f, 16.0f });

    if (verb)
    {
        // Tweak knobs and their captions
        panel (g, { 800.0f, 100.0f, 284.0f, 162.0f });
        caption (g, fonts, "PRE-DELAY", { 806.0f, 243.0f, 94.0f, 14.0f });
        caption (g, fonts, "LOW COLOR", { 899.0f, 226.0f, 90.0f, 14.0f });
        caption (g, fonts, "HI COLOR", { 990.0f, 226.0f, 90.0f, 14.0f });
    }
    else
    {
        // Filters: the shared track both handle sliders run on
        panel (g, { 780.0f, 100.0f, 304.0f, 150.0f });
        caption (g, fonts, "FILTERS", { 780.0f, 128.0f, 304.0f, 16.0f });
        g.setColour (trackColour);
        g.fillRoundedRectangle (819.0f, 184.0f, 210.0f, 4.0f, 2.0f);
        caption (g, fonts, "LOW CUT", { 787.0f, 150.0f, 90.0f, 14.0f });
        caption (g, fonts, "HIGH CUT", { 999.0f, 150.0f, 90.0f, 14.0f });
        well (g, { 66.0f, 334.0f, 117.0f, 28.0f }, 6.0f);
    }

    // Ducking
    const auto duckY = verb ? 268.0f : 254.0f;
    panel (g, { 800.0f, duckY, 284.0f, verb ? 100.0f : 104.0f });
    text (g, fonts, "DUCKING", { 812.0f, duckY + 6.0f, 120.0f, 16.0f }, 4, 11.0f, accent, juce::Justification::centredLeft);
    caption (g, fonts, "AMOUNT", { verb ? 815.0f : 809.0f, verb ? 318.0f : 308.0f, 80.0f, 14.0f });

    // Footer: gain editors and meter tracks
    g.setColour (headerColour);
    g.fillRect (0.0f, 374.0f, 1094.0f, 51.0f);
    g.setColour (panelEdge);
    g.fillRect (0.0f, 374.0f, 1094.0f, 1.0f);
    caption (g, fonts, "IN", { 320.0f, 394.0f, 30.0f, 20.0f });
    caption (g, fonts, "OUT", { 736.0f, 394.0f, 34.0f, 20.0f });
    text (g, fonts, verb ? "LUMIDRA VERB" : "LUMIDRA DELAY", { 397.0f, 392.0f, 300.0f, 22.0f }, 1, 12.0f, dimText.withAlpha (0.6f));
}

void creditScreen (const Frame& f, bool verb)
{
    auto& g = f.g;
    const auto accent = verb ? verbAccent : delayAccent;
    g.setGradientFill (juce::ColourGradient (Colour (0xFF14171C), 547.0f, 140.0f, Colour (0xFF0A0B0E), 547.0f, 600.0f, true));
    g.fillAll();
    text (g, f.fonts, "DISPLAY SIZE", { 425.0f, 8.0f, 278.0f, 18.0f }, 3, 11.0f, dimText);
    text (g, f.fonts, verb ? "LUMIDRA VERB" : "LUMIDRA DELAY", { 0.0f, 100.0f, 1094.0f, 60.0f }, 4, 44.0f, accent);
    text (g, f.fonts, "Ketrel Audio", { 0.0f, 210.0f, 1094.0f, 24.0f }, 2, 16.0f, textColour);
    text (g, f.fonts, "Fonts: Poppins, SIL Open Font License 1.1", { 0.0f, 240.0f, 1094.0f, 20.0f }, 1, 12.0f, dimText);
    g.setColour (accent.withAlpha (0.4f));
    g.fillRect (397.0f, 200.0f, 300.0f, 1.0f);
}

void glow (const Frame& f, Colour accent)
{
    const auto r = f.area();
    f.g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.35f), r.getCentreX(), r.getCentreY() - 10.0f,
                                               accent.withAlpha (0.0f), r.getX() + 6.0f, r.getCentreY(), true));
    f.g.fillEllipse (r);
}

void logo (const Frame& f, bool verb)
{
    // Rows 0-2 while the plug-in runs: the name lit in the accent and underlined; rows 3-5 while
    // it is bypassed: the name in grey.
    const auto look = buttonLook (f.spec, f.row);
    const auto running = ! look.on;
    auto brightness = look.state == 1 ? 0.3f : look.state == 2 ? -0.2f : 0.0f;
    const auto colour = (running ? (verb ? verbAccent : delayAccent) : dimText.darker (0.2f)).brighter (brightness);
    auto r = f.area();
    const auto nameWidth = f.fonts.get (4, 20.0f).getStringWidthFloat ("LUMIDRA") + 7.0f;
    text (f.g, f.fonts, "LUMIDRA", r.removeFromLeft (nameWidth), 4, 20.0f, colour, juce::Justification::centredLeft);
    text (f.g, f.fonts, verb ? "VERB" : "DELAY", r, 1, 20.0f, colour, juce::Justification::centredLeft);

    if (running)
    {
        f.g.setColour (colour);
        f.g.fillRect (0.0f, f.height() - 3.0f, nameWidth - 7.0f, 2.0f);
    }
}

void modeIcon (const Frame& f, int mode)
{
    auto& g = f.g;
    // Row 0 while the plug-in runs, row 1 while it is bypassed.
    const auto lit = f.row == 0;
    const auto accent = mode <= 4 ? verbAccent : delayAccent;
    const auto colour = lit ? accent : dimText.withAlpha (0.7f);
    const auto box = f.area().reduced (18.0f, 8.0f);
    juce::Path p;

    switch (mode)
    {
        case 1: // hall: arches
            for (int i = 0; i < 3; ++i)
            {
                const auto x = box.getX() + (float) i * box.getWidth() / 3.0f;
                p.addCentredArc (x + box.getWidth() / 6.0f, box.getBottom(), box.getWidth() / 6.0f - 1.0f,
                                 box.getHeight() * 0.8f, 0.0f, -0.5f * pi, 0.5f * pi, true);
            }
            break;
        case 2: // plate: a tilted sheet
            p.addQuadrilateral (box.getX() + 6.0f, box.getY(), box.getRight(), box.getY() + 6.0f,
                                box.getRight() - 6.0f, box.getBottom(), box.getX(), box.getBottom() - 6.0f);
            p.closeSubPath();
            break;
        case 3: // room: a box in perspective
            p.addRectangle (box.reduced (8.0f, 4.0f));
            p.startNewSubPath (box.getX(), box.getY()); p.lineTo (box.getX() + 8.0f, box.getY() + 4.0f);
            p.startNewSubPath (box.getRight(), box.getY()); p.lineTo (box.getRight() - 8.0f, box.getY() + 4.0f);
            p.startNewSubPath (box.getX(), box.getBottom()); p.lineTo (box.getX() + 8.0f, box.getBottom() - 4.0f);
            p.startNewSubPath (box.getRight(), box.getBottom()); p.lineTo (box.getRight() - 8.0f, box.getBottom() - 4.0f);
            break;
        case 4: // spring: a coil
            p.startNewSubPath (box.getX(), box.getCentreY());
            for (int i = 1; i <= 8; ++i)
                p.lineTo (box.getX() + (float) i * box.getWidth() / 8.0f, i % 2 == 1 ? box.getY() : box.getBottom());
            break;
        case 5: // digital: evenly spaced echoes, each a little lower
            for (int i = 0; i < 5; ++i)
            {
                const auto x = box.getX() + 2.0f + (float) i * (box.getWidth() - 4.0f) / 4.0f;
                p.startNewSubPath (x, box.getBottom());
                p.lineTo (x, box.getY() + (float) i * box.getHeight() * 0.17f);
            }
            break;
        case 6: // tape: two reels
        {
            const auto d = juce::jmin (box.getHeight() - 6.0f, box.getWidth() * 0.42f);
            const auto left = juce::Point<float> (box.getX() + d * 0.5f, box.getY() + d * 0.5f);
            const auto right = juce::Point<float> (box.getRight() - d * 0.5f, box.getY() + d * 0.5f);
            p.addEllipse (Rectangle<float> (d, d).withCentre (left));
            p.addEllipse (Rectangle<float> (d, d).withCentre (right));
            p.startNewSubPath (left.x, box.getY() + d);
            p.lineTo (box.getCentreX(), box.getBottom());
            p.lineTo (right.x, box.getY() + d);
            break;
        }
        case 7: // reverse: a swell that rises into a cut, and an arrow pointing back
            p.startNewSubPath (box.getX() + box.getWidth() * 0.35f, box.getBottom());
            p.quadraticTo (box.getRight() - 4.0f, box.getBottom() - 2.0f, box.getRight(), box.getY());
            p.lineTo (box.getRight(), box.getBottom());
            p.startNewSubPath (box.getX() + box.getWidth() * 0.45f, box.getCentreY() - 2.0f);
            p.lineTo (box.getX(), box.getCentreY() - 2.0f);
            p.startNewSubPath (box.getX() + 8.0f, box.getY() + 2.0f);
            p.lineTo (box.getX(), box.getCentreY() - 2.0f);
            p.lineTo (box.getX() + 8.0f, box.getBottom() - 6.0f);
            break;
        default: // lo-fi: a sine held in coarse steps
            for (int i = 0; i <= 10; ++i)
            {
                const auto t = (float) i / 10.0f, x = box.getX() + t * box.getWidth();
                const auto y = box.getCentreY() - std::sin (t * 2.0f * pi) * box.getHeight() * 0.45f;
                if (i == 0)
                    p.startNewSubPath (x, y);
                else
                    p.lineTo (x, p.getCurrentPosition().y);
                p.lineTo (x, y);
            }
            break;
    }

    if (lit)
    {
        g.setColour (accent.withAlpha (0.25f));
        g.strokePath (p, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void valueEditor (const Frame& f, bool pointerBelow)
{
    auto& g = f.g;
    auto r = f.area().reduced (1.0f);

    if (pointerBelow)
    {
        const auto tipArea = r.removeFromBottom (8.0f);
        juce::Path tip;
        tip.addTriangle (tipArea.getCentreX() - 6.0f, tipArea.getY() - 1.0f, tipArea.getCentreX() + 6.0f, tipArea.getY() - 1.0f,
                         tipArea.getCentreX(), tipArea.getBottom());
        g.setColour (Colour (0xFF0B0D10));
        g.fillPath (tip);
    }

    g.setColour (Colour (0xFF0B0D10));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (controlAccent.withAlpha (0.6f));
    g.drawRoundedRectangle (r.reduced (0.5f), 5.0f, 1.0f);
}

using Painter = std::function<void (const Frame&)>;

const std::map<juce::String, Painter>& painters()
{
    static const std::map<juce::String, Painter> table = [] {
        std::map<juce::String, Painter> m;

        m["background-verb"] = [] (const Frame& f) { background (f, true); };
        m["background-delay"] = [] (const Frame& f) { background (f, false); };
        m["vek-verb-credit-screen"] = [] (const Frame& f) { creditScreen (f, true); };
        m["vek-delay-credit-screen"] = [] (const Frame& f) { creditScreen (f, false); };
        m["vek-reverb-glow"] = [] (const Frame& f) { glow (f, verbAccent); };
        m["vek-delay-glow"] = [] (const Frame& f) { glow (f, delayAccent); };

        const auto bypassOverlay = [] (const Frame& f)
        {
            f.g.setColour (Colour (0xC0101216));
            f.g.fillRoundedRectangle (f.area(), 10.0f);
            text (f.g, f.fonts, "BYPASSED", f.area(), 4, 16.0f, dimText);
        };
        m["vek-verb-bypass-overlay"] = bypassOverlay;
        m["vek-delay-bypass-overlay"] = bypassOverlay;

        // A soft highlight over the main knob; it fades out before any edge.
        const auto glare = [] (const Frame& f)
        {
            const auto c = juce::Point<float> (f.width() * 0.3f, f.height() * 0.38f);
            const auto radius = juce::jmin (c.x, c.y) - 2.0f;
            f.g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.08f), c.x, c.y,
                                                       juce::Colours::white.withAlpha (0.0f), c.x + radius, c.y, true));
            f.g.fillEllipse (Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (c));
        };
        m["vek-reverb-glare"] = glare;
        m["vek-delay-glare"] = glare;

        m["verb-plugin-logo"] = [] (const Frame& f) { logo (f, true); };
        m["delay-plugin-logo"] = [] (const Frame& f) { logo (f, false); };
        m["undo-button"] = [] (const Frame& f) { iconButton (f, curvedArrow (false), true); };
        m["redo-button"] = [] (const Frame& f) { iconButton (f, curvedArrow (true), true); };
        m["prev-preset-button"] = [] (const Frame& f) { iconButton (f, triangle (false), true, 0.32f); };
        m["next-preset-button"] = [] (const Frame& f) { iconButton (f, triangle (true), true, 0.32f); };
        m["vek-prev-mode"] = [] (const Frame& f) { iconButton (f, triangle (false), true, 0.3f); };
        m["vek-next-mode"] = [] (const Frame& f) { iconButton (f, triangle (true), true, 0.3f); };
        // The editor starts the save button at row 1: rows 1-3 are normal, over and down, and
        // row 0 holds the disabled look.
        m["save-button"] = [] (const Frame& f)
        {
            const ButtonLook look { juce::jmax (0, f.row - 1), false, f.row == 0 };
            iconButton (f, look, floppy(), true, 0.27f);
        };
        // Rows 0-2 while tooltips are on, 3-5 while they are off.
        m["tooltip-button"] = [] (const Frame& f) { labelButton (f, "?", controlAccent, 16.0f, true); };
        m["bypass-button"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            buttonBody (f, look, controlAccent, 8.0f);
            auto glyph = power();
            glyph.applyTransform (juce::AffineTransform::scale (16.0f).translated (12.0f, 10.0f));
            f.g.setColour (labelColour (look));
            f.g.strokePath (glyph, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            text (f.g, f.fonts, look.on ? "ON" : "OFF", { 34.0f, 0.0f, 48.0f, f.height() }, 4, 12.0f, labelColour (look));
        };

        for (int i = 1; i <= 8; ++i)
            m[juce::String ("mode-icon-0") + juce::String (i)] = [i] (const Frame& f) { modeIcon (f, i); };

        m["hamburger-icon"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            auto p = lines (3);
            p.applyTransform (juce::AffineTransform::scale (12.0f, 10.0f).translated (2.0f, 2.0f));
            f.g.setColour (stateColour (textColour, look));
            f.g.fillPath (p);
        };

        m["big-knob"] = [] (const Frame& f) { ringKnob (f, 7.0f, false); };
        m["mid-knob"] = [] (const Frame& f) { ringKnob (f, 5.0f, false); };
        m["sm-knob"] = [] (const Frame& f) { ringKnob (f, 4.5f, false); };
        m["footer-knob"] = [] (const Frame& f) { ringKnob (f, 3.0f, false); };
        m["vek-tweak-knob"] = [] (const Frame& f) { pointerKnob (f, false); };
        m["vek-tweak-knob-bipolar"] = [] (const Frame& f) { pointerKnob (f, true); };
        m["duck-shape"] = duckShape;
        m["meter"] = meter;

        m["mix-lock-button"] = [] (const Frame& f) { iconButton (f, lockShape (buttonLook (f.spec, f.row).on), true, 0.25f); };
        m["pre-delay-sync-button"] = [] (const Frame& f) { labelButton (f, "SYNC", verbAccent, 10.0f); };
        // Rows 0-2 while ping-pong is on, 3-5 while it is off.
        m["pong-button"] = [] (const Frame& f) { labelButton (f, "PONG", delayAccent, 10.0f, true); };
        m["overload-reset-button"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            buttonBody (f, { look.state, true, false }, warningColour, 13.0f);
            text (f.g, f.fonts, "OVERLOAD - CLICK TO RESET", f.area(), 4, 11.0f, stateColour (juce::Colours::white, look));
        };

        // Rate types: row 0 is the selected look, rows 1-3 normal, over, down.
        const auto rateType = [] (const juce::String& label)
        {
            return [label] (const Frame& f)
            {
                const ButtonLook look { f.row == 0 ? 0 : f.row - 1, f.row == 0, false };
                buttonBody (f, look, delayAccent, 5.0f);
                text (f.g, f.fonts, label, f.area(), 3, 10.0f, labelColour (look));
            };
        };
        m["sync-bpm"] = rateType ("BPM");
        m["sync-sync"] = rateType ("SYNC");
        m["sync-ms"] = rateType ("MS");
        m["tap-tempo-button"] = [] (const Frame& f) { labelButton (f, "TAP", delayAccent, 12.0f); };
        m["filter-slider-handle"] = [] (const Frame& f)
        {
            auto& g = f.g;
            const auto r = f.area();
            const auto knob = Rectangle<float> (18.0f, 18.0f).withCentre ({ r.getCentreX(), 18.0f });
            g.setColour (Colour (0x60000000));
            g.fillEllipse (knob.translated (0.0f, 1.5f).expanded (1.0f));
            g.setColour (Colour (0xFFEEDFF2));
            g.fillEllipse (knob);
            g.setColour (delayAccent);
            g.drawEllipse (knob.reduced (1.0f), 2.0f);
        };
        m["value-editor"] = [] (const Frame& f) { valueEditor (f, false); };
        m["value-editor-large"] = [] (const Frame& f) { valueEditor (f, false); };
        m["value-editor-large-top"] = [] (const Frame& f) { valueEditor (f, true); };

        const auto label = [] (const juce::String& s) { return [s] (const Frame& f) { labelButton (f, s, controlAccent, 11.0f); }; };
        m["vek-pdf-button"] = label ("USER GUIDE");
        m["vek-update-button"] = label ("CHECK UPDATES");
        m["vek-support-button"] = label ("SUPPORT");
        m["gui-size-xs"] = label ("XS");
        m["gui-size-s"] = label ("S");
        m["gui-size-default"] = label ("100%");
        m["gui-size-l"] = label ("L");
        m["gui-size-xl"] = label ("XL");
        m["close-button"] = [] (const Frame& f) { iconButton (f, cross(), false, 0.32f); };
        m["delete-button"] = [] (const Frame& f) { labelButton (f, "DELETE", warningColour, 11.0f); };
        m["cancel-button"] = label ("CANCEL");
        m["save-new-button"] = label ("SAVE AS NEW");
        m["overwrite-button"] = label ("OVERWRITE");
        m["trash-button"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            auto p = trash();
            p.applyTransform (juce::AffineTransform::scale (12.0f, 14.0f).translated (3.0f, 2.0f));
            f.g.setColour (stateColour (look.state == 0 ? dimText : warningColour, look));
            f.g.fillPath (p);
        };
        m["preset-collapse"] = [] (const Frame& f)
        {
            // Rows 0-2 while the group is collapsed (a dim arrow to the right), 3-5 while it is
            // open (a lit arrow down).
            const auto look = buttonLook (f.spec, f.row);
            juce::Path p;
            if (look.on) p.addTriangle (2.0f, 4.0f, 12.0f, 4.0f, 7.0f, 11.0f);
            else         p.addTriangle (4.0f, 2.0f, 11.0f, 7.0f, 4.0f, 12.0f);
            f.g.setColour (stateColour (look.on ? controlAccent : dimText, look));
            f.g.fillPath (p);
        };
        m["illegal-character-error"] = [] (const Frame& f)
        {
            f.g.setColour (warningColour.withAlpha (0.92f));
            f.g.fillRoundedRectangle (f.area().reduced (1.0f), 5.0f);
            text (f.g, f.fonts, "Preset names cannot hold / \\ : * ? \" < > |", f.area(), 2, 10.5f, juce::Colours::white);
        };
        m["overwrite-tooltip"] = [] (const Frame& f)
        {
            f.g.setColour (Colour (0xF0101318));
            f.g.fillRoundedRectangle (f.area().reduced (1.0f), 5.0f);
            f.g.setColour (controlAccent.withAlpha (0.7f));
            f.g.drawRoundedRectangle (f.area().reduced (1.5f), 5.0f, 1.0f);
            f.g.setColour (textColour);
            f.g.setFont (f.fonts.get (2, 11.0f));
            f.g.drawFittedText ("A preset with this name exists.\nSave again to overwrite it.", f.area().reduced (8.0f, 4.0f).toNearestInt(),
                                juce::Justification::centred, 2, 1.0f);
        };

        // Tooltips: our own short texts.
        const std::pair<const char*, std::pair<const char*, const char*>> tips[] = {
            { "history", { "Undo / Redo", "Step back and forth through your changes." } },
            { "preset", { "Presets", "Click the name to browse; arrows load the previous or next preset." } },
            { "save-new", { "Save", "Store the current settings as a preset of your own." } },
            { "toggle", { "Help", "Show or hide these tips." } },
            { "bypass", { "Bypass", "Turn the effect off and hear the dry signal." } },
            { "reverb-mode", { "Mode", "Choose the space: each mode is its own reverb." } },
            { "reverb-time", { "Decay", "How long the reverb rings out." } },
            { "low-color", { "Low Color", "Warm up or thin out the low end of the tail." } },
            { "pre", { "Pre-Delay", "Time before the reverb starts. SYNC follows the host tempo." } },
            { "color", { "Hi Color", "Darken or brighten the top end of the tail." } },
            { "reverb-depth", { "Depth", "How far away the space sounds." } },
            { "ducking", { "Ducking", "Lower the effect while you play; the shape sets how it returns." } },
            { "global-mix", { "Mix", "Balance of dry and effect. The lock keeps it when presets change." } },
            { "input", { "Input", "Level into the effect." } },
            { "output", { "Output", "Level out of the plug-in." } },
            { "delay-mode", { "Mode", "Choose the character of the echoes." } },
            { "delay-rate", { "Time", "Time between echoes. PONG bounces them left and right." } },
            { "delay-feedback", { "Feedback", "How many echoes follow." } },
            { "sync", { "Time Base", "Custom tempo, host tempo or milliseconds." } },
            { "delay-filters", { "Filters", "Cut lows and highs from the echoes." } },
            { "tap-tempo", { "Tap", "Tap along to set the delay time." } },
        };

        for (const auto& [key, words] : tips)
        {
            const juce::String title (words.first), body (words.second);
            m[juce::String ("tooltip-verb-") + key] = [title, body] (const Frame& f) { tooltipBox (f, title, body, verbAccent); };
            m[juce::String ("tooltip-delay-") + key] = [title, body] (const Frame& f) { tooltipBox (f, title, body, delayAccent); };
        }

        return m;
    }();

    return table;
}

} // namespace

bool paintFrame (juce::Graphics& g, const ImageSpec& spec, int column, int row, const Fonts& fonts)
{
    const auto& table = painters();
    const auto it = table.find (spec.name);

    if (it == table.end())
        return false;

    it->second (Frame { g, spec, column, row, fonts });
    return true;
}

} // namespace lumidra::images
