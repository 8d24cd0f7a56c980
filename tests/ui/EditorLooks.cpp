/*
 * Measures how the editor's drawn widgets look, and drives switches, header buttons and value
 * fields to check GoogleTest expectations against those measurements. faceLook reduces a snapshot
 * to three numbers: mean alpha over all pixels, plus median brightness and lit share over the
 * pixels with alpha of at least 128. The switch and header-button checks set a widget's state,
 * snapshot it and compare those numbers. The typing checks open a field through a function the
 * caller supplies, type and confirm through enterText, then read the parameter and the undo
 * manager.
 */
#include "EditorLooks.h"

#include "framework/undo/ChangeParameterAction.h"
#include "support/TestSupport.h"
#include "ui/PopUpBrowser.h"
#include "ui/PresetBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumidra::test
{

// Alpha is averaged over every pixel, so transparent margins lower it; brightness and lit share
// use only pixels with alpha of at least 128. For a 2x2 image with one opaque pure red pixel and
// three transparent ones: alpha 0.25, one face pixel, brightness 1, lit share 1.
FaceLook faceLook (const juce::Image& image)
{
    FaceLook look;
    std::vector<float> brightness;
    int lit = 0, pixels = 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
    {
        for (int x = 0; x < data.width; ++x)
        {
            const auto c = data.getPixelColour (x, y);
            look.alpha += c.getFloatAlpha();
            ++pixels;

            if (c.getAlpha() < 128)
                continue;

            brightness.push_back (c.getBrightness());
            // A pixel counts as lit only when it is both saturated (0.25 or more) and bright (0.55
            // or more), so greys and dark coloured pixels do not count.
            lit += c.getSaturation() >= 0.25f && c.getBrightness() >= 0.55f ? 1 : 0;
        }
    }

    // jmax keeps an image with no pixels from dividing by zero; its alpha then stays 0.
    look.alpha /= (float) juce::jmax (1, pixels);

    // With no face pixels, brightness and lit share keep their zero defaults.
    if (! brightness.empty())
    {
        // nth_element orders the list only partly, just enough that the element at the middle
        // index is the one a full sort would put there. For an even count this is the upper of the
        // two middle values, for example index 2 of 4.
        const auto middle = brightness.begin() + (std::ptrdiff_t) (brightness.size() / 2);
        std::nth_element (brightness.begin(), middle, brightness.end());
        look.brightness = *middle;
        look.litShare = (float) lit / (float) brightness.size();
    }

    return look;
}

std::function<void (bool on)> parameterSwitch (juce::AudioProcessorParameter* parameter)
{
    // The lambda holds the raw pointer, so the parameter must outlive the returned function.
    return [parameter] (bool on) { parameter->setValueNotifyingHost (on ? 1.0f : 0.0f); };
}

void expectLitExactlyWhenOn (const std::vector<SwitchCase>& switches)
{
    for (const auto& s : switches)
    {
        // Each switch goes off, on, then off again, so a switch that stays lit after being on
        // fails the last check.
        for (bool on : { false, true, false })
        {
            s.set (on);
            const auto look = faceLook (snapshot (*s.widget));

            if (on)
                EXPECT_GT (look.litShare, 0.5f) << s.name << " on";
            else
                EXPECT_LT (look.litShare, 0.1f) << s.name << " off";
        }
    }
}

std::vector<SwitchCase> headerSwitches (TarmelAudioProcessorEditor& editor)
{
    // Bypass and logo both follow the global enable parameter, so they share one setter.
    const auto running = parameterSwitch (editor.processor.globalEnableParam);

    // The tooltip switch is set through its toggle state directly, with synchronous notification
    // so its listeners have run before the snapshot is taken.
    std::vector<SwitchCase> switches {
        { "tooltip switch", &editor.tooltipToggleButton,
          [&editor] (bool on) { editor.tooltipToggleButton.setToggleState (on, juce::sendNotificationSync); } },
        { "bypass", &editor.bypassButton, running },
        { "logo", &editor.pluginLogoButton, running },
    };

    // Only the first collapsible preset group is added; the break stops the search after it.
    for (auto* group : editor.presetBrowser->groupItems)
    {
        if (! group->collapsible)
            continue;

        switches.push_back ({ "preset collapse", &group->collapseButton,
                              [group] (bool on) { group->collapseButton.setToggleState (on, juce::sendNotificationSync); } });
        break;
    }

    // Without a collapsible group only three switches exist; the check fails with this message,
    // but the three are still returned.
    EXPECT_EQ (switches.size(), 4u) << "no collapsible preset group";
    return switches;
}

void expectHeaderButtonFaces (TarmelAudioProcessorEditor& editor)
{
    // Two steps, one undone: undo and redo both enabled.
    auto* manager = editor.undoManagerReference.getUndoManager();
    juce::AudioProcessorParameter* parameter = nullptr;

    // The input gain parameter is found by its ID; if several matched, the last one would be kept.
    for (auto* p : editor.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == "input_gain")
            parameter = p;

    ASSERT_NE (parameter, nullptr);
    const auto start = parameter->getValue();

    // Two transactions set the gain to 0.2 and then 0.4, each starting from the current value.
    // Undoing one leaves one step to undo and one to redo, so both buttons should become enabled.
    for (auto value : { 0.2f, 0.4f })
    {
        manager->beginNewTransaction ("step");
        manager->perform (new ChangeParameterAction (manager->processor, parameter->getParameterIndex(), parameter->getValue(), value));
    }

    manager->undo();
    // The buttons' enabled state is updated through the message loop, so the loop runs until both
    // show it or the wait gives up.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.undoButton.isEnabled() && editor.redoButton.isEnabled(); }, waitGiveUpMs));

    // Sets a button's state, snapshots it and puts it back to normal, so the next measurement
    // starts from rest.
    const auto faceIn = [] (SpriteButton& button, juce::Button::ButtonState state)
    {
        button.setState (state);
        const auto look = faceLook (snapshot (button));
        button.setState (juce::Button::buttonNormal);
        return look;
    };

    // The previous-preset arrow at rest gives the reference brightness and alpha for every button.
    const auto arrows = faceIn (editor.presetPrevButton, juce::Button::buttonNormal);
    EXPECT_NEAR (faceIn (editor.presetSaveButton, juce::Button::buttonNormal).brightness, arrows.brightness, 0.03f);

    struct Row { const char* name; SpriteButton& button; };
    const Row rows[] = {
        { "undo", editor.undoButton }, { "redo", editor.redoButton }, { "previous preset", editor.presetPrevButton },
        { "next preset", editor.presetNextButton }, { "save", editor.presetSaveButton },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto rest = faceIn (row.button, juce::Button::buttonNormal);
        const auto over = faceIn (row.button, juce::Button::buttonOver);
        const auto down = faceIn (row.button, juce::Button::buttonDown);

        // Under the mouse a button must be more than 0.02 brighter than at rest. Pressed, it must
        // be more than 0.02 darker than under the mouse, with alpha within 0.02 of rest so that
        // pressing does not fade it.
        EXPECT_GT (over.brightness, rest.brightness + 0.02f);
        EXPECT_LT (down.brightness, over.brightness - 0.02f);
        EXPECT_NEAR (down.alpha, rest.alpha, 0.02f);
        EXPECT_NEAR (rest.alpha, arrows.alpha, 0.05f);
    }

    // With nothing left to undo the undo button looks disabled: faded.
    manager->undo();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! editor.undoButton.isEnabled(); }, waitGiveUpMs));
    // With nothing left to undo, the undo button's alpha must fall below 80 percent of the
    // arrow's.
    EXPECT_LT (faceIn (editor.undoButton, juce::Button::buttonNormal).alpha, arrows.alpha * 0.8f);
    // The gain is set back to its starting value directly, not through the undo manager.
    parameter->setValueNotifyingHost (start);
}

void enterText (TestWindow& window, juce::TextEditor& field, const juce::String& text, bool withReturn,
                juce::Point<float> elsewhere)
{
    // Selecting everything first makes the typed text replace the whole content instead of being
    // inserted at the caret.
    field.selectAll();
    window.type (text);

    // Return confirms through the key; otherwise a click at elsewhere takes the focus from the
    // field, the second way of confirming that callers test.
    if (withReturn)
        window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    else
        window.click (elsewhere);
}

void expectTypedValuesKept (TestWindow& window, TargetedUndoManager& undo, const std::vector<TypedValue>& values,
                            juce::Point<float> elsewhere)
{
    for (const auto& v : values)
    {
        // Each value runs twice, once per way of confirming, and each pass starts from the
        // parameter's default value and an empty history.
        for (bool withReturn : { true, false })
        {
            SCOPED_TRACE (juce::String (v.typed) + (withReturn ? " + Return" : " + click"));
            v.parameter->setValueNotifyingHost (v.parameter->getDefaultValue());
            undo.clearUndoHistory();
            const auto before = v.parameter->getValue();

            window.advanceClock (1000);
            auto& field = v.open();
            ASSERT_TRUE (field.hasKeyboardFocus (false));
            enterText (window, field, v.typed, withReturn, elsewhere);
            EXPECT_FALSE (field.hasKeyboardFocus (false));

            // The normalised value is turned into plain units and then into the typed units, so
            // the expectation can be written as the user typed it.
            const auto plain = v.parameter->convertFrom0to1 (v.parameter->getValue());
            EXPECT_NEAR (v.inTypedUnits (plain), v.expected, v.tolerance);
            // Exactly one undo step must exist, named after the parameter's name cut to at most
            // 1000 characters.
            EXPECT_EQ (undo.getUndoDescriptions(), juce::StringArray ("EditableParamValue change " + v.parameter->getName (1000)));

            // Undoing that single step must restore the value from before exactly.
            ASSERT_TRUE (undo.undo());
            EXPECT_FLOAT_EQ (v.parameter->getValue(), before);
        }
    }
}

std::function<juce::TextEditor& ()> opensByClick (TestWindow& window, EditableParamValue& field)
{
    // The lambda keeps references to the window and the field, so both must outlive the returned
    // function.
    return [&window, &field] () -> juce::TextEditor& { window.click (window.centreOf (field)); return field; };
}

std::function<juce::TextEditor& ()> opensByDoubleClick (TestWindow& window, DraggableParamValue& value)
{
    // Returns the value's inner text editor, where the keys go, not the value component that was
    // clicked.
    return [&window, &value] () -> juce::TextEditor& { window.doubleClick (window.centreOf (value)); return value.editor; };
}

void expectTypedTextsReadOrRefused (TestWindow& window, TargetedUndoManager& undo, const std::vector<TypedText>& texts,
                                    juce::Point<float> elsewhere)
{
    for (const auto& t : texts)
    {
        for (bool withReturn : { true, false })
        {
            SCOPED_TRACE (t.parameter->getName (100) + ": \"" + t.typed + (withReturn ? "\" + Return" : "\" + click"));
            // Each text starts from its own plain start value, converted to normalised, and from
            // an empty undo history.
            t.parameter->setValueNotifyingHost (t.parameter->convertTo0to1 (t.startPlain));
            undo.clearUndoHistory();
            const auto before = t.parameter->getValue();

            window.advanceClock (1000);
            auto& field = t.open();
            ASSERT_TRUE (field.hasKeyboardFocus (false));
            // The text shown on opening is kept, to check that a refused text leaves the field as
            // it was.
            const auto shownBefore = field.getText();
            enterText (window, field, t.typed, withReturn, elsewhere);
            EXPECT_FALSE (field.hasKeyboardFocus (false));

            // A text with an expected plain value must be read: the value lands within tolerance,
            // and one undo step is named after the parameter.
            if (t.expectedPlain.has_value())
            {
                EXPECT_NEAR (t.parameter->convertFrom0to1 (t.parameter->getValue()), *t.expectedPlain, t.tolerance);
                EXPECT_EQ (undo.getUndoDescriptions(), juce::StringArray ("EditableParamValue change " + t.parameter->getName (1000)));
            }
            else
            {
                // A refused text must leave the value exactly as it was, record no step, and show
                // the text from before.
                EXPECT_EQ (t.parameter->getValue(), before);
                EXPECT_FALSE (undo.canUndo());
                EXPECT_EQ (field.getText(), shownBefore);
            }

            // Never the typed text left standing: the parameter's own.
            EXPECT_TRUE (field.getText().startsWith (t.parameter->getCurrentValueAsText())) << field.getText();
        }
    }
}

} // namespace lumidra::test
