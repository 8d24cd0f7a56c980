#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzfx
{

/** Approximate equality used wherever the system compares parameter values and targets.
    Two values are equal when |a - b| <= epsilon * max(|a|, |b|), or |a - b| <= absoluteTolerance;
    when either is not finite they are compared exactly (so NaN equals nothing, +inf only +inf).
    JUCE 7.0.5's own approximatelyEqual uses a signed max and a strict comparison, so it is not
    used here. */
template <typename T>
constexpr bool approximatelyEqual (T a, T b,
                                   T absoluteTolerance = std::numeric_limits<T>::min(),
                                   T relativeTolerance = std::numeric_limits<T>::epsilon()) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= absoluteTolerance
        || diff <= relativeTolerance * std::max (std::abs (a), std::abs (b));
}

} // namespace qzfx
