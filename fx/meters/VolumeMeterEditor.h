#pragma once

#include "fx/meters/VolumeMeterComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qzfx
{

class VolumeMeter;

/** Debugging view of a meter: a left and a right bar with a 5-pixel gap. */
class VolumeMeterEditor : public juce::AudioProcessorEditor
{
public:
    explicit VolumeMeterEditor (VolumeMeter& meter);
    ~VolumeMeterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    VolumeMeterComponent& getLeftBar() noexcept   { return *left; }
    VolumeMeterComponent& getRightBar() noexcept  { return *right; }

private:
    VolumeMeter& meter;
    std::unique_ptr<VolumeMeterComponent> left, right;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeterEditor)
};

} // namespace qzfx
