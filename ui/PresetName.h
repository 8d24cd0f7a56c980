#pragma once

#include "framework/presets/PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The header's current preset name, with " *" while the parameters differ from it; a press
    runs onClick (the editor opens the preset browser). Message thread only. */
class PresetName : public juce::Component,
                   public PresetChangeListener
{
public:
    explicit PresetName (PresetManager& presetManager);
    ~PresetName() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    void presetChanged (const PresetInfo&) override      { repaint(); }
    void presetModifiedChanged (bool) override           { repaint(); }
    void presetListChanged() override                    { repaint(); }
    void quickLoadSlotsChanged() override {}

    /** The name and the modified mark as drawn, in this component's coordinates. */
    juce::GlyphArrangement layOutText() const;

    std::function<void (const juce::MouseEvent&)> onClick;
    PresetManager* presetManager = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetName)
};
