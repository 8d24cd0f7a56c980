#pragma once

#include "fx/processor/Processor.h"

#include <functional>

/** The load context of background presets: lets a document touch the parameters the filter
    allows (all of them when the filter is empty) and offers no named data. */
class BackgroundPresetLoadContext : public qzfx::Processor::PresetLoadContext
{
public:
    using ParameterFilter = std::function<bool (juce::AudioProcessorParameter*)>;

    explicit BackgroundPresetLoadContext (ParameterFilter filter);

    bool shouldLoadParameter (juce::AudioProcessorParameter* parameter) override;
    std::unique_ptr<juce::InputStream> createInputStream (const juce::String& name) override;

private:
    ParameterFilter parameterFilter;
};
