#pragma once

#include "fx/core/DspMemory.h"

namespace qzfx
{

/** A JUCE parameter type whose objects live in DspMemory.

    Nodes read their parameters' values in every block; made with plain new, a plug-in's hundred
    or so parameters lie scattered over some fifty heap pages, each a translation to find again
    once the host has slept between blocks. Whoever owns the parameter deletes it as usual (JUCE
    through a base pointer: the destructor is virtual, so DspAllocated's delete is the one used).

    Thread use: that of the parameter type. */
template <typename Parameter>
class DspParameter final : public Parameter,
                           public DspAllocated
{
public:
    using Parameter::Parameter;
};

} // namespace qzfx
