/*
 * Helpers for tests of JUCE audio processors: message-loop pumping with a deadline, per-thread
 * allocation counts, repeatable block plans and test signals, a host-like render loop and level
 * measurements. render() prepares the processor for the largest block in the plan, then feeds the
 * input through one reused buffer, block by block, and copies each processed block into the
 * output. ScopedAllocationCounter and render's allocation tally both read threadAllocationCount(),
 * so each sees only the calling thread's allocations.
 */
#include "TestSupport.h"

#include "fx/core/DspMemory.h"

#include <cmath>
#include <string>

namespace lumidra::test
{
namespace detail
{
// Per-thread counters and flags that the allocation hooks keep; the accessors below read the
// calling thread's copies.
extern thread_local long long allocationCount;
extern thread_local long long allocatedBytes;
extern const bool countingAllocations;
extern const bool countingAllocatedBytes;
extern std::string testHome;
}

// The condition is checked once more after the deadline, so one that became true during the last
// dispatch slice still counts. Each slice runs up to 2 ms, so the wait can overrun the timeout by
// about that much.
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

juce::File getTestHome()
{
    return juce::File (juce::String (detail::testHome));
}

bool allocationsAreCounted() noexcept                       { return detail::countingAllocations; }
bool allocatedBytesAreCounted() noexcept                    { return detail::countingAllocatedBytes; }
long long threadAllocatedBytes() noexcept                   { return detail::allocatedBytes; }
// Memory from DspMemory counts too: it takes no malloc for most of what it hands out.
long long threadAllocationCount() noexcept                 { return detail::allocationCount + qzfx::DspMemory::getThreadAllocationCount(); }
// Snapshots the thread's count, and getCount subtracts it. Only allocations made on this thread
// since construction count, so nested counters do not disturb each other.
ScopedAllocationCounter::ScopedAllocationCounter()          : startCount (threadAllocationCount()) {}
ScopedAllocationCounter::~ScopedAllocationCounter()         = default;
long long ScopedAllocationCounter::getCount() const noexcept { return threadAllocationCount() - startCount; }

// nextInt(maxSize) gives 0 to maxSize-1, so sizes run from 1 to maxSize. With maxSize 4 each size
// is 1 to 4, and the same seed repeats the same list.
BlockPlan BlockPlan::random (int maxSize, int count, juce::int64 seed)
{
    juce::Random r (seed);
    BlockPlan plan;

    for (int i = 0; i < count; ++i)
        plan.sizes.push_back (1 + r.nextInt (maxSize));

    return plan;
}

int BlockPlan::maximumBlockSize() const
{
    if (sizes.empty())
        return blockSize;

    // Starting at 1 keeps the result at least 1: sizes {3, 7, 2} give 7.
    int m = 1;
    for (auto s : sizes)
        m = std::max (m, s);
    return m;
}

RenderResult render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, const RenderOptions& options)
{
    const auto maxBlock = options.blocks.maximumBlockSize();
    const auto numIn = processor.getTotalNumInputChannels();
    const auto numOut = processor.getTotalNumOutputChannels();
    const auto numChannels = std::max (numIn, numOut);
    const auto length = input.getNumSamples();

    if (options.prepare)
    {
        // Set before prepareToPlay so getSampleRate and getBlockSize already report them during
        // prepare.
        processor.setRateAndBufferSizeDetails (options.sampleRate, maxBlock);
        processor.prepareToPlay (options.sampleRate, maxBlock);
    }

    processor.setPlayHead (options.playHead);

    RenderResult result;
    result.output.setSize (numOut, length);
    result.output.clear();

    // Allocated once at the largest block; shrinking it with avoidReallocating keeps the same
    // storage between blocks.
    juce::AudioBuffer<float> block (numChannels, maxBlock);
    juce::MidiBuffer midi;

    int pos = 0;
    size_t sizeIndex = 0;

    while (pos < length)
    {
        // Sizes cycle and the last block is clipped to what remains: sizes {3, 5} over 10 samples
        // give blocks 3, 5, then 3 clipped to 2.
        int n = options.blocks.sizes.empty() ? options.blocks.blockSize
                                             : options.blocks.sizes[sizeIndex++ % options.blocks.sizes.size()];
        n = std::min (n, length - pos);

        block.setSize (numChannels, n, false, false, true);
        // Cleared each time so channels past the input start silent and the previous block's
        // output is not fed back in.
        block.clear();

        for (int ch = 0; ch < std::min (numIn, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, pos, n);

        {
            const auto before = threadAllocationCount();
            processor.processBlock (block, midi);
            // blocksProcessed is still 0 during the first block, so allocations in the first
            // processBlock call are never added.
            if (options.countAllocations && result.blocksProcessed > 0)
                result.allocationsAfterFirstBlock += threadAllocationCount() - before;
        }

        for (int ch = 0; ch < numOut; ++ch)
            result.output.copyFrom (ch, pos, block, ch, 0, n);

        pos += n;
        ++result.blocksProcessed;
    }

    return result;
}

juce::AudioBuffer<float> makeImpulse (int channels, int length, int position, float value)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    for (int ch = 0; ch < channels; ++ch)
        if (position >= 0 && position < length)
            b.setSample (ch, position, value);
    return b;
}

juce::AudioBuffer<float> makeSine (int channels, int length, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return b;
}

juce::AudioBuffer<float> makeNoise (int channels, int length, juce::int64 seed, float amplitude)
{
    // One generator feeds every channel in turn, so channels differ but the buffer repeats for the
    // same seed; samples lie in [-amplitude, amplitude).
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

juce::AudioBuffer<float> makeConstant (int channels, int length, float value)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, length);
    return b;
}

// The block is taken by value and processed in place, so the caller's buffer stays unchanged; the
// MIDI buffer is empty.
juce::AudioBuffer<float> processOnce (juce::AudioProcessor& processor, juce::AudioBuffer<float> block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    return block;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

float peak (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples < 0)
        numSamples = buffer.getNumSamples() - startSample;

    // Peak over every channel; an empty range gives 0.
    float m = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = startSample; i < startSample + numSamples; ++i)
            m = std::max (m, std::abs (buffer.getSample (ch, i)));
    return m;
}

float rms (const juce::AudioBuffer<float>& buffer, int channel, int startSample, int numSamples)
{
    if (numSamples < 0)
        numSamples = buffer.getNumSamples() - startSample;
    // A zero-length range returns 0 without calling getRMSLevel.
    return numSamples > 0 ? buffer.getRMSLevel (channel, startSample, numSamples) : 0.0f;
}

double toDecibels (double gain)
{
    // Gain 0.5 gives about -6.02 dB; zero or negative gain gives -1000 as a floor in place of
    // minus infinity.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -1000.0;
}

int firstSampleAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > threshold)
            return i;
    return -1;
}

} // namespace lumidra::test
