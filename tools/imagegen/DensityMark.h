#pragma once

#include <cstdint>

/** The hidden pixel by which a background tells which density was drawn: pixel (0, 0) of
    "background-verb" and "background-delay" (in the sheet's own pixels) is densityMark[0] in the
    normal file and densityMark[1] in the "@2x" one. The two differ by one step of blue, which no
    one sees in the header's corner. */
namespace lumidra::images
{
constexpr std::uint32_t densityMark[2] = { 0xFF0E1014u, 0xFF0E1015u };
}
