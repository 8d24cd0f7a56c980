// The head: the response's first partition, convolved on the audio thread in every call in
// segments of the call's size, its window spectra kept from call to call.

#include "conv/ConvolutionEngine.h"
#include "conv/ConvolutionEngineDetail.h"
#include "fx/HotPath.h"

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
    const int o = headOrderFor (n);
    const int numSegments = std::max (1, 1 << (partitionOrder - o));
    float* outputs[2] = { left, right };

    appendToHeadHistory (outputs, n, inputClear);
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

} // namespace qzconv
