// The look of both editors, drawn from code: dark panels, light-blue controls, a cyan accent for
// the reverb and a coral one for the delay. Positions follow the editors' layouts. Here: the
// strokes every painter uses and the table of painters by image name; the controls are drawn in
// SkinControls.cpp, the panels in SkinPanels.cpp.

#include "SkinDrawing.h"

#include <map>
#include <functional>

namespace lumidra::images
{

// Style 1 picks light, 3 medium and 4 semiBold; 2 or any other value falls back to regular.
juce::Font Fonts::get (int style, float height) const
{
    const auto& t = style == 1 ? light : style == 3 ? medium : style == 4 ? semiBold : regular;
    return juce::Font (t).withHeight (height);
}

namespace skin
{

Colour desaturate (Colour c)
{
    // Greys the colour fully and dims it to 55% brightness. Every disabled look goes through this.
    return c.withSaturation (0.0f).withMultipliedBrightness (0.55f);
}

void text (Graphics& g, const Fonts& fonts, const juce::String& s, Rectangle<float> r, int style, float height,
           Colour colour, juce::Justification j)
{
    g.setColour (colour);
    g.setFont (fonts.get (style, height));
    g.drawText (s, r, j, false);
}

void panel (Graphics& g, Rectangle<float> r, float corner)
{
    // A vertical gradient from slightly above to slightly below the panel colour, running from r's
    // top to its bottom.
    g.setGradientFill (juce::ColourGradient (panelColour.brighter (0.06f), r.getX(), r.getY(),
                                             panelColour.darker (0.1f), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);
    g.setColour (panelEdge);
    // Shrinking by half the 1-pixel stroke keeps the edge line inside the filled shape instead of
    // straddling its border.
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

void well (Graphics& g, Rectangle<float> r, float corner)
{
    g.setColour (wellColour);
    g.fillRoundedRectangle (r, corner);
    g.setColour (panelEdge.withAlpha (0.8f));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

void arc (Graphics& g, juce::Point<float> c, float radius, float from, float to, float thickness, Colour colour)
{
    // Skips arcs of near-zero length. For example, a unipolar knob at its minimum has from = to =
    // arcStart, and a bipolar knob at the centre has from = to = 0.
    if (std::abs (to - from) < 1.0e-4f)
        return;

    juce::Path p;
    // Ordering the angles lets callers pass them either way round. A bipolar knob turned left
    // gives to < from, yet it still draws the span between them.
    p.addCentredArc (c.x, c.y, radius, radius, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

namespace
{

using Painter = std::function<void (const Frame&)>;

// Builds the name-to-painter table once, on the first call, as a function-local static; later
// calls return the same map. Any name missing from it makes paintFrame return false.
const std::map<juce::String, Painter>& painters()
{
    static const std::map<juce::String, Painter> table = [] {
        std::map<juce::String, Painter> m;

        // Each entry is a closure over a Frame. Shared looks, such as the verb and delay variants,
        // pass a flag or accent colour to a helper in SkinPanels.cpp or SkinControls.cpp.
        m["background-verb"] = [] (const Frame& f) { background (f, true); };
        m["background-delay"] = [] (const Frame& f) { background (f, false); };
        m["vek-verb-credit-screen"] = [] (const Frame& f) { creditScreen (f, true); };
        m["vek-delay-credit-screen"] = [] (const Frame& f) { creditScreen (f, false); };
        m["vek-reverb-glow"] = [] (const Frame& f) { glow (f, verbAccent); };
        m["vek-delay-glow"] = [] (const Frame& f) { glow (f, delayAccent); };

        // One lambda serves both bypass-overlay names; it darkens the whole frame and centres the
        // label in SemiBold.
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
            // The highlight centre sits at 30% of the width and 38% of the height. Its radius is
            // the smaller of those offsets minus 2, so the circle stays 2 pixels clear of the top
            // and left edges. A 200x100 frame gives centre (60, 38) and radius 36.
            const auto c = juce::Point<float> (f.width() * 0.3f, f.height() * 0.38f);
            const auto radius = juce::jmin (c.x, c.y) - 2.0f;
            // A radial gradient (last argument true) fades from 8% white at the centre to
            // transparent at the radius, so nothing shows at the circle's edge.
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
            // Row 0 gives state 0 with disabled set. Rows 1, 2 and 3 map to states 0, 1 and 2,
            // through max(0, row - 1).
            const ButtonLook look { juce::jmax (0, f.row - 1), false, f.row == 0 };
            iconButton (f, look, floppy(), true, 0.27f);
        };
        // Rows 0-2 while tooltips are on, 3-5 while they are off.
        m["tooltip-button"] = [] (const Frame& f) { labelButton (f, "?", controlAccent, 16.0f, true); };
        m["bypass-button"] = [] (const Frame& f)
        {
            // The power glyph's unit box is scaled to 16 pixels and moved to (12, 10), so it fills
            // x 12-28 and y 10-26. The ON/OFF text starts at x 34 in a 48-wide box.
            const auto look = buttonLook (f.spec, f.row);
            buttonBody (f, look, controlAccent, 8.0f);
            auto glyph = power();
            glyph.applyTransform (juce::AffineTransform::scale (16.0f).translated (12.0f, 10.0f));
            f.g.setColour (labelColour (look));
            f.g.strokePath (glyph, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            text (f.g, f.fonts, look.on ? "ON" : "OFF", { 34.0f, 0.0f, 48.0f, f.height() }, 4, 12.0f, labelColour (look));
        };

        // Registers mode-icon-01 through mode-icon-08. The loop value is captured by copy, so each
        // closure keeps its own mode number.
        for (int i = 1; i <= 8; ++i)
            m[juce::String ("mode-icon-0") + juce::String (i)] = [i] (const Frame& f) { modeIcon (f, i); };

        m["hamburger-icon"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            // lines(3) gives bars at unit heights 0, 0.4 and 0.8, each 0.2 tall. Scaled by 12x10
            // and moved by (2, 2), they become 12-pixel bars at y 2, 6 and 10, each 2 pixels tall.
            auto p = lines (3);
            p.applyTransform (juce::AffineTransform::scale (12.0f, 10.0f).translated (2.0f, 2.0f));
            f.g.setColour (stateColour (textColour, look));
            f.g.fillPath (p);
        };

        // The knob names differ only in the ring thickness passed here; the size comes from the
        // spec's frame size.
        m["big-knob"] = [] (const Frame& f) { ringKnob (f, 7.0f, false); };
        m["mid-knob"] = [] (const Frame& f) { ringKnob (f, 5.0f, false); };
        m["sm-knob"] = [] (const Frame& f) { ringKnob (f, 4.5f, false); };
        m["footer-knob"] = [] (const Frame& f) { ringKnob (f, 3.0f, false); };
        m["vek-tweak-knob"] = [] (const Frame& f) { pointerKnob (f, false); };
        m["vek-tweak-knob-bipolar"] = [] (const Frame& f) { pointerKnob (f, true); };
        // These two use the control functions directly, since they need nothing beyond the Frame.
        m["duck-shape"] = duckShape;
        m["meter"] = meter;

        // On a 6-row sheet, rows 3-5 have on set, so the lock is drawn closed on those rows and
        // open on rows 0-2.
        m["mix-lock-button"] = [] (const Frame& f) { iconButton (f, lockShape (buttonLook (f.spec, f.row).on), true, 0.25f); };
        m["pre-delay-sync-button"] = [] (const Frame& f) { labelButton (f, "SYNC", verbAccent, 10.0f); };
        // Rows 0-2 while ping-pong is on, 3-5 while it is off.
        m["pong-button"] = [] (const Frame& f) { labelButton (f, "PONG", delayAccent, 10.0f, true); };
        m["overload-reset-button"] = [] (const Frame& f)
        {
            const auto look = buttonLook (f.spec, f.row);
            // The body is always drawn on, in the warning colour, and never disabled; only the
            // row's hover/press state carries through.
            buttonBody (f, { look.state, true, false }, warningColour, 13.0f);
            text (f.g, f.fonts, "OVERLOAD - CLICK TO RESET", f.area(), 4, 11.0f, stateColour (juce::Colours::white, look));
        };

        // Rate types: row 0 is the selected look, rows 1-3 normal, over, down.
        const auto rateType = [] (const juce::String& label)
        {
            return [label] (const Frame& f)
            {
                // Row 0 is on at state 0 (selected). Rows 1-3 are off at states 0, 1 and 2.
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
            // An 18-pixel circle centred horizontally, with its centre 18 pixels from the top
            // whatever the frame height.
            const auto knob = Rectangle<float> (18.0f, 18.0f).withCentre ({ r.getCentreX(), 18.0f });
            g.setColour (Colour (0x60000000));
            // The shadow is the same circle moved 1.5 pixels down and grown by 1, drawn before the
            // face so it shows only below and around it.
            g.fillEllipse (knob.translated (0.0f, 1.5f).expanded (1.0f));
            g.setColour (Colour (0xFFEEDFF2));
            g.fillEllipse (knob);
            g.setColour (delayAccent);
            g.drawEllipse (knob.reduced (1.0f), 2.0f);
        };
        m["value-editor"] = [] (const Frame& f) { valueEditor (f, false); };
        // Both value-editor sizes share one painter; only the spec's frame size differs.
        m["value-editor-large"] = [] (const Frame& f) { valueEditor (f, false); };
        m["value-editor-large-top"] = [] (const Frame& f) { valueEditor (f, true); };

        // A factory for plain label buttons that use the control accent and 11-pixel text, so the
        // many text-only buttons below need only their label.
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
            // The trash glyph's unit box becomes 12x14 pixels at (3, 2).
            p.applyTransform (juce::AffineTransform::scale (12.0f, 14.0f).translated (3.0f, 2.0f));
            // State 0 (normal) draws the can dim; hover and press draw it in the warning colour.
            f.g.setColour (stateColour (look.state == 0 ? dimText : warningColour, look));
            f.g.fillPath (p);
        };
        m["preset-collapse"] = [] (const Frame& f)
        {
            // Rows 0-2 while the group is collapsed (a dim arrow to the right), 3-5 while it is
            // open (a lit arrow down).
            const auto look = buttonLook (f.spec, f.row);
            juce::Path p;
            // Open draws a down-pointing triangle and collapsed a right-pointing one, both within
            // about 2-12 pixels.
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
            // drawFittedText allows at most 2 lines at a minimum horizontal scale of 1.0, so the
            // text is never squeezed sideways.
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

        // Each tip gives two painters, tooltip-verb-<key> in the reverb accent and
        // tooltip-delay-<key> in the delay accent, so the 21 tips make 42 entries.
        for (const auto& [key, words] : tips)
        {
            // The C strings are copied into juce::Strings, which the lambdas capture by value,
            // because the tips array is local to this initializer and ends with it.
            const juce::String title (words.first), body (words.second);
            m[juce::String ("tooltip-verb-") + key] = [title, body] (const Frame& f) { tooltipBox (f, title, body, verbAccent); };
            m[juce::String ("tooltip-delay-") + key] = [title, body] (const Frame& f) { tooltipBox (f, title, body, delayAccent); };
        }

        return m;
    }();

    return table;
}

} // namespace
} // namespace skin

// Looks up the painter by the spec's exact name, then runs it with a Frame that refers to g, spec
// and fonts. Those references are valid only during this call.
bool paintFrame (juce::Graphics& g, const ImageSpec& spec, int column, int row, const Fonts& fonts)
{
    const auto& table = skin::painters();
    const auto it = table.find (spec.name);

    if (it == table.end())
        return false;

    it->second (skin::Frame { g, spec, column, row, fonts });
    return true;
}

} // namespace lumidra::images
