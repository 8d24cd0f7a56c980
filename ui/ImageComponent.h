#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A still picture: one named image of the GraphicsResource index stretched over its bounds, at
    the density of the context it is drawn into. Takes no clicks. Message thread only. */
class ImageComponent : public juce::Component
{
public:
    ImageComponent();
    ~ImageComponent() override;

    /** Keeps the position and takes the normal-density size of the image. */
    void setImage (const juce::String& name);

    void paint (juce::Graphics&) override;
    void resized() override {}

    juce::String imageName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageComponent)
};
