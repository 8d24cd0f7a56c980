// DspMemory alone in a library of its own, loaded and unloaded by the DSP memory tests as a host
// loads and unloads a plug-in's code.

#include "fx/core/DspMemory.h"

#include <cstring>

/** Takes and gives back three megabytes, as an instance made and freed does; returns the chunks
    still mapped (the one kept for what follows). */
extern "C" __attribute__ ((visibility ("default"))) int lumidraDspMemoryModuleExercise()
{
    void* pieces[3];

    for (auto& p : pieces)
    {
        p = qzfx::DspMemory::allocate ((std::size_t) 1 << 20);
        std::memset (p, 1, (std::size_t) 1 << 20);
    }

    for (auto* p : pieces)
        qzfx::DspMemory::release (p);

    return (int) qzfx::DspMemory::getStatistics().chunks;
}
