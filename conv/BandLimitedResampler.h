#pragma once

#include <vector>

namespace qzconv
{

/** Resamples a signal to another rate through a windowed-sinc low-pass at the lower rate's band
    edge: what the source holds below that edge comes through at its level (within 0.01 dB up to
    90 % of the edge), nothing above it folds back, and no images of the source appear above it.
    The same sound in seconds and hertz at every rate, which the interpolators that read between
    neighbouring samples only approach at low frequencies.

    A stateless object over a kernel table made once; any thread, allocates (off the audio path). */
class BandLimitedResampler
{
public:
    BandLimitedResampler();

    /** Writes outputLength samples at outputRate from inputLength samples at inputRate (zeros
        outside the input). */
    void process (const float* input, int inputLength, double inputRate,
                  float* output, int outputLength, double outputRate) const;

    /** Zero crossings of the kernel on either side of its centre, at the lower rate. */
    static constexpr int zeroCrossings = 24;

private:
    static constexpr int phasesPerCrossing = 512;
    std::vector<float> table;   // the windowed sinc from 0 to zeroCrossings, phasesPerCrossing steps each

    float kernel (double crossings) const noexcept;
};

} // namespace qzconv
