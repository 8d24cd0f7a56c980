// The engine's life: its response, preparing, resetting, starting and stopping its levels, and
// what tests and monitors ask of it. Where the rest lives: the levels' plan in
// ConvolutionEngineLevelPlan.cpp; the audio thread's call and its input in
// ConvolutionEngineProcessing.cpp; the head in ConvolutionEngineHead.cpp; the tail levels' jobs
// in ConvolutionEngineTailLevels.cpp; the output blocks in ConvolutionEngineOutputBlocks.cpp; the
// hand-off to the workers in ConvolutionEngineHandOff.cpp.

#include "conv/ConvolutionEngine.h"
#include "conv/FFTEngine_pffft_Setups.h"

#include <algorithm>
#include <thread>

namespace qzconv
{

namespace
{
constexpr int ringGranularity = 1 << 17;
} // namespace

//==============================================================================
ConvolutionEngine::ConvolutionEngine()
{
    FFTEngine_pffft_Setups::getInstance();
}

ConvolutionEngine::~ConvolutionEngine()
{
    // The workers go first: they read the levels.
    stopping.store (true);
    workers.leave();

    const juce::ScopedLock sl (lock);
    dropQueuedJobs();
    releaseActiveBlocks();
}

void ConvolutionEngine::setImpulseResponse (ImpulseResponse* ir)
{
    const juce::ScopedLock sl (lock);

    impulseResponses.clearQuick();

    if (ir != nullptr)
        impulseResponses.add ({ ir, 1.0f });

    if (started)
    {
        stop();

        for (auto& e : impulseResponses)
            e.impulseResponse->prepare (partitionSizeFor (blockSize, sampleRate), sampleRate);

        start();
    }
}

ImpulseResponse* ConvolutionEngine::getImpulseResponse() const
{
    const juce::ScopedLock sl (lock);
    return impulseResponses.isEmpty() ? nullptr : impulseResponses.getReference (0).impulseResponse;
}

void ConvolutionEngine::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);

    sampleRate = newSampleRate;
    blockSize = juce::jlimit (1, maximumBlockSize, newBlockSize);
    maxChunk = blockSize;
    monoScratch.ensureCapacity (maxChunk);

    if (started)
        stop();

    for (auto& e : impulseResponses)
        e.impulseResponse->prepare (partitionSizeFor (blockSize, sampleRate), sampleRate);

    start();
}

void ConvolutionEngine::reset()
{
    const juce::ScopedLock sl (lock);

    if (started)
    {
        stop();
        start();
    }
}

void ConvolutionEngine::setLateBlockWaitLimit (double fractionOfCall)
{
    const juce::ScopedLock sl (lock);
    lateBlockWaitLimit = fractionOfCall;
}

double ConvolutionEngine::getSampleRate() const
{
    const juce::ScopedLock sl (lock);
    return sampleRate;
}

int ConvolutionEngine::getBlockSize() const
{
    const juce::ScopedLock sl (lock);
    return blockSize;
}

int ConvolutionEngine::getNumWorkerLevels() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (plan.begin(), plan.end(), [] (auto& l) { return l.onWorkers; });
}

int ConvolutionEngine::getNumLevels() const
{
    const juce::ScopedLock sl (lock);
    return (int) plan.size();
}

int ConvolutionEngine::getNumQueuedJobsForTesting() const
{
    // (The levels only change under the engine lock.)
    const juce::ScopedLock sl (lock);
    int count = 0;

    for (auto& l : levels)
        if (l->onWorkers)
            count += (int) (l->written.load() - l->taken.load());

    return count;
}

void ConvolutionEngine::releaseActiveBlocks()
{
    for (auto& a : activeBlocks)
        a.block->release();

    activeBlocks.clear();
}

void ConvolutionEngine::dropQueuedJobs()
{
    // Nobody else runs jobs now: unfinished ones go, with their output-block references.
    for (auto& l : levels)
    {
        for (auto t = l->taken.load(); t != l->written.load(); ++t)
            l->slots[t % l->slots.size()]->releaseTargets();

        l->taken.store (l->written.load());
    }
}

//==============================================================================
void ConvolutionEngine::start()
{
    started = true;

    if (impulseResponses.isEmpty())
        return;

    // The plan comes from the first response.
    const auto& first = *impulseResponses.getReference (0).impulseResponse;
    partitionOrder = first.getPartitionOrder();

    startHead();
    startInputRing (first);
    planLevels (first);
    reservePools();
    seedFirstOutputBlocks();

    // The workers may look at the levels again.
    stopping.store (false);
}

void ConvolutionEngine::startInputRing (const ImpulseResponse& first)
{
    // Holds at least the whole response (and the taps' history with a call), and every partition
    // size divides it.
    const auto history = std::max (first.getPreparedLength(), ImpulseResponse::maxTapDelay + maxChunk);
    ringLength = ((history + ringGranularity - 1) / ringGranularity) * ringGranularity;

    if (inputRing.getNumSamples() != ringLength || inputRing.getNumChannels() != 2)
    {
        inputRingStorage.assign (2 * (size_t) ringLength, 0.0f);
        float* channels[] { inputRingStorage.data(), inputRingStorage.data() + ringLength };
        inputRing = juce::AudioBuffer<float> (channels, 2, ringLength);
    }

    inputRing.clear();
    ringClear = true;
    ringPosition = 0;

    releaseActiveBlocks();

    // Every engine counts from the stream's first sample. A phase of each engine's own would
    // spread engines' large jobs over different calls, but it cuts the input into other
    // segments, whose transforms round differently: instances given the same input would no
    // longer render the same bits, and a render would depend on how many engines the process
    // made before it.
    phase = 0;
    position = phase;
    ringPosition = (int) (phase % ringLength);
}

void ConvolutionEngine::stop()
{
    if (! started)
        return;

    started = false;

    // Keep the workers away from the levels and wait for those looking at them: a job a worker
    // is running ends after its current step.
    stopping.store (true);

    for (int rounds = 0; busyWorkers.load() > 0; ++rounds)
    {
        if (rounds < 64)
            std::this_thread::yield();
        else
            juce::Thread::sleep (1);
    }

    dropQueuedJobs();
    releaseActiveBlocks();
    workersOwedAWake = false;   // nothing is left to wake them for
}

} // namespace qzconv
