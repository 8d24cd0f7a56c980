/*
 * Shows the current mode's name centred, with the menu icon just left of its first visible glyph,
 * and opens the linked ModeBrowser on a click. A mode parameter change reaches updateLabel(true)
 * through ParameterRefresh. updateLabel keeps the old glyphs and icon rectangle, lays out the new
 * ones and starts a cross-fade. tick keeps repainting until paint finds the animation time has
 * passed. getState picks both the sprite row and the text alpha from enablement, press, open
 * browser and hover.
 */
#include "ui/ModeLabel.h"

#include "ui/FontCache.h"
#include "ui/ModeBrowser.h"
#include "ui/SpriteComponentBase.h"

namespace
{
juce::uint8 alphaByte (float a)
{
    // Clamps an alpha factor to a byte, e.g. 0.4 gives roundToInt(102.0) = 102; anything at or
    // below 0 gives 0 and at or above 1 gives 255.
    return a <= 0.0f ? 0 : a >= 1.0f ? 255 : (juce::uint8) juce::roundToInt (a * 255.0f);
}

} // namespace

ModeLabel::ModeLabel (ModeManager& manager)
    : modeManager (manager), font (FontCache::getInstance()->getFont (1, 15.0f).withExtraKerningFactor (0.05f))
{
    setInterceptsMouseClicks (true, false);
    setRepaintsOnMouseActivity (true);

    if (auto* parameter = modeManager.getModeParameter())
        parameter->addListener (this);
}

ModeLabel::~ModeLabel()
{
    if (auto* parameter = modeManager.getModeParameter())
        parameter->removeListener (this);
}

void ModeLabel::mouseDown (const juce::MouseEvent&)
{
    // The label only ever opens the browser; hiding it is done elsewhere.
    if (isEnabled() && browser != nullptr)
        browser->setVisible (true);

    // Repaints even when nothing opens, so the pressed look (state 2) shows at once.
    repaint();
}

void ModeLabel::resized()
{
    // A new size needs a new layout even for the same mode.
    updateLabel (false, true);
}

void ModeLabel::parameterValueChanged (int, float)
{
    refresh.request();
}

void ModeLabel::updateLabel (bool animate, bool force)
{
    auto* parameter = modeManager.getModeParameter();
    const int i = parameter != nullptr ? parameter->getIndex() : -1;

    // The same index without force returns early, so repeated notifications for one mode neither
    // lay out again nor restart the fade.
    if (i == lastModeIndex && ! force)
        return;

    lastModeIndex = i;

    if (animate)
    {
        // The old layout is kept before text is cleared; paint fades it out while the new one
        // fades in.
        previousText = text;
        previousIconRect = iconRect;
        animating = true;
        animationStart = juce::Time::getMillisecondCounter();
        wakeTicker();
    }

    text.clear();

    // Only an empty icon rectangle (before the first layout) takes its size from iconBounds; later
    // layouts keep the size they already have.
    if (iconRect.getWidth() <= 0.0f || iconRect.getHeight() <= 0.0f)
        iconRect = iconBounds;

    const auto& modes = modeManager.getModes();
    const auto name = juce::isPositiveAndBelow (i, modes.size()) ? modes.getReference (i).name : juce::String();

    const float iconWidth = iconRect.getWidth();
    const float iconHeight = iconRect.getHeight();
    // Text starts after the icon and both horizontal margins: a 16-wide icon with the default
    // margins (left 0, right 8) gives textX = 24.
    const float textX = iconWidth + (float) (iconMargin.getLeft() + iconMargin.getRight());
    const float available = juce::jmax (0.0f, (float) getWidth() - textX);

    // The name is cut with an ellipsis to the width left after the icon, then centred both ways in
    // that area.
    text.addCurtailedLineOfText (font, name, 0.0f, 0.0f, available, true);
    text.justifyGlyphs (0, text.getNumGlyphs(), textX, 0.0f, available, (float) getHeight(), juce::Justification::centred);

    if (text.getNumGlyphs() > 0)
    {
        // Moves every glyph so the first baseline lands on a whole pixel: a baseline of 12.4
        // shifts by -0.4.
        const float baseline = text.getGlyph (0).getBaselineY();
        text.moveRangeOfGlyphs (0, -1, 0.0f, std::round (baseline) - baseline);
    }

    float textLeft = textX;
    bool any = false;

    for (int g = 0; g < text.getNumGlyphs(); ++g)
    {
        const auto& glyph = text.getGlyph (g);

        if (glyph.isWhitespace())
            continue;

        // Finds the leftmost glyph that is not whitespace; with none, textLeft stays at textX.
        textLeft = any ? juce::jmin (textLeft, glyph.getLeft()) : glyph.getLeft();
        any = true;
    }

    // The icon's right edge sits the right margin before the text's first ink. It is centred
    // vertically in the height less the top and bottom margins: height 30, icon 16 and no vertical
    // margin give y 7.
    iconRect.setPosition (textLeft - iconWidth - (float) iconMargin.getRight(),
                          ((float) getHeight() - iconHeight - (float) (iconMargin.getTop() + iconMargin.getBottom())) / 2.0f
                              + (float) iconMargin.getTop());
    repaint();
}

int ModeLabel::getState() const
{
    if (! isEnabled())
        return 3;

    if (isMouseButtonDown() || (browser != nullptr && browser->isVisible()))
        return 2;

    return isMouseOver() ? 1 : 0;
}

float ModeLabel::getProgress (juce::uint32 nowMs) const
{
    if (! animating)
        return 1.0f;

    const int duration = (int) animationTime.getValue();
    // Unsigned subtraction first, so a wrap of the millisecond counter still gives the true
    // elapsed time.
    const auto elapsed = (int) (nowMs - animationStart);

    if (duration <= 0 || elapsed >= duration)
        return 1.0f;

    return juce::jlimit (0.0f, 1.0f, (float) elapsed / (float) duration);
}

void ModeLabel::paint (juce::Graphics& g)
{
    const int state = getState();
    const auto now = juce::Time::getMillisecondCounter();

    // The animation ends once the elapsed time reaches the animation time; a negative time counts
    // as 0 and ends it at the first paint.
    if (animating && (now - animationStart) >= (juce::uint32) juce::jmax (0, (int) animationTime.getValue()))
        animating = false;

    const float p = getProgress (now);
    // Text alpha follows the state: hovered (0.75) halfway through the fade draws both texts at
    // alphaByte(0.375) = 96.
    const float factor = alphaByState[state];

    if (hamburgerIcon.isNotEmpty())
    {
        // previousIconRect is empty after the first layout, so there is then no old icon to fade
        // out.
        if (animating && ! previousIconRect.isEmpty())
        {
            g.setOpacity (1.0f - p);
            SpriteComponentBase::drawFrame (g, hamburgerIcon, 0, state, previousIconRect);
        }

        g.setOpacity (p);
        SpriteComponentBase::drawFrame (g, hamburgerIcon, 0, state, iconRect);
        g.setOpacity (1.0f);
    }

    if (animating)
    {
        g.setColour (textColour.withAlpha (alphaByte ((1.0f - p) * factor)));
        previousText.draw (g);
        g.setColour (textColour.withAlpha (alphaByte (p * factor)));
    }
    else
    {
        g.setColour (textColour.withAlpha (alphaByte (factor)));
    }

    text.draw (g);
}

// Returns whether the fade still runs; each repaint reaches paint, which clears animating once the
// time is up.
bool ModeLabel::tick()
{
    if (! animating)
        return false;

    repaint();
    return true;
}
