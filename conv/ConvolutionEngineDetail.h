#pragma once

// Private to the engine's sources (the head's and the tail levels'), which share it.

#include "conv/FFTEngine_pffft_Setups.h"

namespace qzconv
{

inline const PFFFT_Setup* setupFor (int order)
{
    auto* setups = FFTEngine_pffft_Setups::getInstance();
    return setups != nullptr ? setups->getSetup (order) : nullptr;
}

} // namespace qzconv
