#pragma once

#include <cstddef>

namespace lumidra
{

/** The largest state a VST3 host may hand over, as JUCE's VST3 wrapper bounds a stream it knows
    the size of (hosts have been seen to report junk sizes). */
constexpr size_t maximumVst3StateSize = 100 * 1024 * 1024;

/** Whether JUCE 7's VST3 wrapper decodes this component state safely before our processor sees
    it. The wrapper takes the 64-bit size before the "JUCEPrivateData" trailer on trust: a size
    larger than the state makes it read outside the buffer and hand the processor a wrapped
    length. It then reads the private section as a ValueTree, whose reader allocates the counts
    and sizes written in it (a child count of 2^31 asks for 16 GB) and recurses as deep as the
    nesting goes.

    Accepts a state without the trailer (handed to the processor whole, which checks its own
    format), or one whose trailer fits and whose private section is a ValueTree in the stream form
    JUCE writes, with every count and size within the bytes that follow and nesting no deeper
    than a few levels. States larger than maximumVst3StateSize are refused.

    Pure: may run on any thread. */
bool isSoundVst3State (const void* data, size_t size) noexcept;

} // namespace lumidra
