// libFuzzer target over what the mapping code reads from documents: processor state elements,
// background-preset documents, mapper descriptions and expression texts.
//
// The first input byte chooses what the rest is:
//   0  a processor state element, loaded into the graph (with nested processors)
//   1  a background-preset document, registered and applied
//   2  a mapper description element, read by a mapper on a gain parameter
//   3  an expression text, installed as a mapper's expression
// After each input the sources are moved, and every parameter of the graph must hold a finite
// normalised value. For expressions, the allocation-free program must agree with JUCE's evaluator.

#include "support/MappingTestNodes.h"

#include "framework/input/XmlParsing.h"
#include "fx/processor/CompiledExpression.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace lumidra::test;

namespace
{

MappingTestProcessor& getProcessor()
{
    // Never destroyed: at exit JUCE's own statics may already be gone, and shutting the runtime
    // down then frees its list of objects deleted at shutdown twice.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new MappingTestProcessor (false);
    juce::ignoreUnused (juceRuntime);
    return *processor;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkParameters (qzfx::Processor& processor)
{
    for (auto* p : processor.getParameters())
    {
        const auto v = p->getValue();
        check (std::isfinite (v) && v >= 0.0f && v <= 1.0f);
    }

    for (auto* child : processor.getChildProcessors())
        checkParameters (*child);
}

void moveSources (MappingTestProcessor& processor)
{
    for (float v : { 0.0f, 0.37f, 1.0f })
        for (int index : { MappingTestProcessor::decay, MappingTestProcessor::depth, MappingTestProcessor::duck })
            processor.set (index, v);
}

/** Puts the graph back: no mappers, default values. */
void resetGraph (MappingTestProcessor& processor)
{
    static const auto clear = juce::XmlDocument::parse (
        R"(<Processor><Parameter id="level" value="5"/><Parameter id="gain" value="0"/>)"
        R"(<Parameter id="enabled" value="Off"/><Parameter id="shape" value="Soft"/></Processor>)");

    struct Everything : qzfx::Processor::PresetLoadContext
    {
        bool shouldLoadParameter (juce::AudioProcessorParameter*) override                  { return true; }
        std::unique_ptr<juce::InputStream> createInputStream (const juce::String&) override { return {}; }
    } context;

    for (auto* node : { processor.modeGain, processor.globalGain, processor.loose, processor.nestedModeGain, processor.nestedGlobal })
        node->loadStateFromXml (*clear, context);
}

void compareEvaluators (const juce::String& text)
{
    juce::String error;
    const juce::Expression expression (text, error);

    if (error.isNotEmpty())
        return;

    struct Scope : ExpressionScope
    {
        juce::Expression getSymbolValue (const juce::String& symbol) const override
        {
            if (symbol == "reverbDecayTime") return juce::Expression (0.25);
            if (symbol == "reverbDepth")     return juce::Expression (0.5);
            return ExpressionScope::getSymbolValue (symbol);
        }
    } scope;

    const double values[] = { 0.25, 0.5 };
    qzfx::CompiledExpression compiled;

    if (! compiled.compile (expression, [] (const juce::String& s) { return s == "reverbDecayTime" ? 0 : s == "reverbDepth" ? 1 : -1; }))
        return;

    const auto expected = expression.evaluate (scope, error);

    if (error.isNotEmpty())
        return;

    const auto actual = compiled.evaluate (values, 2);
    check (std::isnan (expected) ? std::isnan (actual) : actual == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16384)
        return 0;

    // Documents reach the mapping code through lumidra::parseXmlBytes, which refuses text that
    // is not UTF-8 (JUCE's string code reads past the end of such text) and processing
    // instructions inside the root (JUCE's parser loops on some).
    const auto* chars = reinterpret_cast<const char*> (data + 1);

    if (! juce::CharPointer_UTF8::isValidString (chars, (int) size - 1))
        return 0;

    auto& processor = getProcessor();
    const auto kind = data[0] % 4;
    const auto text = juce::String::fromUTF8 (chars, (int) size - 1);

    switch (kind)
    {
        case 0:
            if (auto element = lumidra::parseXmlSafely (text))
            {
                FilterContext context;
                processor.graph.loadStateFromXml (*element, context);
            }
            break;

        case 1:
            if (auto document = lumidra::parseXmlSafely (text))
            {
                processor.addBackgroundPreset ("fuzz", std::move (document));
                processor.applyBackgroundPreset ("FUZZ");
                processor.forgetBackgroundPreset ("fuzz");
            }
            break;

        case 2:
            if (auto element = lumidra::parseXmlSafely (text))
            {
                qzfx::ConfigurableParamMapper mapper (&processor, &processor,
                                                      std::make_unique<qzfx::RangedAudioParamMapperTarget> (processor.loose->gainParameter));
                mapper.readFromXml (*element, true);
                moveSources (processor);
            }
            break;

        default:
        {
            qzfx::ConfigurableParamMapper mapper (&processor, &processor,
                                                  std::make_unique<qzfx::RangedAudioParamMapperTarget> (processor.loose->levelParameter));
            juce::String error;
            mapper.setSource (text, error);
            moveSources (processor);

            // Only texts the mapper accepted reach JUCE's parser (it recurses without a bound).
            if (error.isEmpty())
                compareEvaluators (text);
            break;
        }
    }

    moveSources (processor);
    checkParameters (processor.graph);
    resetGraph (processor);
    return 0;
}
