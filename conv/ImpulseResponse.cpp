#include "conv/ImpulseResponse.h"
#include "conv/BandLimitedResampler.h"
#include "conv/FFTEngine_pffft.h"
#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/DiagnosticLog.h"
#include "fx/core/HotPath.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <limits>

namespace qzconv
{

ImpulseResponse::ImpulseResponse (const juce::AudioBuffer<float>& source, const juce::String& nameToUse,
                                  double rate)
    : name (nameToUse), audio (2, source.getNumSamples()), sampleRate (rate)
{
    audio.clear();

    // A mono source fills both channels; channels past the second are not used.
    for (int c = 0; c < 2 && source.getNumChannels() > 0; ++c)
        audio.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), 0, source.getNumSamples());
}

int ImpulseResponse::partitionOrderFor (int blockSize) noexcept
{
    int order = 0;

    while (order < 30 && (1 << order) < blockSize)
        ++order;

    return juce::jlimit (minOrder, maxPartitionOrder, order);
}

QZFX_HOT_PATH ImpulseResponse::BlockSet* ImpulseResponse::getHeadSet (int order) const noexcept
{
    for (auto* set : headSets)
        if (set->order == order)
            return set;

    return nullptr;
}

ImpulseResponse::BlockSet* ImpulseResponse::getTailSet (int level) const noexcept
{
    return juce::isPositiveAndBelow (level, tailSets.size()) ? tailSets.getObjectPointerUnchecked (level) : nullptr;
}

ImpulseResponse::Block::Ptr ImpulseResponse::makeBlock (int order, const juce::AudioBuffer<float>& source,
                                                        int start, int length)
{
    static thread_local FFTEngine_pffft fft;
    const int fftSize = 1 << (order + 1);

    Block::Ptr block (new Block());

    for (int c = 0; c < 2; ++c)
    {
        auto& spectrum = block->spectrum[c];
        spectrum.ensureCapacity (fftSize);
        spectrum.clear (spectrum.getCapacity());

        if (length > 0)
            std::copy (source.getReadPointer (c, start), source.getReadPointer (c, start) + length, spectrum.get());

        fft.forward (order + 1, spectrum.get(), spectrum.get());
        block->silent[c] = isNearlySilent (spectrum.get(), fftSize);
    }

    return block;
}

void ImpulseResponse::prepare (int blockSize, double rate)
{
    const int k0 = partitionOrderFor (blockSize);
    const int p0 = 1 << k0;

    if (p0 == partitionSize && qzfx::approximatelyEqual (rate, preparedSampleRate))
        return;

    const auto startTicks = juce::Time::getHighResolutionTicks();

    partitionSize = p0;
    partitionOrder = k0;
    preparedSampleRate = rate;

    auto work = copyAtRate (rate);
    padToLength (work, p0);
    preparedLength = work.getNumSamples();

    if (normalise)
        normaliseEnergy (work, audio, sampleRate > 0.0 && rate > 0.0 ? sampleRate / rate : 1.0);

    buildHeadSets (work, k0);
    buildTailSets (work, k0);

    const auto elapsedMs = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;
    std::ostringstream line;
    line << "Preparing IR took " << elapsedMs << " ms";
    qzfx::logInformation (line.str());
}

juce::AudioBuffer<float> ImpulseResponse::copyAtRate (double rate) const
{
    const int sourceLength = audio.getNumSamples();
    juce::AudioBuffer<float> work;

    if (sampleRate <= 0.0 || rate <= 0.0 || qzfx::approximatelyEqual (rate, sampleRate))
    {
        work.makeCopyOf (audio);
        return work;
    }

    // Long responses are refused when loaded; the clamp only keeps the size in range.
    const double wanted = std::ceil ((double) sourceLength * rate / sampleRate);
    const int resampledLength = (int) std::min (wanted, (double) (std::numeric_limits<int>::max() / 2));

    work.setSize (2, resampledLength);
    work.clear();

    // Band-limited, so that the response holds the same sound in hertz at every rate: no folded
    // highs when going down, no images above the source's band when going up.
    static const BandLimitedResampler resampler;

    for (int c = 0; c < 2; ++c)
        resampler.process (audio.getReadPointer (c), sourceLength, sampleRate,
                           work.getWritePointer (c), resampledLength, rate);

    return work;
}

void ImpulseResponse::padToLength (juce::AudioBuffer<float>& work, int minimumLength)
{
    if (work.getNumSamples() >= minimumLength)
        return;

    const int oldLength = work.getNumSamples();
    work.setSize (2, minimumLength, true, true);
    work.clear (oldLength, minimumLength - oldLength);
}

void ImpulseResponse::normaliseEnergy (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& source,
                                       double sourceRateOverRate)
{
    // The louder channel's energy becomes 1/64 (a gain of 0.125 for a unit impulse) at the
    // response's own rate, and the response keeps that sound at any other: the gain comes from
    // the source as it was made (what a lower rate cannot hold must not make the rest louder),
    // and at twice the rate the samples are twice as many and each worth half as much.
    float energy = 0.0f;

    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        float sum = 0.0f;
        const auto* data = source.getReadPointer (c);

        for (int i = 0; i < source.getNumSamples(); ++i)
            sum += data[i] * data[i];

        energy = std::max (energy, sum);
    }

    auto gain = energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (energy);

    if (sourceRateOverRate != 1.0)
        gain = (float) (gain * sourceRateOverRate);

    work.applyGain (gain);
}

void ImpulseResponse::buildHeadSets (const juce::AudioBuffer<float>& work, int k0)
{
    const int p0 = 1 << k0;
    head.setSize (2, p0);

    for (int c = 0; c < 2; ++c)
        head.copyFrom (c, 0, work, c, 0, p0);

    headSets.clear();

    for (auto& t : taps)
        t.clear();

    for (int k = minOrder; k <= k0; ++k)
    {
        BlockSet::Ptr set (new BlockSet (k, 0));

        for (int start = 0; start < p0; start += 1 << k)
            set->blocks.add (makeBlock (k, head, start, 1 << k));

        headSets.add (set);
    }

    // The head runs in every call, its transforms whatever it holds: a head channel of a few
    // single reflections (a response that starts with its early reflections) is cheaper as taps.
    // Every head set cuts the same samples, so the channel goes out of all of them.
    for (int c = 0; c < 2; ++c)
    {
        if (takeTaps (c, head.getReadPointer (c), 0, p0))
            for (auto* set : headSets)
                for (auto* block : set->blocks)
                    block->silent[c] = true;

        headSounds[c] = false;

        for (auto* set : headSets)
            for (auto* block : set->blocks)
                headSounds[c] = headSounds[c] || ! block->silent[c];

        // What the transforms would take, reversed for the direct form's sliding dot products.
        directHeadStart[c] = directHeadLength[c] = 0;

        if (headSounds[c] && p0 <= maxDirectHeadLength)
        {
            directHead[c].ensureCapacity (p0);
            const auto* samples = head.getReadPointer (c);
            auto* kernel = directHead[c].get();
            std::reverse_copy (samples, samples + p0, kernel);

            // Zeros at either end add nothing: the products skip them.
            int first = 0, last = p0;
            while (first < last && kernel[first] == 0.0f)
                ++first;
            while (last > first && kernel[last - 1] == 0.0f)
                --last;

            directHeadStart[c] = first;
            directHeadLength[c] = last - first;
        }
    }
}

int ImpulseResponse::nextTailOrder (int currentOrder, int remaining)
{
    // The partition grows with the position, but never past what remains of the response.
    const int m = std::min (currentOrder, 13);
    int newOrder = minOrder;

    for (int c = m + 1; c >= minOrder; --c)
    {
        if (remaining > (1 << c))
        {
            newOrder = c + 1;
            break;
        }
    }

    return std::min (newOrder, maxPartitionOrder);
}

void ImpulseResponse::buildTailSets (const juce::AudioBuffer<float>& work, int k0)
{
    const int p0 = 1 << k0;

    tailSets.clear();
    tailSets.add (new BlockSet (k0, 0)); // level 0: always empty

    BlockSet::Ptr current (new BlockSet (k0, p0));
    const auto firstLevel = current;
    tailSets.add (current);
    int pos = p0;

    while (pos < preparedLength)
    {
        if (current->blocks.size() >= 4 && current->order <= 14)
        {
            const int newOrder = nextTailOrder (current->order, preparedLength - pos);

            if (newOrder != current->order)
            {
                current = new BlockSet (newOrder, pos);
                tailSets.add (current);
            }
        }

        const int len = std::min (preparedLength - pos, 1 << current->order);
        auto block = makeBlock (current->order, work, pos, len);

        // The first level runs in every block; when its partitions hold only a few single
        // reflections, adding those directly spares the level's transforms altogether.
        if (current == firstLevel)
            for (int c = 0; c < 2; ++c)
                if (! block->silent[c] && takeTaps (c, work.getReadPointer (c, pos), pos, len))
                    block->silent[c] = true;

        current->blocks.add (block);
        pos += len;
    }
}

bool ImpulseResponse::takeTaps (int channel, const float* samples, int start, int length)
{
    if (start + length > maxTapDelay)
        return false;

    const auto count = std::count_if (samples, samples + length, [] (float v) { return v != 0.0f; });

    if (count > maxTapsPerPartition)
        return false;

    for (int i = 0; i < length; ++i)
        if (samples[i] != 0.0f)
            taps[channel].push_back ({ start + i, samples[i] });

    return true;
}

} // namespace qzconv
