#include "ui/FallbackTextEditor.h"

#include "ui/FontCache.h"

#include <utility>

namespace
{
/** Calls each(start, end, covered) for every run of characters the font has, or lacks, in turn. */
template <typename Each>
void forEachRun (const juce::Font& font, const juce::String& text, Each&& each)
{
    for (int start = 0; start < text.length();)
    {
        const bool own = FontCache::hasGlyph (font, text[start]);
        int end = start + 1;

        while (end < text.length() && FontCache::hasGlyph (font, text[end]) == own)
            ++end;

        each (start, end, own);
        start = end;
    }
}
} // namespace

FallbackTextEditor::FallbackTextEditor()
{
    setCaretVisible (false);
}

void FallbackTextEditor::focusGained (juce::Component::FocusChangeType cause)
{
    setCaretVisible (true);
    juce::TextEditor::focusGained (cause);
}

void FallbackTextEditor::focusLost (juce::Component::FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    setCaretVisible (false);
}

void FallbackTextEditor::insertTextAtCaret (const juce::String& text)
{
    const auto font = getFont();
    bool first = true;

    forEachRun (font, text, [&] (int start, int end, bool own)
    {
        // JUCE sets inserted text in the current font. The first run also replaces the selection;
        // the runs after it go in at the caret it leaves, all in the same undo transaction.
        setFont (own ? font : FontCache::fallbackFor (font));
        juce::TextEditor::insertTextAtCaret (text.substring (start, end));
        first = false;
    });

    if (first)
        juce::TextEditor::insertTextAtCaret (text); // deletes the selection

    setFont (font);
}

void FallbackTextEditor::setText (const juce::String& text, bool sendTextChangeMessage)
{
    juce::TextEditor::setText (text, sendTextChangeMessage);

    bool covered = true;
    forEachRun (getFont(), text, [&] (int, int, bool own) { covered = covered && own; });

    if (covered)
        return;

    // Sets the runs the font lacks again in the fallback. Read-only for the while, the field keeps
    // no undo step of it, as setText keeps none; nor does it say again that the text changed.
    const auto font = getFont();
    const auto caret = getCaretPosition();
    const bool wasReadOnly = isReadOnly();
    const auto changed = std::exchange (onTextChange, nullptr);
    setReadOnly (true);

    forEachRun (font, text, [&] (int start, int end, bool own)
    {
        if (own)
            return;

        setHighlightedRegion ({ start, end });
        setFont (FontCache::fallbackFor (font));
        juce::TextEditor::insertTextAtCaret (text.substring (start, end));
    });

    setFont (font);
    setReadOnly (wasReadOnly);
    onTextChange = changed;
    setCaretPosition (caret);
}
