#pragma once

#include "conv/AlignedBuffer.h"
#include "fx/core/DspMemory.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace qzconv
{

/** One stereo impulse response as loaded, and its spectra cut into the partitions the
    convolution engine needs: a head cut at every partition size from 32 samples up to the
    engine's block partition P0, and a tail cut into block sets whose partition size grows along
    the response. */
class ImpulseResponse
{
public:
    static constexpr int minOrder = 5;
    /** Largest partition order: its transforms (order + 1) still have a setup. */
    static constexpr int maxPartitionOrder = 15;

    /** One partition: the spectra of its samples followed by as many zeros (order k + 1). */
    class Block : public juce::ReferenceCountedObject,
                  public qzfx::DspAllocated   // read by the products in every call
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Block>;

        AlignedBuffer spectrum[2];
        /** Whether a channel's spectrum is all near zero (its products are skipped). */
        bool silent[2] { true, true };
    };

    /** Blocks of one partition order; block j covers samples start + j*P .. start + (j+1)*P - 1. */
    class BlockSet : public juce::ReferenceCountedObject,
                     public qzfx::DspAllocated   // read by the products in every call
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<BlockSet>;

        BlockSet (int orderToUse, int startToUse) : order (orderToUse), start (startToUse) {}

        juce::ReferenceCountedArray<Block> blocks;
        int order;
        int start;
    };

    ImpulseResponse (const juce::AudioBuffer<float>& audio, const juce::String& name, double sampleRate);

    /** Builds the partitions for the engine's block size and rate; does nothing when they are
        already built for the same partition size and rate. */
    void prepare (int blockSize, double sampleRate);

    /** The partition order the engine uses for a block size (5 .. 15). */
    static int partitionOrderFor (int blockSize) noexcept;

    const juce::String& getName() const noexcept                       { return name; }
    const juce::AudioBuffer<float>& getAudio() const noexcept          { return audio; }
    double getSampleRate() const noexcept                              { return sampleRate; }
    double getPreparedSampleRate() const noexcept                      { return preparedSampleRate; }
    int getPartitionSize() const noexcept                              { return partitionSize; }
    int getPartitionOrder() const noexcept                             { return partitionOrder; }
    int getPreparedLength() const noexcept                             { return preparedLength; }
    const juce::AudioBuffer<float>& getHead() const noexcept           { return head; }

    /** Heads up to this long are convolved in the time domain: a few thousand multiply-adds a
        call touch a handful of cache lines, where a head's transforms and spectra touch hundreds. */
    static constexpr int maxDirectHeadLength = 128;

    /** A head channel convolved in the time domain: its P0 samples in reverse order; null when
        the head is longer than maxDirectHeadLength, or the channel has nothing for the transforms
        (silent, or taken out as taps). */
    const float* getDirectHead (int channel) const noexcept
    {
        return headSounds[channel & 1] && partitionSize <= maxDirectHeadLength ? directHead[channel & 1].get() : nullptr;
    }

    /** The part of getDirectHead (channel) between its first and last nonzero samples (a
        response's quiet start, reversed, is its end): where the sliding dot products begin, and
        how many samples they take. */
    int getDirectHeadStart (int channel) const noexcept     { return directHeadStart[channel & 1]; }
    int getDirectHeadLength (int channel) const noexcept    { return directHeadLength[channel & 1]; }

    /** Whether a head channel has anything for the head to convolve (neither silent nor taken
        out as taps). */
    bool headSoundsIn (int channel) const noexcept    { return headSounds[channel & 1]; }

    /** Head sets for orders 5 .. k0, in that order. */
    const juce::ReferenceCountedArray<BlockSet>& getHeadSets() const noexcept  { return headSets; }
    /** The head set of one order, or null. */
    BlockSet* getHeadSet (int order) const noexcept;

    /** Tail sets by level; level 0 is always empty (null), level 1 starts at P0. */
    const juce::ReferenceCountedArray<BlockSet>& getTailSets() const noexcept  { return tailSets; }
    /** The tail set of a level, or null. */
    BlockSet* getTailSet (int level) const noexcept;

    /** One sample of the response that the engine adds in the time domain: the input delayed by
        `delay` samples, times gain. */
    struct Tap
    {
        int delay;
        float gain;
    };

    /** A head channel, or a first-level partition's, with no more than this many samples (the
        single reflections at the start of a response) is taken out of the transforms as taps:
        its blocks' channel is marked silent, and the engine adds its taps directly. */
    static constexpr int maxTapsPerPartition = 16;
    /** Taps lie below this delay (the engine's input ring keeps this much history and a call more). */
    static constexpr int maxTapDelay = 1 << 16;

    /** The taps of one channel, by delay. */
    const qzfx::DspVector<Tap>& getTaps (int channel) const noexcept  { return taps[channel & 1]; }

private:
    static Block::Ptr makeBlock (int order, const juce::AudioBuffer<float>& source, int start, int length);

    // The steps of prepare.
    juce::AudioBuffer<float> copyAtRate (double rate) const;
    static void padToLength (juce::AudioBuffer<float>& work, int minimumLength);
    /** The gain that brings the source to its level, at the rate prepared for (sourceRateOverRate:
        the response's own rate over it), applied to the prepared copy. */
    static void normaliseEnergy (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& source,
                                 double sourceRateOverRate);
    void buildHeadSets (const juce::AudioBuffer<float>& work, int k0);
    void buildTailSets (const juce::AudioBuffer<float>& work, int k0);
    static int nextTailOrder (int currentOrder, int remaining);
    /** Adds a stretch of one channel (samples, from the response's sample start) to the taps when
        it holds no more than maxTapsPerPartition non-zero samples; false, adding nothing, otherwise. */
    bool takeTaps (int channel, const float* samples, int start, int length);

    juce::ReferenceCountedArray<BlockSet> headSets;
    juce::ReferenceCountedArray<BlockSet> tailSets;
    qzfx::DspVector<Tap> taps[2];   // read by the engine in every call
    juce::String name;
    juce::AudioBuffer<float> audio;
    double sampleRate;
    double preparedSampleRate = 0.0;
    int partitionSize = -1;
    int partitionOrder = -1;
    int preparedLength = 0;
    bool normalise = true;
    juce::AudioBuffer<float> head;
    AlignedBuffer directHead[2];
    int directHeadStart[2] {}, directHeadLength[2] {};
    bool headSounds[2] { false, false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponse)
};

} // namespace qzconv
