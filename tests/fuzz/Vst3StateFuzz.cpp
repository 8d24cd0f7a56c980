// libFuzzer target: arbitrary bytes as a VST3 component state. Whatever the check admits is
// decoded the way JUCE 7's VST3 wrapper decodes it (the private section behind the trailer as a
// ValueTree, then the length left for the processor): the sanitizers and the fuzzer's allocation
// limit catch a state the check admits but the wrapper would misread.

#include "framework/input/Vst3StateCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (! lumidra::isSoundVst3State (data, size))
        return 0;

    constexpr std::size_t magicSize = 15;
    std::uint64_t length = size;

    if (size >= magicSize + 8 && std::memcmp (data + size - magicSize, "JUCEPrivateData", magicSize) == 0)
    {
        std::uint64_t privateSize = 0;

        for (std::size_t i = 0; i < 8; ++i)
            privateSize |= (std::uint64_t) data[size - magicSize - 8 + i] << (8 * i);

        length -= privateSize + magicSize + 8;

        if (privateSize > 0)
            juce::ValueTree::readFromData (data + length, (std::size_t) privateSize);

        length -= 8;
    }

    // The processor is handed the first `length` bytes.
    if (length > size)
        __builtin_trap();

    return 0;
}
