#pragma once

// What the editors' widgets look like as drawn from the real images (switches lit exactly when
// on, header buttons with the faces their states mean), and typing into their value fields; for
// both plug-ins' editor tests.

#include "UiTestSupport.h"

#include "ui/DraggableParamValue.h"
#include "ui/EditableParamValue.h"

#include <functional>
#include <optional>
#include <vector>

namespace lumidra::test
{
/** What a drawn widget looks like. Its face is its pixels of alpha 0.5 or more; lit pixels are
    bright and clearly coloured (a switch's accent), unlike the greys and dark labels around. */
struct FaceLook
{
    float litShare = 0.0f;      // share of the face that is lit
    float brightness = 0.0f;    // median brightness (0-1) of the face: its body's, not its glyph's
    float alpha = 0.0f;         // mean alpha (0-1) of all pixels: low for a faded, disabled look
};

FaceLook faceLook (const juce::Image& image);

/** A switch of an editor and how to turn it off or on. */
struct SwitchCase
{
    juce::String name;
    juce::Component* widget;
    std::function<void (bool on)> set;
};

/** Turns an on/off parameter off or on (0 or 1, notifying). */
std::function<void (bool on)> parameterSwitch (juce::AudioProcessorParameter* parameter);

/** Each switch drawn off and on: lit pixels cover most of its face exactly when it is on.
    GoogleTest failures; message thread only. */
void expectLitExactlyWhenOn (const std::vector<SwitchCase>& switches);

/** The base editor's own switches: the tooltip switch, the bypass button and the logo (on while
    the plug-in runs), and a collapsible preset group's arrow (on while the group is open). */
std::vector<SwitchCase> headerSwitches (TarmelAudioProcessorEditor& editor);

/** The header's image buttons at rest, under the mouse and pressed: the save button at rest as
    bright as the preset arrows beside it, every one brighter under the mouse and, pressed,
    darker again but not faded like a disabled button. GoogleTest failures. */
void expectHeaderButtonFaces (TarmelAudioProcessorEditor& editor);

/** Types text into a field that has the keyboard focus (its whole text replaced), then confirms
    it with Return or by a click at `elsewhere` (window coordinates). */
void enterText (TestWindow& window, juce::TextEditor& field, const juce::String& text, bool withReturn,
                juce::Point<float> elsewhere);

/** A value typed into an editor's field: how the user opens the field (it then has the keyboard
    focus), and the value expected, in the units typed (`inTypedUnits` converts the parameter's
    plain value). */
struct TypedValue
{
    const char* typed;
    juce::RangedAudioParameter* parameter;
    std::function<juce::TextEditor& ()> open;
    std::function<float (float plain)> inTypedUnits;
    float expected;
    float tolerance;
};

/** Each value typed and confirmed by Return, then by a click at `elsewhere`: the parameter holds
    the typed value, in one undo step "EditableParamValue change " + name, whose undo restores the
    value before. GoogleTest failures; message thread only. */
void expectTypedValuesKept (TestWindow& window, TargetedUndoManager& undo, const std::vector<TypedValue>& values,
                            juce::Point<float> elsewhere);
/** How the user opens a gain field (a click) and a value's field (a double-click on the value):
    the field then has the keyboard focus. */
std::function<juce::TextEditor& ()> opensByClick (TestWindow& window, EditableParamValue& field);
std::function<juce::TextEditor& ()> opensByDoubleClick (TestWindow& window, DraggableParamValue& value);

/** A text typed into an editor's field after its parameter was set to `startPlain`: the plain
    value expected after Return, or none where the text is refused. */
struct TypedText
{
    const char* typed;
    juce::RangedAudioParameter* parameter;
    std::function<juce::TextEditor& ()> open;
    float startPlain;
    std::optional<float> expectedPlain;
    float tolerance;
};

/** Each text typed and confirmed by Return, then by a click at `elsewhere`. A text read (units
    included) sets the parameter in one undo step; a refused one changes nothing and records
    nothing. Either way the field then shows the parameter's text. GoogleTest failures; message
    thread only. */
void expectTypedTextsReadOrRefused (TestWindow& window, TargetedUndoManager& undo, const std::vector<TypedText>& texts,
                                    juce::Point<float> elsewhere);
} // namespace lumidra::test
