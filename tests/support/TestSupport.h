#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace lumidra::test
{

//==============================================================================
/** Runs the message loop until the condition holds or the timeout passes.
    Returns the condition's last value. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for the given time. */
void runMessageLoopFor (int milliseconds);

/** The temporary folder the test run uses as HOME and XDG_CONFIG_HOME. */
juce::File getTestHome();

/** The repository's root folder, as CMake configured it (valid for any build folder): tests find
    the repository's files from here. */
juce::File getSourceFolder();

//==============================================================================
/** Counts heap allocations made on the calling thread while an instance is alive.
    Backed by a global operator new hook in the test executable. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    long long getCount() const noexcept;

private:
    long long startCount;
};

long long threadAllocationCount() noexcept;

/** False in builds whose runtime brings its own operator new (ThreadSanitizer): then every count
    stays 0. */
bool allocationsAreCounted() noexcept;

/** Bytes asked of malloc, calloc and realloc (operator new included) on the calling thread so far:
    an upper bound of what a piece of code holds at once. */
long long threadAllocatedBytes() noexcept;

/** False where malloc is not hooked (sanitizer builds): then the byte count stays 0. */
bool allocatedBytesAreCounted() noexcept;

//==============================================================================
/** How a render splits its input into host blocks. */
struct BlockPlan
{
    /** Every block has this size (the last may be shorter)... */
    int blockSize = 512;
    /** ...unless this is not empty: block sizes used in turn, repeating. */
    std::vector<int> sizes;

    static BlockPlan fixed (int size)                  { return { size, {} }; }
    static BlockPlan varying (std::vector<int> s)      { return { 0, std::move (s) }; }
    /** Random block sizes from 1 to maxSize, the same for the same seed. */
    static BlockPlan random (int maxSize, int count, juce::int64 seed);

    int maximumBlockSize() const;
};

struct RenderOptions
{
    double sampleRate = 48000.0;
    BlockPlan blocks = BlockPlan::fixed (512);
    bool prepare = true;              // call setRateAndBufferSizeDetails and prepareToPlay first
    bool countAllocations = false;    // count allocations made inside processBlock after the first block
    juce::AudioPlayHead* playHead = nullptr;
};

struct RenderResult
{
    juce::AudioBuffer<float> output;
    long long allocationsAfterFirstBlock = 0;
    int blocksProcessed = 0;
};

/** Runs the processor over the input, block by block, as a host would: the processor's buffer
    has max(input, output) channels; output channels past the input start silent. */
RenderResult render (juce::AudioProcessor& processor,
                     const juce::AudioBuffer<float>& input,
                     const RenderOptions& options = {});

//==============================================================================
/** Signals for tests. */
juce::AudioBuffer<float> makeImpulse (int channels, int length, int position = 0, float value = 1.0f);
juce::AudioBuffer<float> makeSine (int channels, int length, double frequency, double sampleRate, float amplitude = 0.5f);
juce::AudioBuffer<float> makeNoise (int channels, int length, juce::int64 seed, float amplitude = 0.5f);
juce::AudioBuffer<float> makeConstant (int channels, int length, float value = 1.0f);

/** One host block through processBlock; returns the processed block. */
juce::AudioBuffer<float> processOnce (juce::AudioProcessor& processor, juce::AudioBuffer<float> block);

bool allFinite (const juce::AudioBuffer<float>& buffer);
float peak (const juce::AudioBuffer<float>& buffer, int startSample = 0, int numSamples = -1);
float rms (const juce::AudioBuffer<float>& buffer, int channel, int startSample = 0, int numSamples = -1);
double toDecibels (double gain);

/** Finds the first sample whose magnitude is above threshold, or -1. */
int firstSampleAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold);

} // namespace lumidra::test
