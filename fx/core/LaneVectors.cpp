#include "fx/core/LaneVectors.h"

namespace qzfx::lanes
{

bool wideVectorsAvailable() noexcept
{
   #if QZFX_HAS_WIDE_TARGET
    // Checks the operating system's support for the wide registers as well as the processor's.
    static const bool available = [] { __builtin_cpu_init(); return __builtin_cpu_supports ("avx2") != 0; }();
    return available;
   #else
    return false;
   #endif
}

} // namespace qzfx::lanes
