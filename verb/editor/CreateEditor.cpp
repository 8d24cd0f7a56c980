// The processor's createEditor lives beside the editor it builds, so that none of the processor's
// own files includes its editor.

#include "verb/editor/CorvanePluginEditor.h"
#include "verb/processor/CorvanePluginProcessor.h"
#include "ui/ResizableEditor.h"

juce::AudioProcessorEditor* CorvanePluginProcessor::createEditor()
{
    auto wrapper = std::make_unique<ResizableEditor<CorvanePluginEditor>> (*this);
    wrapper->getPluginEditor().initialise();
    return wrapper.release();
}
