// The head: the response's first partition, convolved on the audio thread in every call: a short
// one in the time domain, a longer one in segments of the call's size, its window spectra kept
// from call to call.

#include "conv/ConvolutionEngine.h"
#include "conv/ConvolutionEngineDetail.h"
#include "fx/core/HotPath.h"
#include "fx/core/LaneVectors.h"

#include <algorithm>
#include <cstring>

namespace qzconv
{

void ConvolutionEngine::startHead()
{
    // History, spectra of every window (4 * P0 floats for any head order) and accumulator.
    const int p0 = 1 << partitionOrder;
    headHistoryLength = 2 * p0;

    for (auto& h : headHistory)
    {
        h.ensureCapacity (headHistoryLength);
        h.clear (headHistoryLength);
    }

    headSpectrumStorage.ensureCapacity (4 * p0);
    headAccumulator.ensureCapacity (2 * p0);
    fft.reserve (partitionOrder + 1);
    const size_t maxHeadEntries = (size_t) 2 << (partitionOrder - ImpulseResponse::minOrder);
    headSlots.resize (maxHeadEntries);
    headSlotValid.assign (maxHeadEntries, 0);
    headSlotSilent.assign (maxHeadEntries, 1);
    headOrder = -1;
    headClearSamples = headHistoryLength;

    // Whether any response gives the head anything to convolve: a response that starts quietly
    // or with single reflections (taps) leaves it out, its history with it. (The responses only
    // change through a restart, which clears the history.)
    headSounds = false;

    for (auto& e : impulseResponses)
    {
        if (e.gain == 0.0f || e.impulseResponse->getPartitionOrder() != partitionOrder)
            continue;

        for (int c = 0; c < 2; ++c)
            headSounds = headSounds || e.impulseResponse->headSoundsIn (c);
    }
}

int ConvolutionEngine::headOrderFor (int n) const noexcept
{
    // The smallest segment that holds the call, from 32 samples up to P0.
    int q = 0;

    while ((1 << q) < n)
        ++q;

    return q <= 4 ? 5 : std::min (q, partitionOrder);
}

QZFX_HOT_PATH void ConvolutionEngine::processHead (float* left, float* right, int n, bool inputClear)
{
    if (! headSounds)
    {
        juce::FloatVectorOperations::clear (left, n);
        juce::FloatVectorOperations::clear (right, n);
        return;
    }

    float* outputs[2] = { left, right };
    appendToHeadHistory (outputs, n, inputClear);

    if ((1 << partitionOrder) <= ImpulseResponse::maxDirectHeadLength)
    {
        // A clear input for a whole head and this call leaves nothing in the history's reach.
        headClearSamples = inputClear ? std::min (headClearSamples + n, headHistoryLength) : 0;
        const bool historyClear = headClearSamples >= std::min (headHistoryLength, (1 << partitionOrder) + n);

        for (int c = 0; c < 2; ++c)
            convolveHeadDirect (c, outputs[c], n, historyClear);

        return;
    }

    const int o = headOrderFor (n);
    const int numSegments = std::max (1, 1 << (partitionOrder - o));
    updateHeadSlots (o, n, 2 * numSegments);

    for (int c = 0; c < 2; ++c)
        convolveHeadChannel (c, o, numSegments, outputs[c], n);
}

QZFX_HOT_PATH void ConvolutionEngine::appendToHeadHistory (float* const* inputs, int n, bool inputClear)
{
    // Shift left by n and append the input.
    for (int c = 0; c < 2; ++c)
    {
        auto* h = headHistory[c].get();
        std::memmove (h, h + n, (size_t) (headHistoryLength - n) * sizeof (float));

        if (inputClear)
            std::fill (h + headHistoryLength - n, h + headHistoryLength, 0.0f);
        else
            std::copy (inputs[c], inputs[c] + n, h + headHistoryLength - n);
    }
}

QZFX_HOT_PATH void ConvolutionEngine::updateHeadSlots (int o, int n, int numEntries)
{
    if (n == (1 << o) && o == headOrder)
    {
        // Every window moved one place back: reuse their spectra.
        std::rotate (headSlots.begin(), headSlots.begin() + numEntries - 2, headSlots.begin() + numEntries);
        std::rotate (headSlotValid.begin(), headSlotValid.begin() + numEntries - 2, headSlotValid.begin() + numEntries);
        std::rotate (headSlotSilent.begin(), headSlotSilent.begin() + numEntries - 2, headSlotSilent.begin() + numEntries);
        headSlotValid[0] = headSlotValid[1] = 0;
        return;
    }

    for (int i = 0; i < numEntries; ++i)
    {
        headSlots[(size_t) i] = i;
        headSlotValid[(size_t) i] = 0;
    }

    headOrder = o;
}

QZFX_HOT_PATH const float* ConvolutionEngine::headWindowSpectrum (int c, int i, int o, int n)
{
    const int segment = 1 << o;
    const int fftSize = 2 * segment;
    const auto entry = (size_t) (2 * i + c);
    float* spectrum = headSpectrumStorage.get() + (size_t) headSlots[entry] * (size_t) fftSize;

    if (! headSlotValid[entry])
    {
        if (i == 0 && sharedWindowAvailable && o == partitionOrder && n == segment)
        {
            std::copy (sharedWindow[c], sharedWindow[c] + fftSize, spectrum);
            headSlotSilent[entry] = sharedWindowSilent[c];
        }
        else
        {
            const float* window = headHistory[c].get() + headHistoryLength - (i + 2) * segment;
            headSlotSilent[entry] = ! fft.forward (o + 1, window, spectrum) || isNearlySilent (spectrum, fftSize);
        }

        headSlotValid[entry] = 1;
    }

    return spectrum;
}

QZFX_HOT_PATH void ConvolutionEngine::convolveHeadChannel (int c, int o, int numSegments, float* output, int n)
{
    const int segment = 1 << o;
    const int fftSize = 2 * segment;
    const auto* setup = setupFor (o + 1);
    auto* acc = headAccumulator.get();
    bool anything = false;

    for (auto& e : impulseResponses)
    {
        auto* set = e.impulseResponse->getHeadSet (o);

        if (set == nullptr)
            continue;

        const int count = std::min (numSegments, set->blocks.size());

        for (int i = 0; i < count; ++i)
        {
            auto* block = set->blocks.getObjectPointerUnchecked (i);

            // A silent partition needs no window spectrum (a slot left unmade is made from the
            // history when a later call needs it), and the accumulator is cleared only for a
            // product: a response with a quiet start touches none of it.
            if (block->silent[c] || e.gain == 0.0f)
                continue;

            const auto* spectrum = headWindowSpectrum (c, i, o, n);

            if (headSlotSilent[(size_t) (2 * i + c)])
                continue;

            // The first product is written over the accumulator, the others added.
            if (anything)
                pffft_zconvolve_accumulate (setup, spectrum, block->spectrum[c].get(), acc, e.gain);
            else
                pffft_zconvolve (setup, spectrum, block->spectrum[c].get(), acc, e.gain);

            anything = true;
        }
    }

    if (anything)
    {
        fft.inverse (o + 1, acc, acc);
        juce::FloatVectorOperations::multiply (output, acc + fftSize - n, 0.5f / (float) segment, n);
    }
    else
    {
        juce::FloatVectorOperations::clear (output, n);
    }
}

namespace
{
using qzfx::lanes::F8;

[[gnu::always_inline]] inline F8 load8 (const float* p) noexcept
{
    F8 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

[[gnu::always_inline]] inline void store8 (float* p, F8 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** out[k] (+)= gain * sum over i of kernel[i] * x[k + i], for k < n: eight outputs a vector,
    up to eight vectors kept in registers while the kernel passes once. */
template <int Vectors>
[[gnu::always_inline]] inline void slidingDotProducts (const float* x, const float* kernel, int taps, float gain, float* out, bool add) noexcept
{
    F8 acc[(size_t) Vectors];

    #pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v)
        acc[v] = F8 {};

    for (int i = 0; i < taps; ++i)
    {
        const auto h = qzfx::lanes::splatTo<F8> (kernel[i]);

        #pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            acc[v] += h * load8 (x + i + 8 * v);
    }

    const auto g = qzfx::lanes::splatTo<F8> (gain);

    #pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v)
        store8 (out + 8 * v, add ? load8 (out + 8 * v) + acc[v] * g : acc[v] * g);
}

void directHead (const float* x, const float* kernel, int taps, float gain, float* out, int n, bool add) noexcept
{
    int k = 0;

    for (; k + 64 <= n; k += 64)
        slidingDotProducts<8> (x + k, kernel, taps, gain, out + k, add);

    for (; k + 8 <= n; k += 8)
        slidingDotProducts<1> (x + k, kernel, taps, gain, out + k, add);

    for (; k < n; ++k)
    {
        float sum = 0.0f;

        for (int i = 0; i < taps; ++i)
            sum += kernel[i] * x[k + i];

        out[k] = add ? out[k] + gain * sum : gain * sum;
    }
}
} // namespace

QZFX_HOT_PATH void ConvolutionEngine::convolveHeadDirect (int c, float* output, int n, bool historyClear)
{
    const int taps = 1 << partitionOrder;
    jassert (n <= taps);
    // Output k's window: the head's length of history ending at this call's sample k.
    const float* x = headHistory[c].get() + headHistoryLength - n - (taps - 1);
    bool anything = false;

    if (! historyClear)
    {
        for (auto& e : impulseResponses)
        {
            const auto* kernel = e.impulseResponse->getDirectHead (c);

            if (kernel == nullptr || e.gain == 0.0f || e.impulseResponse->getPartitionOrder() != partitionOrder)
                continue;

            const auto start = e.impulseResponse->getDirectHeadStart (c);
            const auto length = e.impulseResponse->getDirectHeadLength (c);
            qzfx::lanes::runWidestAvailable ([&] { directHead (x + start, kernel + start, length, e.gain, output, n, anything); });
            anything = true;
        }
    }

    if (! anything)
        juce::FloatVectorOperations::clear (output, n);
}

} // namespace qzconv
