/*
 * Draws a button from one sheet of frames, choosing among sixteen by toggle, enabled, hover and
 * press state. SpriteParamToggleButton ties such a button to an on/off parameter. Parameter
 * listener calls only request a refresh, which runs followParameter to set the toggle state. A
 * click flips the value across 0.5 inside a begin/end gesture pair.
 */
#include "ui/SpriteButton.h"

#include "ui/GraphicsResource.h"
#include "ui/ParameterChange.h"
#include "ui/SpriteComponentBase.h"

SpriteButton::SpriteButton() : juce::Button ({})
{
    // Every state group starts with rows 0, 1, 2 and 2 in column 0 until a caller sets other
    // indices.
    setFrameIndices (0, 1);
}

void SpriteButton::setSprite (const juce::String& name)
{
    spriteName = name;
    const auto frame = GraphicsResource::getInstance()->getSpriteFrameBounds (name);
    setSize (frame.getWidth(), frame.getHeight());
    repaint();
}

void SpriteButton::setFrameIndices (int base, int step)
{
    for (int group = 0; group < 4; ++group)
    {
        auto* f = frames + group * 4;
        f[0] = { 0, base };
        f[1] = { 0, base + step };
        f[2] = { 0, base + 2 * step };
        // Down with hover shows the same frame as down.
        f[3] = { 0, base + 2 * step };
    }

    repaint();
}

int SpriteButton::frameIndex (bool toggled, bool disabled, bool highlighted, bool down)
{
    // For example, toggled, disabled, down and hovered gives 8 + 4 + 2 + 1 = 15, the last of the
    // 16 frames.
    return (toggled ? 8 : 0) + (disabled ? 4 : 0) + (down ? 2 + (highlighted ? 1 : 0) : (highlighted ? 1 : 0));
}

void SpriteButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& frame = frames[frameIndex (getToggleState(), ! isEnabled(), highlighted, down)];
    const auto area = spriteInset.subtractedFrom (getLocalBounds()).toFloat();
    SpriteComponentBase::drawFrame (g, spriteName, frame.column, frame.row, area);
}

//==============================================================================
SpriteParamToggleButton::~SpriteParamToggleButton()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void SpriteParamToggleButton::attach (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse)
{
    undoManagerReference = referenceToUse;

    // The old parameter stops notifying this button before it is replaced.
    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = parameterToUse;

    if (parameter != nullptr)
        parameter->addListener (this);

    // Values of 0.5 and above count as on; with no parameter the button shows off.
    setToggleState (parameter != nullptr && parameter->getValue() >= 0.5f, juce::dontSendNotification);
    repaint();
}

void SpriteParamToggleButton::followParameter()
{
    if (parameter != nullptr)
        setToggleState (parameter->getValue() >= 0.5f, juce::dontSendNotification);
}

void SpriteParamToggleButton::parameterValueChanged (int, float)
{
    parameterRefresh.request();
}

void SpriteParamToggleButton::clicked()
{
    if (parameter == nullptr)
        return;

    const auto current = parameter->getValue();
    parameter->beginChangeGesture();
    // For example, 0.7 becomes 0 and 0.3 becomes 1.
    lumidra::ui::changeParameter (*parameter, current >= 0.5f ? 0.0f : 1.0f, undoManagerReference,
                                  "Button change " + parameter->getName (1000));
    parameter->endChangeGesture();
}
