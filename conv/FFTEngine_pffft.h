#pragma once

#include "conv/AlignedBuffer.h"

namespace qzconv
{

/** Real transforms of size 2^order (order 5 .. 16) with a scratch area of its own. One object is
    used by one thread at a time. Silent input (every |x| < FLT_EPSILON) gives a cleared output
    without a transform. The inverse is not scaled: inverse (forward (x)) = 2^order * x. */
class FFTEngine_pffft
{
public:
    FFTEngine_pffft();

    /** Grows the scratch for transforms up to 2^order, so that later calls do not allocate. */
    void reserve (int order);

    /** Returns false when the input was silent (and the output was cleared). */
    bool forward (int order, const float* input, float* output);
    bool inverse (int order, const float* input, float* output);

private:
    bool transform (int order, const float* input, float* output, bool isForward);

    AlignedBuffer scratch;
};

} // namespace qzconv
