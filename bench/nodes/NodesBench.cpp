// Times the effect nodes' audio path at 48 kHz in 512-sample blocks and counts the heap
// allocations made inside processBlock after a warm-up (the audio path must make none).

#include "fx/meters/VolumeMeter.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/Compressor.h"
#include "fx/nodes/IIRFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>

#include "NodeTiming.h"

using lumidra::bench::measureNode;
using lumidra::bench::noiseBlock;
using lumidra::bench::NodeResult;

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("%-38s %14s %18s\n", "node (48 kHz, 512-sample blocks)", "ns / st. sample", "allocs / block");

    auto row = [] (const char* name, NodeResult r)
    {
        std::printf ("%-38s %14.2f %18.3f\n", name, r.nsPerSample, r.allocationsPerBlock);
    };

    {
        qzfx::IIRFilter filter (juce::Array<int> { qzfx::IIRFilter::LowPassButterworth });
        *filter.slopeParam = 60.0f;
        *filter.cutoffParam = 2000.0f;
        row ("IIR filter, slope 60, steady", measureNode (filter, noiseBlock (2, 0.5f, 1)));
    }

    {
        qzfx::IIRFilter filter (juce::Array<int> { qzfx::IIRFilter::LowPassButterworth });
        *filter.slopeParam = 60.0f;
        *filter.crossFadeTimeParam = 0.05f;
        // A new cutoff before every block: about five cascades run at once.
        row ("IIR filter, slope 60, crossfading", measureNode (filter, noiseBlock (2, 0.5f, 2), [&] (int b)
        {
            *filter.cutoffParam = 500.0f + 100.0f * (float) (b % 50);
        }));
        std::printf ("%-38s %14d\n", "  cascades running at the end", filter.getNumActiveCascades());
    }

    {
        qzfx::Chorus chorus;
        row ("Chorus", measureNode (chorus, noiseBlock (2, 0.5f, 3)));
    }

    {
        qzfx::Compressor compressor;
        *compressor.threshold = -20.0f;
        *compressor.knee = 24.0f;
        *compressor.attack = 1.0f;
        *compressor.pfRelease = 200.0f;
        // Sidechain peaks around -20 dB: the detector sits inside the knee.
        auto signal = noiseBlock (4, 0.5f, 4);
        auto side = noiseBlock (2, 0.1f, 5);
        signal.copyFrom (2, 0, side, 0, 0, lumidra::bench::nodeBlockSize);
        signal.copyFrom (3, 0, side, 1, 0, lumidra::bench::nodeBlockSize);
        row ("Compressor, inside its knee", measureNode (compressor, signal));
    }

    {
        qzfx::VolumeMeter meter (0);
        *meter.calcMode = 1;
        row ("Volume meter, RMS mode", measureNode (meter, noiseBlock (2, 0.5f, 6)));
    }

    return 0;
}
