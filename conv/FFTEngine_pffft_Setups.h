#pragma once

#include "conv/pffft.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>

namespace qzconv
{

/** The process-wide real-FFT setups for the sizes 2^5 .. 2^16, made once and shared by every
    transform on every thread. */
class FFTEngine_pffft_Setups : public juce::DeletedAtShutdown
{
public:
    static constexpr int minOrder = 5;
    static constexpr int maxOrder = 16;

    ~FFTEngine_pffft_Setups() override;

    /** The singleton, created on first use from any thread. */
    static FFTEngine_pffft_Setups* getInstance();

    /** The setup for 2^order, or null when the order has none. */
    const PFFFT_Setup* getSetup (int order) const noexcept
    {
        return order >= minOrder && order <= maxOrder ? setups[(size_t) (order - minOrder)] : nullptr;
    }

private:
    FFTEngine_pffft_Setups();

    std::array<PFFFT_Setup*, maxOrder - minOrder + 1> setups {};

    static std::atomic<FFTEngine_pffft_Setups*> instance;
};

} // namespace qzconv
