#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text field that sets each run of characters its font lacks (FontCache::hasGlyph) in the
    fallback font (FontCache::fallbackFor), as the header and the browsers draw their names: a
    typed or pasted "✓" shows as a check mark, not as the font's missing-glyph box. The rest of the
    text keeps the field's own font (setFont).

    Message thread only. */
class FallbackTextEditor : public juce::TextEditor
{
public:
    /** Its caret exists only while it has the keyboard focus (JUCE's blinks on a timer from the
        field's creation on). */
    FallbackTextEditor();

    void focusGained (juce::Component::FocusChangeType) override;
    void focusLost (juce::Component::FocusChangeType) override;

    /** Typing and pasting: one edit, each run in its font. */
    void insertTextAtCaret (const juce::String& text) override;

    /** As juce::TextEditor::setText (no undo step), each run in its font. It hides JUCE's, which
        is not virtual: called through a juce::TextEditor, the text is set in one font. Listeners
        (not onTextChange) may hear of a text the font lacks glyphs of once more. */
    void setText (const juce::String& text, bool sendTextChangeMessage = true);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTextEditor)
};
