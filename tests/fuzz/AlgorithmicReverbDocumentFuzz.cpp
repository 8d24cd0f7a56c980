// libFuzzer target over algorithm documents of the algorithmic reverb.
//
// Input forms: text that starts with '<' is a document as it is; otherwise the first byte
// chooses: even, the rest is document text; odd, the rest is a compact program that builds the
// element tree directly (nodes, attributes from the names the reader knows, field elements with
// any float bit pattern, mappers), so that the fuzzer spends its time in the reverb rather than in
// XML syntax. The target loads the document as a network (with mappers over two sources), moves
// the sources, runs blocks of audio through the network, including blocks while smoothed changes
// move, and checks that the network's structure is sound (links inside the node array, children
// pointing back to their parent) and that the output stays finite (auto-mute is on). A low
// sample rate keeps the delay rings small.

#include "fx/processor/ParamMapperSourceSet.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
struct Sources
{
    Sources()
    {
        set.addParameterSource (&decay);
        set.addParameterSource (&size);
    }

    juce::AudioParameterFloat decay { juce::ParameterID { "reverbDecay", 1 }, "Decay", 0.0f, 1.0f, 0.5f };
    juce::AudioParameterFloat size { juce::ParameterID { "reverbSize", 1 }, "Size", 0.0f, 1.0f, 0.5f };
    qzfx::ParamMapperSourceSet set;
};

Sources& getSources()
{
    static juce::ScopedJuceInitialiser_GUI juceRuntime;
    static Sources sources;
    return sources;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkStructure (const qzfx::AlgorithmicReverb& reverb)
{
    const auto n = reverb.getNumNodes();
    check (n >= 1 && n <= qzfx::AlgorithmicReverb::maximumNodes);
    check (reverb.getNode (0).parent == -1);

    for (int i = 0; i < n; ++i)
    {
        const auto& node = reverb.getNode (i);

        for (auto c = node.firstChild; c >= 0; c = reverb.getNode (c).nextSibling)
        {
            check (c > i && c < n);
            check (reverb.getNode (c).parent == i);
        }
    }
}
/** Builds an element tree from the compact form: a stream of operations on a stack of open
    elements, bytes chosen from the names and values the reader understands. */
std::unique_ptr<juce::XmlElement> buildDocument (const std::uint8_t* data, std::size_t size)
{
    static const char* const attributes[] = { "type", "enable", "feedforwardPostFeedback", "filterType", "outputPostLPF",
                                              "delayChannel", "delayLengthRoundToSample", "lfoShape", "filterNodeType",
                                              "routing", "Type" };
    static const char* const values[] = { "0", "1", "2", "3", "-1", "7", "99999999999", "", " 2", "true", "Group", "Delay",
                                          "Filter", "Series", "Parallel", "Left", "Mid", "Right", "Sine", "RandomLinear",
                                          "DampingLPF", "DampingHPF", "Off", "Low Pass", "High Shelf", "Peak" };
    static const char* const fields[] = { "inputGain", "outputGain", "preFeedbackGain", "feedforwardGain", "feedbackGain",
                                          "feedbackWidth", "lpfCutoff", "delayLengthMS", "lfoPeriodMS", "lfoDepthMS",
                                          "filterNodeCutoff", "filterNodeSlope", "filterNodeQ", "filterNodeGain", "bogus" };
    static const char* const expressions[] = { "reverbDecay", "reverbSize", "1 - reverbDecay", "unknownId", "pow(reverbSize, 2)", "" };
    static const char* const texts[] = { "0", "1", "-6", "+6", "20000", "0.5", "abc", "1e30", "-1e30" };

    auto document = std::make_unique<juce::XmlElement> ("Algorithm");
    std::vector<juce::XmlElement*> open { document.get() };
    juce::XmlElement* lastField = nullptr;
    std::size_t i = 0;
    const auto next = [&] { return i < size ? data[i++] : (std::uint8_t) 0; };

    while (i < size)
    {
        const auto op = next();

        switch (op % 5)
        {
            case 0:
            {
                auto* node = open.back()->createNewChildElement ((op & 8) != 0 ? "node" : "Node");
                for (int a = next() % 4; --a >= 0;)
                    node->setAttribute (attributes[next() % std::size (attributes)], values[next() % std::size (values)]);
                if (open.size() < 200)
                    open.push_back (node);
                lastField = nullptr;
                break;
            }

            case 1:
            {
                lastField = open.back()->createNewChildElement ("Field");
                lastField->setAttribute ("name", fields[next() % std::size (fields)]);
                if ((op & 8) == 0)
                {
                    std::uint32_t bits = 0;
                    for (int b = 0; b < 4; ++b)
                        bits = (bits << 8) | next();
                    float value;
                    std::memcpy (&value, &bits, sizeof (value));
                    lastField->setAttribute ("value", juce::String (value, 9));
                }
                else
                {
                    lastField->setAttribute ("value", texts[next() % std::size (texts)]);
                }
                break;
            }

            case 2:
                if (open.size() > 1)
                    open.pop_back();
                lastField = nullptr;
                break;

            case 3:
                if (lastField != nullptr)
                {
                    auto* mapper = lastField->createNewChildElement ((op & 8) != 0 ? "configurableparammapper" : "ConfigurableParamMapper");
                    mapper->setAttribute ("sourceId", expressions[next() % std::size (expressions)]);
                    mapper->setAttribute ("min", texts[next() % std::size (texts)]);
                    mapper->setAttribute ("max", texts[next() % std::size (texts)]);
                    mapper->setAttribute ("skew", (double) (next() % 5));
                }
                break;

            default:
                open.back()->createNewChildElement ("Other")->setAttribute ("name", fields[next() % std::size (fields)]);
                break;
        }
    }

    return document;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;

    if (size == 0)
        return 0;

    std::unique_ptr<juce::XmlElement> xml;

    if (data[0] != '<' && (data[0] & 1) != 0)
    {
        xml = buildDocument (data + 1, size - 1);
    }
    else
    {
        // Text form. JUCE's own XML parser over-reads invalid UTF-8 and can spin on malformed
        // processing instructions, comments and declarations; neither is what this target is
        // about, since algorithm documents reach the reverb already parsed.
        const auto offset = data[0] == '<' ? 0 : 1;
        const auto* chars = reinterpret_cast<const char*> (data + offset);
        const auto length = (int) size - offset;

        if (! juce::CharPointer_UTF8::isValidString (chars, length))
            return 0;

        auto text = juce::String::fromUTF8 (chars, length);

        // Well-formed declarations and comments (the plug-in's documents have both) are taken
        // out; anything else of that kind is left to JUCE's own fuzzing.
        if (text.startsWith ("<?xml") && text.contains ("?>"))
            text = text.fromFirstOccurrenceOf ("?>", false, false);

        for (auto start = text.indexOf ("<!--"); start >= 0; start = text.indexOf ("<!--"))
        {
            const auto end = text.indexOf (start + 4, "-->");
            if (end < 0)
                return 0;
            text = text.substring (0, start) + text.substring (end + 3);
        }

        if (text.contains ("<?") || text.contains ("<!"))
            return 0;

        xml = juce::parseXML (text);
    }

    if (xml == nullptr)
        return 0;

    auto& sources = getSources();
    qzfx::AlgorithmicReverb reverb;
    reverb.setRandomSeed (1);
    reverb.setParentProcessor (nullptr, false, &sources.set);
    reverb.setRateAndBufferSizeDetails (4000.0, 64);
    reverb.prepareToPlay (4000.0, 64);
    *reverb.autoMuteParam = true;
    *reverb.smoothingTimeParam = 5.0f;

    reverb.loadNetwork (*xml);
    checkStructure (reverb);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    juce::Random random (42);

    for (int b = 0; b < 8; ++b)
    {
        // Move the sources: every mapper reading them writes its field (smoothed or at once).
        if (b == 2 || b == 5)
        {
            sources.decay.setValueNotifyingHost (random.nextFloat());
            sources.size.setValueNotifyingHost (random.nextFloat());
        }

        for (int s = 0; s < 64; ++s)
        {
            block.setSample (0, s, random.nextFloat() - 0.5f);
            block.setSample (1, s, random.nextFloat() - 0.5f);
        }

        reverb.processBlock (block, midi);

        // With auto-mute on, output that is not finite never leaves the reverb.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 64; ++s)
                check (std::isfinite (block.getSample (c, s)));
    }

    reverb.reset();
    checkStructure (reverb);
    check (reverb.getNumPendingChanges() == 0);
    return 0;
}
