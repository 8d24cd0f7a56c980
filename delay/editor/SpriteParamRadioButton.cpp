/*
 * Binds a sprite button to one plain value of a parameter. attach swaps the listener and syncs the
 * lit state; parameter callbacks, which may come on any thread, only request a refresh that later
 * calls followParameter. clicked writes the value through changeParameter inside a begin/end
 * gesture pair.
 */
#include "delay/editor/SpriteParamRadioButton.h"

#include "ui/ParameterChange.h"

SpriteParamRadioButton::~SpriteParamRadioButton()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void SpriteParamRadioButton::attach (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse,
                                     float radioValueToUse)
{
    // A parameter with no undo reference is a caller error; unbinding may pass null for both.
    jassert (parameterToUse == nullptr || referenceToUse != nullptr);
    undoManagerReference = referenceToUse;
    radioValue = radioValueToUse;

    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = parameterToUse;

    if (parameter != nullptr)
        parameter->addListener (this);

    followParameter();
    repaint();
}

bool SpriteParamRadioButton::parameterHasRadioValue() const
{
    return parameter != nullptr
        && lumidra::ui::isSameValue (parameter->convertFrom0to1 (parameter->getValue()), radioValue);
}

void SpriteParamRadioButton::followParameter()
{
    // dontSendNotification: following the parameter must not act like a click.
    setToggleState (parameterHasRadioValue(), juce::dontSendNotification);
}

void SpriteParamRadioButton::parameterValueChanged (int, float)
{
    parameterRefresh.request();
}

void SpriteParamRadioButton::clicked()
{
    if (parameter == nullptr || getToggleState())
        return;

    parameter->beginChangeGesture();
    lumidra::ui::changeParameter (*parameter, parameter->convertTo0to1 (radioValue), undoManagerReference,
                                  "Button change " + parameter->getName (1000));
    parameter->endChangeGesture();
}
