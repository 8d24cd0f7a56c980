#pragma once

#include "Skin.h"

/** What the skin's painters share: the palette, the frame being drawn, and the drawing helpers
    that Skin.cpp's table of painters calls. The strokes every painter uses are in Skin.cpp, the
    controls (knobs, meters, buttons, their glyphs, tooltips) in SkinControls.cpp, the editors'
    backgrounds, logos and mode icons in SkinPanels.cpp. Private to the image generator; one thread. */
namespace lumidra::images::skin
{

using juce::Colour;
using juce::Graphics;
using juce::Rectangle;

inline const Colour backgroundTop (0xFF1E222A), backgroundBottom (0xFF15181D), headerColour (0xFF101216);
inline const Colour panelColour (0xFF242932), panelEdge (0xFF343B47), wellColour (0xFF0D0F13);
inline const Colour textColour (0xFFD9DEE7), dimText (0xFF8A93A3), trackColour (0xFF2F3540);
inline const Colour controlAccent (0xFFA5DEFF), verbAccent (0xFF5FD0F5), delayAccent (0xFFFF9466);
inline const Colour warningColour (0xFFE0564F);

inline constexpr float pi = juce::MathConstants<float>::pi;
inline constexpr float arcStart = -0.75f * pi, arcEnd = 0.75f * pi;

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

//==============================================================================
// Strokes (Skin.cpp)

Colour desaturate (Colour c);
void text (Graphics& g, const Fonts& fonts, const juce::String& s, Rectangle<float> r, int style, float height,
           Colour colour, juce::Justification j = juce::Justification::centred);
void panel (Graphics& g, Rectangle<float> r, float corner = 10.0f);
void well (Graphics& g, Rectangle<float> r, float corner = 6.0f);
void arc (Graphics& g, juce::Point<float> c, float radius, float from, float to, float thickness, Colour colour);

//==============================================================================
// Controls (SkinControls.cpp)

void ringKnob (const Frame& f, float thickness, bool bipolar);
void pointerKnob (const Frame& f, bool bipolar);
void duckShape (const Frame& f);
void meter (const Frame& f);

struct ButtonLook
{
    int state;      // 0 normal, 1 over, 2 down
    bool on;
    bool disabled;
};

ButtonLook buttonLook (const ImageSpec& s, int row);
Colour stateColour (Colour base, const ButtonLook& look);
void buttonBody (const Frame& f, const ButtonLook& look, Colour fill, float corner);
Colour labelColour (const ButtonLook& look);
void labelButton (const Frame& f, const juce::String& label, Colour onColour, float textHeight = 12.0f, bool litFirst = false);
void iconButton (const Frame& f, const ButtonLook& look, const juce::Path& glyph, bool filled, float inset = 0.28f);
void iconButton (const Frame& f, const juce::Path& glyph, bool filled, float inset = 0.28f);

// Glyphs in a 0-1 box.
juce::Path triangle (bool right);
juce::Path curvedArrow (bool redo);
juce::Path power();
juce::Path lines (int count);
juce::Path cross();
juce::Path lockShape (bool closed);
juce::Path floppy();
juce::Path trash();

void tooltipBox (const Frame& f, const juce::String& title, const juce::String& body, Colour accent);

//==============================================================================
// Panels (SkinPanels.cpp)

void background (const Frame& f, bool verb);
void creditScreen (const Frame& f, bool verb);
void glow (const Frame& f, Colour accent);
void logo (const Frame& f, bool verb);
void modeIcon (const Frame& f, int mode);
void valueEditor (const Frame& f, bool pointerBelow);

} // namespace lumidra::images::skin
