#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qzfx
{

class Convolution;

/** A small diagnostic view of a convolution node: how often its engine had to wait for a late
    output block (and how often every engine of the process did), and a button that loads a
    custom impulse response from a file. The node must outlive the view. */
class ConvolutionMonitor : public juce::Component,
                           public juce::Timer
{
public:
    explicit ConvolutionMonitor (Convolution& processor);
    ~ConvolutionMonitor() override;

    void resized() override;
    void timerCallback() override;

    /** "Load custom", with the custom response's name in brackets when there is one. */
    void updateButtonText();

    /** Opens the file chooser; the chosen file goes to loadFile. */
    void loadButtonClicked();

    /** Loads a file as the custom response and selects "Custom" (what a chosen file does). */
    void loadFile (const juce::File& file);

    const juce::Label& getMissesLabel() const noexcept        { return missesLabel; }
    const juce::TextButton& getLoadButton() const noexcept    { return loadButton; }
    const juce::Component* getEngineView() const noexcept     { return engineView.get(); }

private:
    Convolution& processor;
    juce::AudioFormatManager formats;
    juce::Label missesLabel;
    std::unique_ptr<juce::Component> engineView;
    juce::TextButton loadButton;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionMonitor)
};

} // namespace qzfx
