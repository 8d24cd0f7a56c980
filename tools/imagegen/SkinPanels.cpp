// The editors' backgrounds, credit screens, logos, mode icons and value editors.

#include "SkinDrawing.h"

namespace lumidra::images::skin
{

namespace
{

//==============================================================================
// Backgrounds

void caption (Graphics& g, const Fonts& fonts, const juce::String& s, Rectangle<float> r, Colour colour = dimText)
{
    // Every caption uses face index 3 at 11 points, so all control labels match; the colour
    // defaults to dimText.
    text (g, fonts, s, r, 3, 11.0f, colour);
}

} // namespace

// Paints the whole 1094 by 425 editor background for the reverb (verb) or delay layout, using
// fixed pixel positions.
void background (const Frame& f, bool verb)
{
    auto& g = f.g;
    const auto accent = verb ? verbAccent : delayAccent;
    const auto& fonts = f.fonts;
    // The gradient ends at y 425, the footer's bottom edge (374 + 51), so it spans the full
    // height.
    g.setGradientFill (juce::ColourGradient (backgroundTop, 0.0f, 0.0f, backgroundBottom, 0.0f, 425.0f, false));
    g.fillAll();

    // Header
    g.setColour (headerColour);
    g.fillRect (0.0f, 0.0f, 1094.0f, 74.0f);
    g.setColour (accent.withAlpha (0.5f));
    // A one-pixel accent line on the header's last row (the header covers y 0 to 73).
    g.fillRect (0.0f, 73.0f, 1094.0f, 1.0f);
    well (g, { 403.0f, 16.0f, 205.0f, 42.0f }, 8.0f);

    // Left module panel (the bypass overlay's area), with the main knob's caption
    panel (g, verb ? Rectangle<float> (30.0f, 100.0f, 318.0f, 210.0f) : Rectangle<float> (30.0f, 100.0f, 318.0f, 272.0f));
    // The reverb panel is 210 high and ends at y 310; the delay panel is 272 high and ends at y
    // 372, which leaves room for the extra well drawn at y 334 in the delay branch.
    caption (g, fonts, verb ? "DECAY" : "TIME", { 41.0f, 274.0f, 154.0f, 16.0f });
    caption (g, fonts, verb ? "DEPTH" : "FEEDBACK", { 229.0f, 182.0f, 120.0f, 16.0f });
    text (g, fonts, verb ? "REVERB" : "DELAY", { 44.0f, 104.0f, 120.0f, 16.0f }, 4, 11.0f, accent, juce::Justification::centredLeft);

    // Module display and mix
    panel (g, { 440.0f, 100.0f, 214.0f, 110.0f });
    // Inset 12 px on each side of its panel (440 + 12 = 452, 452 + 190 = 642 = 654 - 12).
    well (g, { 452.0f, 174.0f, 190.0f, 25.0f }, 6.0f);
    // This caption at y 316 lies below the module panel, which ends at y 210.
    caption (g, fonts, "MIX", { 504.0f, 316.0f, 86.0f, 16.0f });

    if (verb)
    {
        // Tweak knobs and their captions
        panel (g, { 800.0f, 100.0f, 284.0f, 162.0f });
        // PRE-DELAY sits 17 px lower than the two colour captions (y 243 against 226).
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
        // Runs from x 819 to 1029; with a height of 4 and a corner radius of 2, both ends are
        // fully round.
        g.fillRoundedRectangle (819.0f, 184.0f, 210.0f, 4.0f, 2.0f);
        caption (g, fonts, "LOW CUT", { 787.0f, 150.0f, 90.0f, 14.0f });
        caption (g, fonts, "HIGH CUT", { 999.0f, 150.0f, 90.0f, 14.0f });
        // Falls inside only the delay's taller left panel (y 334 to 362, with the panel ending at
        // 372).
        well (g, { 66.0f, 334.0f, 117.0f, 28.0f }, 6.0f);
    }

    // Ducking, its left edge in line with the panel above it
    const auto duckY = verb ? 268.0f : 254.0f;
    // The panels above end at y 262 (reverb) and 250 (delay), which leaves gaps of 6 and 4 px; the
    // fixed right edge of 1084 gives widths of 284 and 304, matching the panels above.
    const auto duckX = verb ? 800.0f : 780.0f;
    panel (g, { duckX, duckY, 1084.0f - duckX, verb ? 100.0f : 104.0f });
    // The title sits 12 px in from the panel's left edge and 6 px below its top.
    text (g, fonts, "DUCKING", { duckX + 12.0f, duckY + 6.0f, 120.0f, 16.0f }, 4, 11.0f, accent, juce::Justification::centredLeft);
    caption (g, fonts, "AMOUNT", { verb ? 815.0f : 809.0f, verb ? 318.0f : 308.0f, 80.0f, 14.0f });

    // Footer: gain editors and meter tracks
    g.setColour (headerColour);
    g.fillRect (0.0f, 374.0f, 1094.0f, 51.0f);
    g.setColour (panelEdge);
    // A one-pixel edge line along the footer's top.
    g.fillRect (0.0f, 374.0f, 1094.0f, 1.0f);
    caption (g, fonts, "IN", { 320.0f, 394.0f, 30.0f, 20.0f });
    caption (g, fonts, "OUT", { 736.0f, 394.0f, 34.0f, 20.0f });
    // The box from x 397 to 697 is centred on 547, half of the 1094 width.
    text (g, fonts, verb ? "LUMIDRA VERB" : "LUMIDRA DELAY", { 397.0f, 392.0f, 300.0f, 22.0f }, 1, 12.0f, dimText.withAlpha (0.6f));
}

void creditScreen (const Frame& f, bool verb)
{
    auto& g = f.g;
    const auto accent = verb ? verbAccent : delayAccent;
    // A radial gradient, centred at (547, 140) and reaching its outer colour at y 600.
    g.setGradientFill (juce::ColourGradient (Colour (0xFF14171C), 547.0f, 140.0f, Colour (0xFF0A0B0E), 547.0f, 600.0f, true));
    g.fillAll();
    text (g, f.fonts, "DISPLAY SIZE", { 425.0f, 8.0f, 278.0f, 18.0f }, 3, 11.0f, dimText);
    text (g, f.fonts, verb ? "LUMIDRA VERB" : "LUMIDRA DELAY", { 0.0f, 100.0f, 1094.0f, 60.0f }, 4, 44.0f, accent);
    text (g, f.fonts, "Ketrel Audio", { 0.0f, 210.0f, 1094.0f, 24.0f }, 2, 16.0f, textColour);
    text (g, f.fonts, "Fonts: Poppins, SIL Open Font License 1.1", { 0.0f, 240.0f, 1094.0f, 20.0f }, 1, 12.0f, dimText);
    g.setColour (accent.withAlpha (0.4f));
    // A 300 px rule centred on x 547, at y 200, between the name and the text line that starts at
    // y 210.
    g.fillRect (397.0f, 200.0f, 300.0f, 1.0f);
}

void glow (const Frame& f, Colour accent)
{
    const auto r = f.area();
    // A radial fade from 35 % accent, 10 px above the centre, to transparent at the left edge plus
    // 6 px, so the glow vanishes just inside the ellipse's rim.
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
    // State 1 brightens the colour by 0.3, state 2 darkens it (brighter with -0.2), and any other
    // state leaves it as it is.
    auto brightness = look.state == 1 ? 0.3f : look.state == 2 ? -0.2f : 0.0f;
    const auto colour = (running ? (verb ? verbAccent : delayAccent) : dimText.darker (0.2f)).brighter (brightness);
    auto r = f.area();
    // Measured with the same font the name is drawn in, plus a 7 px gap before the second word;
    // the underline subtracts the gap again, so it spans exactly LUMIDRA.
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
    // Modes up to 4, including 0 or negative values, take the reverb accent; any value not matched
    // below draws the lo-fi shape.
    const auto accent = mode <= 4 ? verbAccent : delayAccent;
    const auto colour = lit ? accent : dimText.withAlpha (0.7f);
    // Every shape is drawn in this box, inset 18 px horizontally and 8 px vertically.
    const auto box = f.area().reduced (18.0f, 8.0f);
    juce::Path p;

    switch (mode)
    {
        case 1: // hall: arches
            for (int i = 0; i < 3; ++i)
            {
                const auto x = box.getX() + (float) i * box.getWidth() / 3.0f;
                // Each arch is centred in its third of the box; a radius of one sixth of the width
                // minus 1 leaves a 2 px gap between neighbours, and the angles -pi/2 to pi/2 sweep
                // over the top.
                p.addCentredArc (x + box.getWidth() / 6.0f, box.getBottom(), box.getWidth() / 6.0f - 1.0f,
                                 box.getHeight() * 0.8f, 0.0f, -0.5f * pi, 0.5f * pi, true);
            }
            break;
        case 2: // plate: a tilted sheet
            // Each corner is pushed 6 px along one edge, which tilts the rectangle.
            p.addQuadrilateral (box.getX() + 6.0f, box.getY(), box.getRight(), box.getY() + 6.0f,
                                box.getRight() - 6.0f, box.getBottom(), box.getX(), box.getBottom() - 6.0f);
            p.closeSubPath();
            break;
        case 3: // room: a box in perspective
            p.addRectangle (box.reduced (8.0f, 4.0f));
            // The four short lines join the outer corners to the inner rectangle's corners, which
            // makes the perspective.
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
                // Lines are spaced evenly from x + 2 to right - 2; the top of line i drops by 17 %
                // of the height each step, so the fifth line reaches only 68 % down.
                p.lineTo (x, box.getY() + (float) i * box.getHeight() * 0.17f);
            }
            break;
        case 6: // tape: two reels
        {
            // The smaller of the height minus 6 and 42 % of the width, so both reels fit against
            // the top and the side edges.
            const auto d = juce::jmin (box.getHeight() - 6.0f, box.getWidth() * 0.42f);
            const auto left = juce::Point<float> (box.getX() + d * 0.5f, box.getY() + d * 0.5f);
            const auto right = juce::Point<float> (box.getRight() - d * 0.5f, box.getY() + d * 0.5f);
            p.addEllipse (Rectangle<float> (d, d).withCentre (left));
            p.addEllipse (Rectangle<float> (d, d).withCentre (right));
            // A V of tape from the bottom of each reel to the bottom centre.
            p.startNewSubPath (left.x, box.getY() + d);
            p.lineTo (box.getCentreX(), box.getBottom());
            p.lineTo (right.x, box.getY() + d);
            break;
        }
        case 7: // reverse: a swell that rises into a cut, and an arrow pointing back
            p.startNewSubPath (box.getX() + box.getWidth() * 0.35f, box.getBottom());
            p.quadraticTo (box.getRight() - 4.0f, box.getBottom() - 2.0f, box.getRight(), box.getY());
            // The curve climbs to the top-right corner and then drops straight down, which is the
            // cut.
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
                // Eleven samples over one full sine period, with an amplitude of 45 % of the
                // height.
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
        // When lit, a wide 25 % accent stroke goes under the 2 px line as a halo.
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
        // The pointer takes the bottom 8 px. Its base starts 1 px above that strip, so it overlaps
        // the box, and being the same colour it joins the box without a seam.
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
    // Inset by half a pixel, so the one-pixel outline falls on whole pixels.
    g.drawRoundedRectangle (r.reduced (0.5f), 5.0f, 1.0f);
}

} // namespace lumidra::images::skin
