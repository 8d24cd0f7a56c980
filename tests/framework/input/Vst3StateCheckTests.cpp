#include "framework/input/Vst3StateCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace lumidra;

namespace
{
using Bytes = std::vector<uint8_t>;

const std::string magic = "JUCEPrivateData";

void append (Bytes& b, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*> (data);
    b.insert (b.end(), p, p + size);
}

void appendLittleEndian (Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back ((uint8_t) (v >> (8 * i)));
}

/** A component state as JUCE's VST3 wrapper writes it: the processor's bytes, 8 zero bytes, the
    private section, its size and the magic. */
Bytes stateWith (const std::string& processorState, const Bytes& section, uint64_t declaredSize)
{
    Bytes b;
    append (b, processorState.data(), processorState.size());
    appendLittleEndian (b, 0);
    append (b, section.data(), section.size());
    appendLittleEndian (b, declaredSize);
    append (b, magic.data(), magic.size());
    return b;
}

Bytes stateWith (const std::string& processorState, const Bytes& section)
{
    return stateWith (processorState, section, section.size());
}

/** The private section JUCE writes (its bypass flag). */
Bytes jucesSection()
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", false, nullptr);
    juce::MemoryOutputStream out;
    privateData.writeToStream (out);
    Bytes b;
    append (b, out.getData(), out.getDataSize());
    return b;
}

/** A section written by hand: type name, then the rest as given (counts and sizes as JUCE's
    compressed ints: a byte giving the number of bytes that follow, 0x80 for negative). */
Bytes section (std::initializer_list<uint8_t> afterType, const std::string& type = "JUCEPrivateData")
{
    Bytes b (type.begin(), type.end());
    b.push_back (0);
    b.insert (b.end(), afterType);
    return b;
}

bool sound (const Bytes& b)
{
    return isSoundVst3State (b.data(), b.size());
}

const std::string processorState = "<?xml version=\"1.0\"?><Tarmel pluginName=\"Lumidra Verb\"/>";
} // namespace

TEST (Vst3StateCheck, AcceptsWhatJuceWritesAndStatesWithoutItsTrailer)
{
    EXPECT_TRUE (sound (stateWith (processorState, jucesSection())));
    EXPECT_TRUE (sound (stateWith (processorState, {})));
    EXPECT_TRUE (sound (stateWith ("", jucesSection()))) << "the section fills all but the zeros";
    EXPECT_TRUE (sound (Bytes (processorState.begin(), processorState.end()))) << "no trailer: the processor reads it all";
    EXPECT_TRUE (sound (Bytes (magic.begin(), magic.end()))) << "too short to hold a size";

    // A bypass flag set, and a section with more than JUCE writes today (children, other types).
    juce::ValueTree richer ("JUCEPrivateData");
    richer.setProperty ("Bypass", true, nullptr);
    richer.setProperty ("Name", "x", nullptr);
    richer.setProperty ("Count", (juce::int64) 1 << 40, nullptr);
    richer.setProperty ("Gain", 0.5, nullptr);
    richer.setProperty ("List", juce::Array<juce::var> { 1, "two" }, nullptr);
    richer.setProperty ("Blob", juce::MemoryBlock ("abc", 3), nullptr);
    richer.appendChild (juce::ValueTree ("Child").setProperty ("a", 1, nullptr), nullptr);
    juce::MemoryOutputStream out;
    richer.writeToStream (out);
    EXPECT_TRUE (sound (stateWith (processorState, Bytes ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize()))));
}

TEST (Vst3StateCheck, RefusesATrailerSizeThatDoesNotFitTheData)
{
    const auto valid = stateWith (processorState, jucesSection());
    const auto n = (uint64_t) valid.size();
    const auto fits = n - 31;   // the zeros, size and magic around the section

    struct Case { const char* name; uint64_t declared; bool sound; };
    const Case cases[] = {
        { "fits exactly", fits, true },
        { "one byte too many", fits + 1, false },
        { "the whole state", n, false },
        { "huge", (uint64_t) 1 << 62, false },
        { "minus one", ~(uint64_t) 0, false },
        { "wraps to a small length", ~(uint64_t) 0 - 30, false },
    };

    for (const auto& c : cases)
    {
        auto crafted = valid;

        for (int i = 0; i < 8; ++i)
            crafted[valid.size() - magic.size() - 8 + (size_t) i] = (uint8_t) (c.declared >> (8 * i));

        EXPECT_EQ (sound (crafted), c.sound) << c.name;
    }

    // The trailer alone with a zero size: the wrapper would hand the processor a length of -8.
    Bytes zeroAlone;
    appendLittleEndian (zeroAlone, 0);
    append (zeroAlone, magic.data(), magic.size());
    EXPECT_FALSE (sound (zeroAlone));

    // Zero with room for the zeros before the section: nothing for the processor, nothing to read.
    EXPECT_TRUE (sound (stateWith ("", {})));
}

TEST (Vst3StateCheck, RefusesPrivateSectionsWhoseCountsOrSizesExceedTheirBytes)
{
    struct Case { const char* name; Bytes section; };
    const Case cases[] = {
        { "2^31-1 children", section ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "2^31-1 properties", section ({ 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "a binary value of 2 GB", section ({ 1, 1, 'B', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0 }) },
        { "an array of 2^31-1 values", section ({ 1, 1, 'A', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 }) },
        { "a count of five bytes", section ({ 5, 1, 0, 0, 0, 0, 0 }) },
        { "a negative count", section ({ 0, 0x81, 1 }) },
        { "a count past the end", section ({ 0, 4, 1 }) },
        { "a property name without its end", section ({ 1, 1, 'B', 'y' }) },
        { "an empty property name", section ({ 1, 1, 0, 0 }) },
        { "an int past the end", section ({ 1, 1, 'I', 0, 1, 1, 1, 0 }) },
        { "an empty type", section ({ 0, 0 }, "") },
        { "one child too few bytes", section ({ 0, 1, 1 }) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (sound (stateWith (processorState, c.section))) << c.name;

    // Nesting past a few levels: children in children, arrays in arrays (each value's size, its
    // marker, a count of one).
    Bytes deepTrees, deepArrays = section ({ 1, 1, 'L', 0 });

    for (int i = 0; i < 12; ++i)
        deepTrees.insert (deepTrees.end(), { 'T', 0, 0, 1, 1 });

    deepTrees.insert (deepTrees.end(), { 'T', 0, 0, 0 });

    for (int i = 0; i < 12; ++i)
        deepArrays.insert (deepArrays.end(), { 1, 2, 7, 1, 1 });

    deepArrays.insert (deepArrays.end(), { 0, 0 });
    EXPECT_FALSE (sound (stateWith (processorState, deepTrees)));
    EXPECT_FALSE (sound (stateWith (processorState, deepArrays)));
}

TEST (Vst3StateCheck, RefusesStatesLargerThanTheWrapperTakes)
{
    Bytes large (maximumVst3StateSize + 1, 'a');
    EXPECT_FALSE (sound (large));
    large.resize (maximumVst3StateSize);
    EXPECT_TRUE (sound (large));
}
