// Crafted component states through a real VST3 host path: JUCE's VST3 hosting hands the
// component's bytes to the bundle as a stream; the bundle's layer checks them before the
// wrapper decodes them.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace lumidra::host;

namespace
{
class Vst3StateGuard : public ::testing::TestWithParam<PluginUnderTest> {};

std::vector<PluginUnderTest> vst3Bundles()
{
    std::vector<PluginUnderTest> result;

    for (const auto& p : pluginsUnderTest())
        if (p.format == "VST3")
            result.push_back (p);

    return result;
}

const juce::String trailerMagic = "JUCEPrivateData";
constexpr size_t trailerSize = 15 + 8;

/** JUCE's host keeps the component's state as base 64 in an XML document. */
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

juce::MemoryBlock hostStateWith (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock result;

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return result;

    auto* child = xml->getChildByName ("IComponent");
    child->deleteAllTextElements();
    child->addTextElement (component.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

bool endsWithTrailer (const juce::MemoryBlock& state)
{
    return state.getSize() > trailerSize
           && std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - 15, trailerMagic.toRawUTF8(), 15) == 0;
}

juce::MemoryBlock withDeclaredSize (juce::MemoryBlock state, uint64_t size)
{
    auto* at = static_cast<uint8_t*> (state.getData()) + state.getSize() - trailerSize;

    for (int i = 0; i < 8; ++i)
        at[i] = (uint8_t) (size >> (8 * i));

    return state;
}

uint64_t declaredSizeOf (const juce::MemoryBlock& state)
{
    const auto* at = static_cast<const uint8_t*> (state.getData()) + state.getSize() - trailerSize;
    uint64_t size = 0;

    for (int i = 0; i < 8; ++i)
        size |= (uint64_t) at[i] << (8 * i);

    return size;
}

/** The state with its private section replaced (the size before the trailer follows). */
juce::MemoryBlock withPrivateSection (const juce::MemoryBlock& state, const std::vector<uint8_t>& section)
{
    const auto processorPart = state.getSize() - trailerSize - (size_t) declaredSizeOf (state);
    juce::MemoryBlock result (state.getData(), processorPart);
    result.append (section.data(), section.size());
    uint8_t size[8];

    for (int i = 0; i < 8; ++i)
        size[i] = (uint8_t) ((uint64_t) section.size() >> (8 * i));

    result.append (size, 8);
    result.append (trailerMagic.toRawUTF8(), 15);
    return result;
}

std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;

    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());

    return values;
}

void expectValues (juce::AudioPluginInstance& instance, const std::vector<float>& expected, const char* what)
{
    const auto& parameters = instance.getParameters();
    ASSERT_EQ ((size_t) parameters.size(), expected.size());

    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1.0e-4f) << what << ": " << parameters[i]->getName (100);
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    process (instance, whiteNoise (512, 1, 0.5f), { 512 });
    pumpMessages (200);
}
} // namespace

TEST_P (Vst3StateGuard, CraftedComponentStatesLeaveTheValuesAndAValidOneRestores)
{
    auto source = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (source, nullptr);

    for (auto* p : source->getParameters())
        if (p->isAutomatable() && ! p->isDiscrete())
            p->setValueNotifyingHost (0.3f + 0.4f * p->getValue());

    process (*source, whiteNoise (512, 1, 0.5f), { 512 });
    pumpMessages (200);

    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto valid = componentStateOf (hostState);
    ASSERT_TRUE (endsWithTrailer (valid)) << "the wrapper's trailer is what the crafted states aim at";

    const auto n = (uint64_t) valid.getSize();
    juce::MemoryBlock trailerAlone (8, true);
    trailerAlone.append (trailerMagic.toRawUTF8(), 15);

    struct Case { const char* name; juce::MemoryBlock component; };
    const Case crafted[] = {
        { "trailer size huge", withDeclaredSize (valid, (uint64_t) 1 << 62) },
        { "trailer size -1", withDeclaredSize (valid, ~(uint64_t) 0) },
        { "trailer size larger than the data", withDeclaredSize (valid, n) },
        { "trailer size one byte too large", withDeclaredSize (valid, n - 30) },
        { "trailer size wrapping to a small length", withDeclaredSize (valid, ~(uint64_t) 0 - 30) },
        { "zero-size trailer alone", trailerAlone },
        { "private section asking for 2^31 children", withPrivateSection (valid, { 'J', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
    };

    // Each on an instance of its own: a state the wrapper misread would change the values.
    for (const auto& c : crafted)
    {
        auto target = createInstance (GetParam(), 48000.0, 512);
        ASSERT_NE (target, nullptr);
        const auto before = valuesOf (*target);
        ASSERT_NE (before, valuesOf (*source));

        restore (*target, hostStateWith (hostState, c.component));
        expectValues (*target, before, c.name);
    }

    auto target = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (target, nullptr);
    restore (*target, hostState);
    expectValues (*target, valuesOf (*source), "valid state");

    // Saved again, the restored instance's component state is the same bytes.
    juce::MemoryBlock again;
    target->getStateInformation (again);
    EXPECT_EQ (componentStateOf (again), valid);
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3StateGuard, ::testing::ValuesIn (vst3Bundles()), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3StateGuard);
