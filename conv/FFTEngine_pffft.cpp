/*
 * Wraps pffft real transforms for a range of orders. One process-wide set of setups is made on
 * first use and published through an atomic pointer with a locked second check. Each engine
 * instance keeps its own scratch buffer. forward and inverse share transform, which zeroes the
 * output and returns false for nearly silent input or a missing setup, so callers can mark such
 * results silent.
 */
#include "conv/FFTEngine_pffft.h"
#include "conv/FFTEngine_pffft_Setups.h"
#include "fx/core/HotPath.h"

namespace qzconv
{

//==============================================================================
std::atomic<FFTEngine_pffft_Setups*> FFTEngine_pffft_Setups::instance { nullptr };

// A function-local static is built on its first call, so the lock exists whenever getInstance
// first needs it.
static juce::CriticalSection& setupsCreationLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Read and written only under the creation lock.
static bool setupsCreationUnderWay = false;

FFTEngine_pffft_Setups::FFTEngine_pffft_Setups()
{
    for (int order = minOrder; order <= maxOrder; ++order)
    {
        // The slot is order minus minOrder; for example, order 10 gets a 1024-point setup.
        setups[(size_t) (order - minOrder)] = pffft_new_setup (1 << order, PFFFT_REAL);
        jassert (setups[(size_t) (order - minOrder)] != nullptr);
    }
}

FFTEngine_pffft_Setups::~FFTEngine_pffft_Setups()
{
    for (auto*& s : setups)
    {
        pffft_destroy_setup (s);
        s = nullptr;
    }

    // A later getInstance then builds a new set rather than returning a destroyed one.
    instance.store (nullptr);
}

QZFX_HOT_PATH FFTEngine_pffft_Setups* FFTEngine_pffft_Setups::getInstance()
{
    // The acquire load pairs with the release store after construction, so a non-null pointer sees
    // finished setups.
    if (auto* existing = instance.load (std::memory_order_acquire))
        return existing;

    const juce::ScopedLock sl (setupsCreationLock());

    // Another thread may have created the set while this one waited for the lock.
    if (auto* existing = instance.load())
        return existing;

    // Re-entry from the same thread while the setups are being made must not make a second set.
    if (setupsCreationUnderWay)
        return nullptr;

    setupsCreationUnderWay = true;
    auto* created = new FFTEngine_pffft_Setups();
    setupsCreationUnderWay = false;

    instance.store (created, std::memory_order_release);
    return created;
}

//==============================================================================
FFTEngine_pffft::FFTEngine_pffft() = default;

void FFTEngine_pffft::reserve (int order)
{
    // This is the same capacity transform asks for, so calling it first at the largest order
    // leaves transform nothing to grow.
    scratch.ensureCapacity ((1 << order) + 2);
}

QZFX_HOT_PATH bool FFTEngine_pffft::forward (int order, const float* input, float* output)
{
    return transform (order, input, output, true);
}

QZFX_HOT_PATH bool FFTEngine_pffft::inverse (int order, const float* input, float* output)
{
    return transform (order, input, output, false);
}

QZFX_HOT_PATH bool FFTEngine_pffft::transform (int order, const float* input, float* output, bool isForward)
{
    const int n = 1 << order;
    const auto* setups = FFTEngine_pffft_Setups::getInstance();
    const auto* setup = setups != nullptr ? setups->getSetup (order) : nullptr;
    jassert (setup != nullptr);

    // False tells the caller the output is all zeros. For example, a window judged nearly silent
    // is flagged silent and its products skipped.
    if (isNearlySilent (input, n) || setup == nullptr)
    {
        std::fill (output, output + n, 0.0f);
        return false;
    }

    scratch.ensureCapacity (n + 2);
    pffft_transform (setup, input, output, scratch.get(), isForward ? PFFFT_FORWARD : PFFFT_BACKWARD);
    return true;
}

} // namespace qzconv
