#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

/** Drives one parameter from an expression over parameter sources. */
class ConfigurableParamMapper
{
public:
    virtual ~ConfigurableParamMapper() = default;
};

} // namespace qzfx
