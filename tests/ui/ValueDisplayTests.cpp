// Value texts and fields bound to a parameter: text and label, typed values as undoable changes
// (refused when not finite), state alphas and colours, the double-click field, the caret only while
// a field has the focus.

#include "UiTestSupport.h"

#include "ui/DraggableParamValue.h"
#include "ui/EditableParamValue.h"
#include "ui/FallbackTextEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
// A window holding the field under test and a second editor at x 300. Moving the focus to that
// editor is how a typed value gets committed without Return.
struct ParamValueField : public ::testing::Test
{
    ParamValueField()
    {
        window.addAndMakeVisible (other);
        other.setBounds (300, 10, 50, 20);
        window.addAndMakeVisible (field);
        field.setBounds (10, 10, 120, 20);
    }

    /** Types into the field as the user does: focus, replace the text, then Return or a click away. */
    void typeAndCommit (const juce::String& text, bool withReturn)
    {
        // Selecting all before inserting replaces the whole shown text with the typed one. Return
        // goes through the window's peer, so a real key event reaches the focused field.
        field.grabKeyboardFocus();
        field.selectAll();
        field.insertTextAtCaret (text);

        if (withReturn)
            window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        else
            other.grabKeyboardFocus();
    }

    UndoFixture f;
    TestWindow window;
    EditableParamValue field;
    juce::TextEditor other;
};
} // namespace

TEST_F (ParamValueField, ShowsTextAndLabel)
{
    EXPECT_EQ (field.getText(), "");

    // The value is set before binding, so bind itself must show it. By default the "ms" label
    // follows the text with no space.
    f.processor->time->setValueNotifyingHost (0.005f);
    field.bind (f.processor->time, &f.reference);
    const auto text = f.processor->time->getCurrentValueAsText();
    EXPECT_EQ (field.getText(), text + "ms");

    field.spaceBeforeLabel = true;
    // Changing the label flags alone is not enough here: the test calls updateText after each
    // change to rebuild the shown text.
    field.updateText();
    EXPECT_EQ (field.getText(), text + " ms");

    field.showLabel = false;
    field.updateText();
    EXPECT_EQ (field.getText(), text);

    field.bind (nullptr, nullptr);
    EXPECT_EQ (field.getText(), "");
}

TEST_F (ParamValueField, TypedValuesAreOneTransactionAndNonFiniteOnesAreRefused)
{
    // Return is sent through the peer, so the window must be on screen.
    ASSERT_TRUE (window.getPeer() != nullptr);
    field.bind (f.processor->gain, &f.reference);
    const auto start = f.processor->gain->getValue();
    const auto startText = field.getText();

    // The current value again: nothing recorded, and the field shows the parameter's text.
    typeAndCommit ("0", true);
    EXPECT_FALSE (f.undo().canUndo());
    EXPECT_EQ (field.getText(), startText);

    // Each case gives the typed text, whether it is applied, and the plain gain expected
    // afterwards. A refused case leaves the starting plain value of 1.0. Both "-inf" and a lone
    // "-" are applied as a gain of 0.
    struct Case { const char* typed; bool accepted; float plain; };
    const Case cases[] = {
        { "nan", false, 1.0f },
        { "inf", false, 1.0f },
        { "1e999", false, 1.0f },
        { "quiet", false, 1.0f },
        { "loud", false, 1.0f },
        { "0.0-12 dB", false, 1.0f },
        { "", false, 1.0f },
        { "-6", true, juce::Decibels::decibelsToGain (-6.0f) },
        { "-6dB", true, juce::Decibels::decibelsToGain (-6.0f) },
        { "-6 dB", true, juce::Decibels::decibelsToGain (-6.0f) },
        { "-inf", true, 0.0f },
        { "-", true, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The value and the history are reset for every case, so each case checks at most its own
        // one transaction.
        f.processor->gain->setValueNotifyingHost (start);
        f.undo().clearUndoHistory();
        // Only the first case commits with Return; the rest commit by losing focus, so both commit
        // paths are covered.
        typeAndCommit (c.typed, &c == cases);
        SCOPED_TRACE (c.typed);

        EXPECT_NEAR (f.processor->gain->convertFrom0to1 (f.processor->gain->getValue()), c.plain, 1.0e-4f);

        if (c.accepted)
        {
            // An applied value is one transaction named after the field and the parameter. The
            // field then shows the parameter's own text with "dB", and undo brings back the
            // starting value.
            EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("EditableParamValue change Input Gain"));
            EXPECT_EQ (field.getText(), f.processor->gain->getCurrentValueAsText() + "dB");
            f.undo().undo();
            EXPECT_FLOAT_EQ (f.processor->gain->getValue(), start);
        }
        else
        {
            EXPECT_FALSE (f.undo().canUndo());
            EXPECT_EQ (field.getText(), startText);
        }
    }

    // Without a history the value is set directly.
    field.bind (f.processor->gain, nullptr);
    typeAndCommit ("-12", true);
    EXPECT_NEAR (f.processor->gain->convertFrom0to1 (f.processor->gain->getValue()), juce::Decibels::decibelsToGain (-12.0f), 1.0e-4f);
    EXPECT_FALSE (f.undo().canUndo());
}

TEST_F (ParamValueField, AClickSelectsTheWholeTextAndEscapeDropsWhatWasTyped)
{
    field.bind (f.processor->gain, &f.reference);
    const auto shown = field.getText();
    ASSERT_GT (shown.length(), 2);

    // A click near the end, as a user aims at a field: everything selected, ready to type over.
    window.click (window.centreOf (field).translated (20.0f, 0.0f));
    ASSERT_TRUE (field.hasKeyboardFocus (false));
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, shown.length()));

    // Typed over, then Escape: the parameter's text again, nothing applied, the field left.
    window.type ("-12");
    EXPECT_EQ (field.getText(), "-12");
    // Escape restores the parameter's text and releases the focus. The typed "-12" is never
    // applied and nothing is recorded.
    window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (field.hasKeyboardFocus (false));
    EXPECT_EQ (field.getText(), shown);
    EXPECT_FLOAT_EQ (f.processor->gain->getValue(), f.processor->gain->getDefaultValue());
    EXPECT_FALSE (f.undo().canUndo());

    // A second click into the focused field places the caret as usual.
    window.advanceClock (1000);
    window.click (window.centreOf (field));
    window.advanceClock (1000);
    window.click (window.centreOf (field));
    EXPECT_TRUE (field.getHighlightedRegion().isEmpty());
}

TEST_F (ParamValueField, AlphaFollowsTheInteractionState)
{
    // State alphas by index: 0 normal, 1 mouse over, 2 focused, 3 disabled, as the steps below
    // walk through them. The 0.5/255 tolerance allows for the alpha being stored in 8 bits.
    const float alphas[] = { 0.75f, 0.85f, 0.95f, 0.6f };
    for (int i = 0; i < 4; ++i)
        field.setStateAlpha (i, alphas[i]);

    EXPECT_NEAR (field.getAlpha(), 0.75f, 0.5f / 255.0f);

    window.move (window.centreOf (field));
    EXPECT_EQ (field.state, EditableParamValue::overState);
    EXPECT_NEAR (field.getAlpha(), 0.85f, 0.5f / 255.0f);

    field.grabKeyboardFocus();
    EXPECT_NEAR (field.getAlpha(), 0.95f, 0.5f / 255.0f);

    other.grabKeyboardFocus();
    window.leave();
    EXPECT_NEAR (field.getAlpha(), 0.75f, 0.5f / 255.0f);

    // Disabling the window disables the field as its child, which switches it to the disabled
    // alpha; enabling it again returns it to normal.
    window.setEnabled (false);
    EXPECT_NEAR (field.getAlpha(), 0.6f, 0.5f / 255.0f);
    window.setEnabled (true);
    EXPECT_NEAR (field.getAlpha(), 0.75f, 0.5f / 255.0f);
}

TEST_F (ParamValueField, FollowsAutomationFromAnotherThread)
{
    field.bind (f.processor->time, &f.reference);
    // The value changes off the message thread, and the field's text follows later on the message
    // thread, so the test runs the loop until the text matches.
    std::thread automation ([&] { f.processor->time->setValueNotifyingHost (0.5f); });
    automation.join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return field.getText() == f.processor->time->getCurrentValueAsText() + "ms"; }, waitGiveUpMs));
}

//==============================================================================
namespace
{
/** The highest alpha of any pixel: the text colour's own alpha where a glyph covers a pixel. */
juce::uint8 maxAlpha (const juce::Image& image)
{
    juce::uint8 result = 0;
    // Reads every pixel of the snapshot and keeps the largest alpha.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            result = juce::jmax (result, data.getPixelColour (x, y).getAlpha());

    return result;
}
} // namespace

TEST (DraggableParamValue, DrawsItsTextInTheStateColour)
{
    UndoFixture f;
    TestWindow window;
    DraggableParamValue value;
    window.addAndMakeVisible (value);
    value.setBounds (10, 10, 120, 40);
    // A large bold font makes sure some pixels are fully covered by a glyph, so the highest alpha
    // equals the text colour's alpha.
    value.setFont (juce::Font (30.0f, juce::Font::bold));

    EXPECT_EQ (maxAlpha (snapshot (value)), 0) << "nothing while unbound";

    value.setParameter (f.processor->time, &f.reference);
    // The text colour's alpha per state: 0x99 normal, 0xCC under the mouse, 0xF2 while pressed,
    // 0x66 disabled.
    EXPECT_EQ (maxAlpha (snapshot (value)), 0x99);

    window.move (window.centreOf (value));
    EXPECT_EQ (maxAlpha (snapshot (value)), 0xCC);

    window.press (window.centreOf (value));
    EXPECT_EQ (maxAlpha (snapshot (value)), 0xF2);
    // Released before disabling, so the disabled snapshot is not taken during a press.
    window.release (window.centreOf (value));

    window.setEnabled (false);
    EXPECT_EQ (maxAlpha (snapshot (value)), 0x66);
}

TEST (DraggableParamValue, LabelFontFollowsUntilItDiffers)
{
    DraggableParamValue value;
    // The label font follows setFont only while it still equals the value font; once it has been
    // set to something else, setFont leaves it alone.
    EXPECT_TRUE (DraggableParamValue::sameFont (value.font, value.editor.getFont()));

    value.setFont (juce::Font (24.0f));
    EXPECT_TRUE (DraggableParamValue::sameFont (value.labelFont, juce::Font (24.0f)));
    EXPECT_TRUE (DraggableParamValue::sameFont (value.editor.getFont(), juce::Font (24.0f)));

    value.labelFont = juce::Font (12.0f);
    value.setFont (juce::Font (18.0f));
    EXPECT_TRUE (DraggableParamValue::sameFont (value.labelFont, juce::Font (12.0f)));
    EXPECT_TRUE (DraggableParamValue::sameFont (value.font, juce::Font (18.0f)));
}

TEST (DraggableParamValue, DoubleClickOpensTheFieldUnlessDisabled)
{
    UndoFixture f;
    TestWindow window;
    DraggableParamValue value;
    juce::TextEditor other;
    window.addAndMakeVisible (value);
    window.addAndMakeVisible (other);
    value.setBounds (10, 10, 120, 40);
    other.setBounds (200, 10, 50, 20);
    value.setParameter (f.processor->time, &f.reference);
    f.processor->time->setValueNotifyingHost (0.5f);
    f.undo().clearUndoHistory();

    // While the value is disabled, a double-click does not open the field. The clock then moves on
    // so the next double-click is not paired with these clicks.
    value.setEnabled (false);
    window.doubleClick (window.centreOf (value));
    EXPECT_FALSE (value.editor.isVisible());

    value.setEnabled (true);
    window.advanceClock (1000);
    window.doubleClick (window.centreOf (value));
    EXPECT_TRUE (value.editor.isVisible());
    EXPECT_TRUE (value.editor.hasKeyboardFocus (false));
    // The field opens focused with all its text selected; the parameter keeps 0.5 and nothing is
    // recorded.
    EXPECT_EQ (value.editor.getHighlightedText(), value.editor.getText());
    EXPECT_FLOAT_EQ (f.processor->time->getValue(), 0.5f) << "a double-click does not reset";
    EXPECT_FALSE (f.undo().canUndo());

    // Moving the focus away hides the field again.
    other.grabKeyboardFocus();
    EXPECT_FALSE (value.editor.isVisible());
}

namespace
{
int countCarets (juce::Component& c)
{
    // Counts the caret components in the subtree, the component itself included.
    int n = dynamic_cast<juce::CaretComponent*> (&c) != nullptr ? 1 : 0;

    for (auto* child : c.getChildren())
        n += countCarets (*child);

    return n;
}
} // namespace

TEST_F (ParamValueField, TextFieldsHaveACaretOnlyWhileFocused)
{
    // JUCE's caret blinks on a timer of its own for as long as it exists, focused or not.
    FallbackTextEditor name;
    window.addAndMakeVisible (name);
    name.setBounds (10, 40, 200, 24);

    // Both kinds of text field are held as plain TextEditor references, so the same focus checks
    // run on each.
    const struct { const char* what; juce::TextEditor& field; } rows[] = { { "value field", field }, { "name field", name } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // No caret before focus, exactly one while focused, and none once the focus has moved to
        // the other editor.
        EXPECT_EQ (countCarets (row.field), 0);
        row.field.grabKeyboardFocus();
        ASSERT_TRUE (row.field.hasKeyboardFocus (false));
        EXPECT_EQ (countCarets (row.field), 1);
        other.grabKeyboardFocus();
        EXPECT_EQ (countCarets (row.field), 0);
    }
}
