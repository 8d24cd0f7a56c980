// The controls' looks: knobs, meters, buttons, the glyphs on them, and tooltips.

#include "SkinDrawing.h"

namespace lumidra::images::skin
{

namespace
{

//==============================================================================
// Knobs. Frames follow the knob's frame rule: sheets wider than tall hold 4 lines of positions
// per state block; taller ones hold one position per row and one state per column.

struct KnobFrame
{
    // Position along the knob's travel, from 0 (arcStart) to 1 (arcEnd).
    float proportion;
    // Which state block or column the frame belongs to. The painters treat 0 as normal; ringKnob
    // brightens each higher state, and 1 can mean disabled.
    int state;
};

// Maps a sheet cell to a knob position and state.
KnobFrame knobFrame (const ImageSpec& s, int column, int row)
{
    // On wide sheets, each group of 4 rows is one state, read left to right and top to bottom.
    // With 8 columns and 8 rows, row 5 column 2 gives index 1*8 + 2 = 10, proportion 10/31 and
    // state 1.
    if (s.columns >= s.rows)
    {
        const auto index = (row % 4) * s.columns + column;
        return { (float) index / (float) (4 * s.columns - 1), row / 4 };
    }

    // On tall sheets the row is the position and the column is the state. The max(1, ...) makes a
    // single-row sheet give proportion 0 instead of dividing by zero.
    return { (float) row / (float) juce::jmax (1, s.rows - 1), column };
}

} // namespace

/** A ring with the value as an arc and a pointer dot; the centre stays free for the value text. */
void ringKnob (const Frame& f, float thickness, bool bipolar)
{
    const auto k = knobFrame (f.spec, f.column, f.row);
    // Only names containing "tweak" treat state 1 as disabled. Other ring knobs brighten by 0.15
    // per state instead, so state 2 is brightened by 0.3.
    const auto disabled = f.spec.name.contains ("tweak") && k.state == 1;
    auto accent = disabled ? desaturate (controlAccent) : controlAccent.brighter (0.15f * (float) k.state);

    const auto c = f.area().getCentre();
    // The ring's centre line sits one thickness inside the frame's shorter half-side, leaving room
    // for the stroke and the tip dot.
    const auto radius = juce::jmin (f.width(), f.height()) * 0.5f - thickness;
    const auto angle = arcStart + k.proportion * (arcEnd - arcStart);

    auto& g = f.g;
    g.setGradientFill (juce::ColourGradient (Colour (0xFF22262E), c.x, c.y - radius, Colour (0xFF15181D), c.x, c.y + radius, false));
    // The face's diameter is 2*radius - thickness, so it reaches exactly the inner edge of the
    // ring stroke.
    g.fillEllipse (Rectangle<float> (radius * 2.0f - thickness, radius * 2.0f - thickness).withCentre (c));

    arc (g, c, radius, arcStart, arcEnd, thickness, trackColour);
    // Bipolar knobs draw the value from angle 0 (the top, in JUCE's clockwise-from-12 angles);
    // unipolar ones draw it from the lower-left start.
    arc (g, c, radius, bipolar ? 0.0f : arcStart, angle, thickness, accent);

    const auto tip = c.getPointOnCircumference (radius, angle);
    g.setColour (disabled ? desaturate (juce::Colours::white) : juce::Colours::white);
    // The dot is 1.5 times the ring thickness wide and sits on the ring's centre line at the value
    // angle.
    g.fillEllipse (Rectangle<float> (thickness * 1.5f, thickness * 1.5f).withCentre (tip));
}

/** A solid knob with a pointer line inside an arc, for the small tweak knobs. */
void pointerKnob (const Frame& f, bool bipolar)
{
    const auto k = knobFrame (f.spec, f.column, f.row);
    // Unlike ringKnob, this treats state 1 as disabled for every sheet, whatever the name.
    const auto disabled = k.state == 1;
    const auto accent = disabled ? desaturate (controlAccent) : controlAccent;
    const auto c = f.area().getCentre();
    const auto radius = juce::jmin (f.width(), f.height()) * 0.5f - 4.0f;
    const auto angle = arcStart + k.proportion * (arcEnd - arcStart);
    auto& g = f.g;

    arc (g, c, radius, arcStart, arcEnd, 3.0f, trackColour);
    arc (g, c, radius, bipolar ? 0.0f : arcStart, angle, 3.0f, accent);

    // The solid body is 1.45 radii wide, which leaves a gap between it and the value arc drawn
    // around it.
    const auto body = Rectangle<float> (radius * 1.45f, radius * 1.45f).withCentre (c);
    g.setGradientFill (juce::ColourGradient (Colour (0xFF3A414D), body.getX(), body.getY(),
                                             Colour (0xFF1A1D23), body.getRight(), body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (panelEdge.brighter (0.2f));
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    // The pointer runs from 25% to 68% of the radius along the value angle, so it stays inside the
    // body.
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
    // Each higher state brightens the curve and bar by another 0.12.
    const auto brightness = 0.12f * (float) k.state;
    const auto box = f.area().reduced (6.0f, 4.0f);
    well (g, box, 8.0f);

    // Release curve: from a sharp gate (0) to a slow swell (1).
    const auto inner = box.reduced (8.0f, 9.0f);
    // The curve is y = 1 - t^exponent, with the exponent running from 0.15 to 4. At t = 0.5,
    // exponent 0.15 already rises about 90% of the way, while exponent 4 rises only about 6%.
    const auto exponent = juce::jmap (k.proportion, 0.15f, 4.0f);
    juce::Path curve;

    // Traces 41 points, for t = 0 to 1 in 1/40 steps.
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
    // A 1-pixel track under the curve, 4 pixels above the box bottom. The line below lights the
    // same fraction of it as the knob position.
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

    // Row 0 is empty and the last row is full. With 11 rows, row 5 gives level 0.5.
    const auto level = (float) f.row / (float) (f.spec.rows - 1);

    if (level > 0.0f)
    {
        // The bar is never narrower than its height, so even a low level shows as a full rounded
        // pill.
        const auto bar = r.withWidth (juce::jmax (r.getHeight(), r.getWidth() * level));
        g.setGradientFill (juce::ColourGradient (controlAccent.darker (0.3f), r.getX(), 0.0f,
                                                 Colour (0xFFFFE08A), r.getRight(), 0.0f, false));
        g.fillRoundedRectangle (bar, r.getHeight() * 0.5f);
    }
}

//==============================================================================
// Buttons: rounded shapes, a brightness per state row. Sheets of 3 rows are normal, over, down;
// 4 rows add a disabled look; 6 rows are off (0-2) and on (3-5).

ButtonLook buttonLook (const ImageSpec& s, int row)
{
    // Six rows: row 4 gives state 1 and on. Four rows: row 3 is the down look with disabled set.
    // Two rows: row 0 is normal and row 1 down. Any other count uses the row as the state.
    if (s.rows == 6)  return { row % 3, row >= 3, false };
    if (s.rows == 4)  return { juce::jmin (row, 2), false, row == 3 };
    if (s.rows == 2)  return { row == 1 ? 2 : 0, false, false };
    return { row, false, false };
}

Colour stateColour (Colour base, const ButtonLook& look)
{
    // Hover brightens by 0.25; down is darkened by 0.25 below. Disabled then greys the colour and
    // scales its alpha to 60%.
    auto c = base.brighter (look.state == 1 ? 0.25f : look.state == 2 ? -0.0f : 0.0f);

    if (look.state == 2)
        c = c.darker (0.25f);

    return look.disabled ? desaturate (c).withMultipliedAlpha (0.6f) : c;
}

void buttonBody (const Frame& f, const ButtonLook& look, Colour fill, float corner)
{
    auto& g = f.g;
    const auto r = f.area().reduced (1.0f);
    // Off buttons share one dark body colour; only on buttons take the fill passed in.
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
void labelButton (const Frame& f, const juce::String& label, Colour onColour, float textHeight, bool litFirst)
{
    auto look = buttonLook (f.spec, f.row);
    // litFirst flips the on flag, so on a 6-row sheet rows 0-2 draw lit and rows 3-5 draw unlit.
    look.on = look.on != litFirst;
    // The corner is capped at 6 pixels or half the height, so short buttons get fully round ends.
    buttonBody (f, look, onColour, juce::jmin (6.0f, f.height() * 0.5f));
    text (f.g, f.fonts, label, f.area(), 3, textHeight, labelColour (look));
}

/** A round icon button: the glyph is drawn by the caller's path in a 0-1 box. */
void iconButton (const Frame& f, const ButtonLook& look, const juce::Path& glyph, bool filled, float inset)
{
    auto& g = f.g;
    const auto r = f.area().reduced (1.0f);
    const auto corner = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f;
    g.setColour (stateColour (look.on ? controlAccent : Colour (0xFF2A303A), look));
    g.fillRoundedRectangle (r, corner);
    g.setColour (stateColour (panelEdge.brighter (0.3f), look));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);

    // The glyph box is inset by a fraction of the shorter side. A 24x24 frame reduces to 22, and
    // inset 0.28 takes off about 6.2 pixels per side, leaving a box about 9.7 pixels square.
    const auto box = r.reduced (juce::jmin (r.getWidth(), r.getHeight()) * inset);
    auto p = glyph;
    // Maps the glyph's 0-1 unit box onto that box.
    p.applyTransform (juce::AffineTransform::scale (box.getWidth(), box.getHeight()).translated (box.getX(), box.getY()));
    g.setColour (labelColour (look));

    if (filled)
        g.fillPath (p);
    else
        g.strokePath (p, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void iconButton (const Frame& f, const juce::Path& glyph, bool filled, float inset)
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
    // Turns the arc into its own stroked outline, so the arrow can be filled together with its
    // triangular head.
    juce::PathStrokeType (0.13f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (p, p);

    // Head at the left end, pointing down along the turn.
    const auto end = juce::Point<float> (0.5f, 0.55f).getPointOnCircumference (0.38f, -0.6f * pi);
    // The head sits at the arc's start angle, the left end.
    p.addTriangle (end.x - 0.2f, end.y - 0.12f, end.x + 0.2f, end.y - 0.04f, end.x - 0.06f, end.y + 0.25f);

    if (redo)
        p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (1.0f, 0.0f));

    return p;
}

juce::Path power()
{
    juce::Path p;
    // The ring leaves a 0.4π gap centred at the top, where the stem drawn next runs from the top
    // edge to the middle.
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
    // Outlines the shackle arc so it fills like the body it is added to.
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
    // Even-odd filling makes the inner rectangles, where they overlap the outer square, cut out
    // holes for the shutter and the label.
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
    // A 3-pixel accent bar on the left, inset 8 pixels top and bottom. It is filled in the same
    // 70% accent colour as the border.
    g.fillRoundedRectangle (r.withWidth (3.0f).reduced (0.0f, 8.0f), 1.5f);

    auto inner = r.reduced (12.0f, 7.0f);
    // The title takes the top 17 pixels of the inner area; the body fills the rest in up to 3
    // lines without horizontal squeezing.
    text (g, f.fonts, title, inner.removeFromTop (17.0f), 4, 12.5f, accent, juce::Justification::centredLeft);
    g.setColour (textColour);
    g.setFont (f.fonts.get (2, 11.0f));
    g.drawFittedText (body, inner.toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
}

} // namespace lumidra::images::skin
