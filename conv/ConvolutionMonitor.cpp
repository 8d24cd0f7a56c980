/*
 * Shows a convolution node's engine view, a label of miss counts refreshed by a timer, and a
 * button that loads a custom impulse response. The button opens an asynchronous file chooser whose
 * callback reaches loadFile through a safe pointer. loadFile gives the processor an opened stream,
 * refreshes the button text and sets the response parameter to index 0. The destructor stops the
 * timer before it drops the chooser and the engine view.
 */
#include "conv/ConvolutionMonitor.h"
#include "conv/Convolution.h"
#include "conv/ConvolutionEngineMonitor.h"

namespace qzfx
{

ConvolutionMonitor::ConvolutionMonitor (Convolution& processorToShow)
    : processor (processorToShow)
{
    // This gives the chooser its wildcard of readable audio formats.
    formats.registerBasicFormats();

    engineView = std::make_unique<qzconv::ConvolutionEngineMonitor> (processor.getEngine());
    addAndMakeVisible (*engineView);

    missesLabel.setJustificationType (juce::Justification::topRight);
    addAndMakeVisible (missesLabel);

    updateButtonText();
    loadButton.onClick = [this] { loadButtonClicked(); };
    addAndMakeVisible (loadButton);

    setSize (200, 70);
    // 250 ms, so the label is refreshed four times a second.
    startTimer (250);
}

ConvolutionMonitor::~ConvolutionMonitor()
{
    stopTimer();
    fileChooser.reset();
    engineView.reset();
}

void ConvolutionMonitor::resized()
{
    const int w = getWidth(), h = getHeight();
    // The button is at most 20 px tall. At the default 200 by 70 size it takes the bottom 20 px,
    // and the label overlays the engine view in the top 50.
    const int b = std::min (h, 20);

    loadButton.setBounds (0, h - b, w, b);
    engineView->setBounds (0, 0, w, h - b);
    missesLabel.setBounds (0, 0, w, h - b);
}

void ConvolutionMonitor::timerCallback()
{
    // The first count is this node's engine; the second is the static count over every engine.
    missesLabel.setText ("Misses: " + juce::String (processor.getEngine().getMissCount()) + " / "
                             + juce::String (qzconv::ConvolutionEngine::getGlobalMissCount()),
                         juce::dontSendNotification);
}

void ConvolutionMonitor::updateButtonText()
{
    juce::String text ("Load custom");

    if (auto* custom = processor.getCustomImpulseResponse())
        text << " (" << custom->getName() << ")";

    // Only a changed text is set, so calls that change nothing leave the button alone.
    if (loadButton.getButtonText() != text)
        loadButton.setButtonText (text);
}

void ConvolutionMonitor::loadButtonClicked()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Load custom IR", juce::File(), formats.getWildcardForAllFormats());

    // The chooser can call back after this view is deleted; the pointer is then null and the
    // result is ignored.
    juce::Component::SafePointer<ConvolutionMonitor> safeThis (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis] (const juce::FileChooser& chooser)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->loadFile (chooser.getResult());
                              });
}

void ConvolutionMonitor::loadFile (const juce::File& file)
{
    // A cancelled chooser yields an empty path, which ends here.
    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return;

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return;

    // The stream's ownership passes to the processor.
    processor.loadImpulseResponse (std::move (stream), file.getFileName());
    updateButtonText();

    // Moves to "Custom" even when the file could not be read, as the user asked for it.
    if (auto* parameter = processor.getImpulseResponseParameter(); parameter != nullptr && parameter->getIndex() != 0)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f));
}

} // namespace qzfx
