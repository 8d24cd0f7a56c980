#include "ui/TarmelAudioProcessorEditor.h"

#include "framework/TarmelAudioProcessor.h"
#include "framework/TargetedUndoManager.h"

TarmelAudioProcessorEditor::TarmelAudioProcessorEditor (TarmelAudioProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse), tarmelProcessor (processorToUse)
{
    setSize (designWidth, designHeight);
    setLookAndFeel (&lookAndFeel);
    initUndoManager();
}

TarmelAudioProcessorEditor::~TarmelAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

void TarmelAudioProcessorEditor::initUndoManager()
{
    undoManagerReference.setUndoManager (new TargetedUndoManager (&tarmelProcessor), true);
}

Tooltip* TarmelAudioProcessorEditor::makeTooltip (const juce::String& image, int x, int y,
                                                  std::initializer_list<juce::Component*> targets)
{
    auto* tooltip = tooltips.add (new Tooltip());
    tooltip->setImage (image);
    tooltip->setTopLeftPosition (x, y);

    for (auto* target : targets)
        tooltip->addTarget (target);

    addChildComponent (tooltip, -1);
    return tooltip;
}

Tooltip* TarmelAudioProcessorEditor::addHeaderTooltip (const juce::String& image, int x, juce::Component* target)
{
    return makeTooltip (image, x, headerTooltipY, { target });
}

Tooltip* TarmelAudioProcessorEditor::addTooltipForPair (const juce::String& image, int x, int y,
                                                        juce::Component* first, juce::Component* second)
{
    return makeTooltip (image, x, y, { first, second });
}

Tooltip* TarmelAudioProcessorEditor::addTooltip (const juce::String& image, int x, int y, juce::Component* target)
{
    return makeTooltip (image, x, y, { target });
}

Tooltip* TarmelAudioProcessorEditor::addFooterTooltip (const juce::String& image, int x,
                                                       juce::Component* knob, juce::Component* valueEditor)
{
    return addFooterTooltip (image, x, footerTooltipY, knob, valueEditor);
}

Tooltip* TarmelAudioProcessorEditor::addFooterTooltip (const juce::String& image, int x, int y,
                                                       juce::Component* knob, juce::Component* valueEditor)
{
    return makeTooltip (image, x, y, { knob, valueEditor });
}
