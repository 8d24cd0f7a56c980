// Cost of the delay, reverser, stereo gain matrix and waveshaper per stereo sample at 48 kHz in
// 512-sample blocks, as a ratio to the chorus (the closest existing node: a modulated delay
// line) timed in the same run, and the heap allocations they make while processing.

#include "delay/nodes/Delay.h"
#include "delay/nodes/Reverser.h"
#include "delay/nodes/StereoGain.h"
#include "delay/nodes/Waveshaper.h"
#include "fx/nodes/Chorus.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "AllocationCounter.h"

namespace
{
// Timing uses 50 warm-up blocks, whose time and allocations are dropped, then 3000 measured blocks
// of 512 samples at 48 kHz.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int warmUpBlocks = 50;
constexpr int timedBlocks = 3000; // 32 s of audio per case

// nsPerSample counts one stereo frame (both channels) as one sample; allocationsPerBlock is the
// mean over the measured blocks only.
struct Figures
{
    double nsPerSample = 0.0;
    double allocationsPerBlock = 0.0;
};

/** Times processBlock only; `beforeBlock` (untimed) may send positions or change settings. */
Figures time (juce::AudioProcessor& node, const std::function<void (int)>& beforeBlock = {})
{
    // The rate and block size are set on the processor before prepareToPlay, so the node prepares
    // for 48 kHz and 512-sample blocks.
    node.setRateAndBufferSizeDetails (sampleRate, blockSize);
    node.prepareToPlay (sampleRate, blockSize);

    // The fixed seed gives every node the same noise. The input is filled once and copied into
    // block before each call, so each block starts from identical input rather than from the
    // previous output.
    juce::Random random (17);
    juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);

    juce::MidiBuffer midi;
    std::chrono::steady_clock::duration total {};
    long long allocations = 0;

    for (int b = 0; b < warmUpBlocks + timedBlocks; ++b)
    {
        if (beforeBlock)
            beforeBlock (b);

        // The copy runs outside the timed span; true lets block keep its existing storage.
        block.makeCopyOf (input, true);
        // The allocation count is read just around processBlock, so allocations made by
        // beforeBlock or by the copy are not charged to the node.
        const auto allocationsBefore = lumidra::bench::threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        node.processBlock (block, midi);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        if (b >= warmUpBlocks)
        {
            total += elapsed;
            allocations += lumidra::bench::threadAllocations() - allocationsBefore;
        }
    }

    // Example: a total of 1.536 s over 3000 × 512 = 1,536,000 samples gives 1000 ns per stereo
    // sample.
    return { (double) std::chrono::duration_cast<std::chrono::nanoseconds> (total).count() / ((double) timedBlocks * blockSize),
             (double) allocations / timedBlocks };
}

// Block b starts at b × 512 / 48000 s; for example, block 300 starts at 3.2 s. This gives the node
// a transport that advances with the blocks.
juce::AudioPlayHead::PositionInfo playingAt (double bpm, int block)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (true);
    info.setTimeInSeconds (block * blockSize / sampleRate);
    return info;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    qzfx::Chorus chorus;
    // The chorus is timed first; every later row divides its ns figure by this one.
    const auto reference = time (chorus);

    std::printf ("%-44s %14s %12s %15s\n", "node (48 kHz, 512-sample blocks)", "ns / st. sample", "x chorus", "allocs / block");
    auto row = [&] (const char* name, Figures f)
    {
        std::printf ("%-44s %14.2f %12.2f %15.3f\n", name, f.nsPerSample, f.nsPerSample / reference.nsPerSample,
                     f.allocationsPerBlock);
    };

    row ("Chorus (reference)", reference);

    {
        qzfx::Delay delay;
        *delay.getHighPass().bypassParam = true;
        *delay.getLowPass().bypassParam = true;
        // The position is sent before each block, outside the timed span, and both feedback
        // filters are bypassed.
        row ("Delay, steady 1/4 at 120 BPM, filters off", time (delay, [&] (int b) { delay.setPositionInfo (playingAt (120.0, b)); }));
    }

    {
        qzfx::Delay delay;
        // A new tempo every block: a new tap fades in at every block.
        row ("Delay, tempo ramp every block", time (delay, [&] (int b)
        {
            // The tempo climbs 0.01 BPM per block, from 100 at b = 0 to 119.99 at b = 1999, then
            // wraps to 100, so it differs from the previous block every time.
            delay.setPositionInfo (playingAt (100.0 + 0.01 * (b % 2000), b));
        }));
        // This is read after the last block, once the ramp has run.
        std::printf ("%-44s %14d\n", "  taps playing at the end", delay.getNumTaps());
    }

    {
        qzfx::Delay delay;
        *delay.pingPong = true;
        // convertTo0to1 turns 200 Hz and 6000 Hz into the normalized values that
        // setValueNotifyingHost expects.
        delay.getHighPass().cutoffParam->setValueNotifyingHost (delay.getHighPass().cutoffParam->convertTo0to1 (200.0f));
        delay.getLowPass().cutoffParam->setValueNotifyingHost (delay.getLowPass().cutoffParam->convertTo0to1 (6000.0f));
        row ("Delay, ping-pong, both feedback filters on", time (delay, [&] (int b) { delay.setPositionInfo (playingAt (120.0, b)); }));
    }

    {
        qzfx::Reverser reverser;
        reverser.time.mode->setValueNotifyingHost (1.0f); // 500 ms
        row ("Reverser, 500 ms", time (reverser));
    }

    {
        qzfx::Reverser reverser;
        reverser.time.mode->setValueNotifyingHost (1.0f);
        *reverser.time.ms = 2.0f; // a new segment every 48 samples
        row ("Reverser, 2 ms (a fade always running)", time (reverser));
    }

    {
        // The cross gains are set and input 1 is inverted.
        qzfx::StereoGain matrix;
        *matrix.gain0x1 = 0.5f;
        *matrix.gain1x0 = 0.5f;
        *matrix.invertInput1 = true;
        row ("Stereo gain matrix", time (matrix));
    }

    const char* curves[] = { "Waveshaper, Off", "Waveshaper, hard clip", "Waveshaper, cubic", "Waveshaper, arctan",
                             "Waveshaper, tanh" };

    // The loop index is the curve's plain choice value and also indexes curves, so names and types
    // line up for 0 to 4.
    for (int type = 0; type < 5; ++type)
    {
        qzfx::Waveshaper shaper;
        shaper.type->setValueNotifyingHost (shaper.type->convertTo0to1 ((float) type));
        *shaper.pregain = 3.0f;
        *shaper.shape = 0.5f;
        *shaper.wetMix = 0.8f;
        row (curves[type], time (shaper));
    }

    return 0;
}
