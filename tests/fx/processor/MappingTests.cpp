/*
 * Tests the mapper that drives a target parameter from an expression over source parameters, and
 * the compiled evaluator behind that expression. The fixture registers embedded resources, builds
 * a MappingTestProcessor, and points each mapper at the level parameter (0..10) of its modeGain
 * node. A test changes a source through processor->set and reads the target back with level() once
 * the mapper has reacted. The cases cover the static curve, XML descriptions, failed parses that
 * keep the earlier expression, boolean and choice targets, the processing lock, allocation-free
 * updates, listener delivery, and mappers being replaced during automation. A seeded random
 * expression generator then checks the compiled evaluator against juce::Expression.
 */
#include "support/MappingTestNodes.h"

#include "framework/embedded/EmbeddedResources.h"
#include "fx/processor/CompiledExpression.h"
#include "support/TestSupport.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace lumidra::test;
using qzfx::ConfigurableParamMapper;

namespace
{

// getValue is the parameter's normalised 0..1 value, not its real-world value, so checks through
// this helper compare against normalised numbers.
float normalised (const juce::AudioProcessorParameter& p)    { return p.getValue(); }

class ParamMapperMapping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resources are registered before the processor is constructed.
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
        processor = std::make_unique<MappingTestProcessor> (false);
    }

    /** A mapper on the "level" parameter (0..10) of the graph's modeGain node. */
    std::unique_ptr<ConfigurableParamMapper> makeLevelMapper()
    {
        // The processor is passed twice, as the mapper's parent and as its source set. Giving a
        // null parent instead, as a later test does, leaves the mapper without the processing
        // lock.
        return std::make_unique<ConfigurableParamMapper> (processor.get(), processor.get(),
                                                          std::make_unique<qzfx::RangedAudioParamMapperTarget> (node().levelParameter));
    }

    MappingNode& node()       { return *processor->modeGain; }
    // Reads the real-world level (0..10), unlike normalised(), which reads 0..1.
    float level()             { return node().levelParameter->get(); }

    std::unique_ptr<MappingTestProcessor> processor;
};

// Counts both kinds of mapper notification and records whether every one of them arrived on the
// message thread.
struct RecordingMapperListener : ConfigurableParamMapper::Listener
{
    void mapperChanged (ConfigurableParamMapper&) override
    {
        ++changed;
        // The flag is ANDed, so a single call from another thread clears it for good.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    void mapperUpdated (ConfigurableParamMapper&) override
    {
        ++updated;
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    int changed = 0, updated = 0;
    bool onMessageThread = true;
};

} // namespace

//==============================================================================
TEST (MapperCurve, TableOfCases)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // x is the source value, lo and hi are the target bounds, and boolean asks for an on/off
    // result; each row's label is printed on failure.
    struct Case { double x; float lo, hi; double skew; bool symmetric, boolean; float expected; const char* what; };
    // The expected values fit lo + (hi - lo) * x^skew. For skew 2 at 0.5: 0.2 + 0.6 * 0.25 = 0.35.
    // With symmetric skew, 0.25 lies half-way into the lower half, which gives 0.5 - 0.5 * 0.5^2 =
    // 0.375 and so 0.2 + 0.6 * 0.375 = 0.425. Skew 0 gives max even at x = 0, and negative skew
    // still lands inside lo..hi.
    const Case cases[] = {
        { 0.5,  0.2f, 0.8f, 1.0, false, false, 0.5f,   "linear" },
        { 0.5,  0.2f, 0.8f, 2.0, false, false, 0.35f,  "skew 2" },
        { 0.5,  0.2f, 0.8f, 2.0, true,  false, 0.5f,   "symmetric, middle" },
        { 0.25, 0.2f, 0.8f, 2.0, true,  false, 0.425f, "symmetric, lower half" },
        { 0.75, 0.2f, 0.8f, 2.0, true,  false, 0.575f, "symmetric, upper half" },
        { 1.7,  0.2f, 0.8f, 1.0, false, false, 0.8f,   "above 1 writes max" },
        { -3.0, 0.2f, 0.8f, 1.0, false, false, 0.2f,   "below 0 writes min" },
        { nan,  0.2f, 0.8f, 1.0, false, false, 0.2f,   "NaN writes min" },
        { 0.0,  0.2f, 0.8f, 0.0, false, false, 0.8f,   "skew 0 writes max, even at 0" },
        { 0.3,  0.2f, 0.8f, 0.0, false, false, 0.8f,   "skew 0 writes max" },
        { 1.0,  0.9f, 0.1f, 1.0, false, false, 0.1f,   "min above max inverts" },
        { 0.5,  0.0f, 1.0f, 1.0, false, true,  1.0f,   "boolean: 0.5 counts as on" },
        { 0.49, 0.0f, 1.0f, 1.0, false, true,  0.0f,   "boolean: below 0.5 is off" },
        { 0.1,  0.0f, 1.0f, -1.0, false, false, 1.0f,  "negative skew stays in range" },
        { 0.0,  0.0f, 1.0f, -1.0, false, false, 1.0f,  "negative skew at 0 stays in range" },
    };

    // The 1e-6 tolerance allows for float rounding in the curve.
    for (const auto& c : cases)
        EXPECT_NEAR (ConfigurableParamMapper::mapValue (c.x, c.lo, c.hi, c.skew, c.symmetric, c.boolean), c.expected, 1e-6f) << c.what;
}

//==============================================================================
TEST_F (ParamMapperMapping, DescriptionDrivesTheTargetFromItsSource)
{
    auto mapper = makeLevelMapper();
    // min and max are display texts of the target: 2 and 8 on the 0..10 level.
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDecayTime" min="2" max="8" skew="1"/>)~"), true);
    // readFromXml writes the target immediately: 2 + (8 - 2) * 0.5 = 5.
    EXPECT_FLOAT_EQ (level(), 5.0f) << "written at once from the source's 0.5";

    for (float v : { 0.0f, 0.25f, 1.0f })
    {
        // Each source change rewrites the target before set returns. For example, 0.25 gives 2 +
        // 0.25 * 6 = 3.5.
        processor->set (MappingTestProcessor::decay, v);
        EXPECT_NEAR (level(), 2.0f + v * 6.0f, 1e-4f) << v;
    }

    // A curve and an expression over two sources.
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDecayTime * reverbDepth" min="0" max="10" skew="2"/>)~"), true);
    processor->set (MappingTestProcessor::decay, 0.5f);
    processor->set (MappingTestProcessor::depth, 0.8f);
    // The expression yields 0.5 * 0.8 = 0.4, skew 2 squares it to 0.16, and the 0..10 range scales
    // that to 1.6. Both parameter ids are counted as sources.
    EXPECT_NEAR (level(), 10.0f * 0.4f * 0.4f, 1e-4f);
    EXPECT_EQ (mapper->getNumSources(), 2);
}

TEST_F (ParamMapperMapping, SkewAndSymmetryDefaults)
{
    auto mapper = makeLevelMapper();
    // All cases below map the same 0.25. Linear gives 2.5, skew 2 gives 0.0625 * 10 = 0.625, and
    // symmetric skew 2 gives (0.5 - 0.5 * 0.25) * 10 = 3.75.
    processor->set (MappingTestProcessor::decay, 0.25f);

    struct Case { const char* attributes; float expected; };
    const Case cases[] = {
        { R"~(min="0" max="10")~", 2.5f },                                   // no skew: linear
        { R"~(min="0" max="10" skew="2")~", 0.625f },
        { R"~(min="0" max="10" skew="2" symmetricSkew="true")~", 0.625f },   // "true" reads as 0
        { R"~(min="0" max="10" skew="2" symmetricSkew="1")~", 3.75f },
        { R"~(min="0" max="10" skew="0")~", 10.0f },
    };

    for (const auto& c : cases)
    {
        // Each description replaces the previous one on the same mapper, so the cases do not build
        // on each other.
        mapper->readFromXml (*xml (juce::String ("<ConfigurableParamMapper sourceId=\"reverbDecayTime\" ") + c.attributes + "/>"), true);
        EXPECT_NEAR (level(), c.expected, 1e-4f) << c.attributes;
    }
}

TEST_F (ParamMapperMapping, FailingDescriptionsKeepThePreviousExpression)
{
    auto mapper = makeLevelMapper();
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDecayTime" min="0" max="10"/>)~"), true);

    // The texts cover a trailing operator, an unknown id, a case-mismatched id, an unknown
    // function, a wrong argument count, a member access, unbalanced parentheses and an overflowing
    // literal.
    for (auto* text : { "reverbDecayTime +", "nope", "reverbdecaytime", "frobnicate(reverbDepth)",
                        "lt(reverbDepth)", "reverbDepth.x", "(((reverbDepth)", "reverbDepth * 1e77777777777",
                        "reverbDepth * \xc3\xa9", "pi(rever(revgrbD\xc1\x81mm~l|ver" })
    {
        juce::String error;
        // setSource reports failure only through the out-string, so the test checks that it is
        // non-empty.
        mapper->setSource (text, error);
        EXPECT_TRUE (error.isNotEmpty()) << text;

        auto description = xml ("<ConfigurableParamMapper min=\"0\" max=\"10\"/>");
        description->setAttribute ("sourceId", text);
        mapper->readFromXml (*description, true);
        // depth moves first, so an expression that had taken over reverbDepth would shift the
        // target. Tracking decay * 10 (0.3 gives 3, 0.6 gives 6) shows the earlier expression is
        // still in force.
        processor->set (MappingTestProcessor::depth, 0.1f);
        processor->set (MappingTestProcessor::decay, 0.3f);
        EXPECT_NEAR (level(), 3.0f, 1e-4f) << text << ": still follows reverbDecayTime";
        processor->set (MappingTestProcessor::decay, 0.6f);
        EXPECT_NEAR (level(), 6.0f, 1e-4f) << text;
    }

    juce::String error;
    mapper->setSource ("nope", error);
    // The exact wording of the unknown-id error is part of the contract.
    EXPECT_EQ (error, "Parameter ID 'nope' does not exist");

    // A new mapper whose first description fails never writes its target.
    mapper.reset();
    node().levelParameter->setValueNotifyingHost (0.7f);
    auto fresh = makeLevelMapper();
    fresh->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="nope" min="0" max="10"/>)~"), true);
    processor->set (MappingTestProcessor::decay, 0.9f);
    EXPECT_FLOAT_EQ (normalised (*node().levelParameter), 0.7f);
    EXPECT_FALSE (fresh->hasExpression());
}

// A digit sequence after e or E, with an optional sign, is an exponent only when it follows a
// number. A token that starts with e is an identifier.
TEST_F (ParamMapperMapping, ExponentsAndNamesWithDigitsStillParse)
{
    auto mapper = makeLevelMapper();

    for (auto* text : { "reverbDepth * 1e0", "reverbDepth * 10E-1", "2.5e+0 * reverbDepth / 2.5" })
    {
        juce::String error;
        mapper->setSource (text, error);
        EXPECT_TRUE (error.isEmpty()) << text << ": " << error;
    }

    juce::String error;
    mapper->setSource ("e1234567890 + reverbDepth", error);
    EXPECT_EQ (error, "Parameter ID 'e1234567890' does not exist") << "a name, not an exponent";
}

TEST_F (ParamMapperMapping, ACommaEndsTheExpression)
{
    auto mapper = makeLevelMapper();
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDecayTime, reverbDepth" min="0" max="10"/>)~"), true);
    // Text after the first comma is ignored, so reverbDepth is not a source.
    EXPECT_EQ (mapper->getNumSources(), 1);

    processor->set (MappingTestProcessor::decay, 0.2f);
    processor->set (MappingTestProcessor::depth, 0.9f);
    // Only decay drives the target: 0.2 * 10 = 2, whatever depth is.
    EXPECT_NEAR (level(), 2.0f, 1e-4f);
}

TEST_F (ParamMapperMapping, BooleanAndChoiceTargets)
{
    ConfigurableParamMapper onOff (processor.get(), processor.get(),
                                   std::make_unique<qzfx::RangedAudioParamMapperTarget> (node().enabledParameter));
    // For these targets, min and max are the display texts of the parameter's states.
    onOff.readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="gt(duckAmount, 0.3)" min="Off" max="On"/>)~"), true);
    EXPECT_FALSE (node().enabledParameter->get());

    // 0.5 > 0.3, so gt yields 1 and the target switches on.
    processor->set (MappingTestProcessor::duck, 0.5f);
    EXPECT_EQ (normalised (*node().enabledParameter), 1.0f);

    // A value that maps exactly half-way counts as on, and only 0 or 1 is ever written.
    onOff.readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="0.5" min="Off" max="On"/>)~"), true);
    EXPECT_EQ (normalised (*node().enabledParameter), 1.0f);
    onOff.readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="0.25" min="Off" max="On"/>)~"), true);
    EXPECT_EQ (normalised (*node().enabledParameter), 0.0f);

    ConfigurableParamMapper choice (processor.get(), processor.get(),
                                    std::make_unique<qzfx::RangedAudioParamMapperTarget> (node().shapeParameter));
    // Soft and Hard name the choice's ends. A full source writes index 2 and an empty source
    // writes index 0.
    choice.readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="duckAmount" min="Soft" max="Hard"/>)~"), true);
    processor->set (MappingTestProcessor::duck, 1.0f);
    EXPECT_EQ (node().shapeParameter->getIndex(), 2);
    processor->set (MappingTestProcessor::duck, 0.0f);
    EXPECT_EQ (node().shapeParameter->getIndex(), 0);
}

TEST_F (ParamMapperMapping, ChangeOnAnotherThreadWritesTheTargetBeforeReturningUnderTheProcessingLock)
{
    auto mapper = makeLevelMapper();
    // Depth starts at normalised 0.5, so the level begins at 5.
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDepth" min="0" max="10"/>)~"), true);

    std::atomic<bool> written { false };
    std::thread automation;

    {
        // While a block holds the processing lock, the automated change waits for it.
        const juce::ScopedLock blockInProgress (processor->processingLock);

        // This thread's set must wait for the lock held above, and it must have written 4 by the
        // time set returns.
        automation = std::thread ([&]
        {
            processor->set (MappingTestProcessor::depth, 0.4f);
            written = std::abs (level() - 4.0f) < 1e-4f;
        });

        // The pause gives the other thread time to try its write. While the lock is held, the
        // level must still be 5.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_NEAR (level(), 5.0f, 1e-4f) << "the target changed in the middle of a block";
    }

    automation.join();
    EXPECT_TRUE (written) << "the target was not written before the change returned";
}

TEST_F (ParamMapperMapping, MapperWithoutParentWorksWithoutALock)
{
    juce::AudioParameterFloat source (juce::ParameterID ("src", 1), "Source", 0.0f, 1.0f, 0.0f);
    juce::AudioParameterFloat target (juce::ParameterID ("dst", 1), "Target", 0.0f, 100.0f, 0.0f);
    qzfx::ParamMapperSourceSet set;
    set.addParameterSource (&source);

    // With a null parent there is no processing lock to take, and the source set holds only src.
    ConfigurableParamMapper mapper (nullptr, &set, std::make_unique<qzfx::RangedAudioParamMapperTarget> (&target));
    // With src at 0, 1 - src is 1, which maps to max 80.
    mapper.readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="1 - src" min="20" max="80"/>)~"), true);
    EXPECT_NEAR (target.get(), 80.0f, 1e-3f);

    // The write happens on the changing thread before the change returns: 1 - 0.5 = 0.5, and 20 +
    // 60 * 0.5 = 50.
    std::thread ([&] { source.setValueNotifyingHost (0.5f); }).join();
    EXPECT_NEAR (target.get(), 50.0f, 1e-3f);
}

TEST_F (ParamMapperMapping, SourceChangesAllocateNothing)
{
    auto mapper = makeLevelMapper();
    // The expression uses nested if, gt, map and pow together with a symmetric skew, so the
    // allocation check covers branches, function calls and the curve.
    mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="if(gt(reverbDecayTime, 0.5), map(reverbDecayTime, 0.5, 1, 0.5, 1), pow(reverbDepth, 2))" min="0" max="10" skew="1.5" symmetricSkew="1"/>)~"), true);
    // A first change happens before counting starts. Only the steady-state updates are measured.
    processor->set (MappingTestProcessor::decay, 0.1f);

    ScopedAllocationCounter allocations;

    for (int i = 0; i < 100; ++i)
        processor->set (MappingTestProcessor::decay, (float) i / 100.0f);

    EXPECT_EQ (allocations.getCount(), 0);
}

TEST_F (ParamMapperMapping, ListenersHearOnTheMessageThreadAndPostedCallsOutliveNoMapper)
{
    auto mapper = makeLevelMapper();
    RecordingMapperListener listener;
    mapper->addListener (&listener);

    // The description and the source changes come from a worker thread. Listener calls must still
    // arrive on the message thread.
    std::thread ([&]
    {
        mapper->readFromXml (*xml (R"~(<ConfigurableParamMapper sourceId="reverbDepth" min="0" max="10"/>)~"), true);
        for (int i = 0; i < 10; ++i)
            processor->set (MappingTestProcessor::depth, (float) i / 10.0f);
    }).join();

    // Notifications are posted, so the message loop has to run before either counter moves.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.changed > 0 && listener.updated > 0; }));
    EXPECT_TRUE (listener.onMessageThread);
    EXPECT_LE (listener.updated, 10) << "updates coalesce while one is pending";

    // Notifications posted for a mapper that is gone by delivery do nothing.
    processor->set (MappingTestProcessor::depth, 0.3f);
    const auto updatesBefore = listener.updated;
    mapper.reset();
    runMessageLoopFor (50);
    EXPECT_EQ (listener.updated, updatesBefore);
}

TEST_F (ParamMapperMapping, MappersComeAndGoWhileAnotherThreadChangesTheirSources)
{
    // A mode change deletes and creates mappers while host automation notifies them.
    auto withMapper = xml (R"~(<Processor><Parameter id="level"><ConfigurableParamMapper sourceId="reverbDepth * reverbDecayTime" min="0" max="10"/></Parameter></Processor>)~");
    auto withoutMapper = xml (R"~(<Processor><Parameter id="level" value="3"/></Processor>)~");
    FilterContext context;
    std::atomic<bool> stop { false };

    std::thread automation ([&]
    {
        // stop is atomic, so this loop sees the store from the main thread. The factor 7 gives
        // decay a different sequence from depth.
        for (int i = 0; ! stop; ++i)
        {
            processor->set (MappingTestProcessor::depth, (float) (i % 100) / 100.0f);
            processor->set (MappingTestProcessor::decay, (float) ((i * 7) % 100) / 100.0f);
        }
    });

    // Even passes load the description with a mapper, odd ones a fixed value. The last pass, 299,
    // is odd, which is why the mapper is loaded again afterwards.
    for (int i = 0; i < 300; ++i)
        node().loadStateFromXml (i % 2 == 0 ? *withMapper : *withoutMapper, context);

    stop = true;
    automation.join();

    node().loadStateFromXml (*withMapper, context);
    processor->set (MappingTestProcessor::depth, 1.0f);
    processor->set (MappingTestProcessor::decay, 0.5f);
    // 1.0 * 0.5 = 0.5, scaled to 0..10, is 5.
    EXPECT_NEAR (level(), 5.0f, 1e-4f);
}

//==============================================================================
namespace
{

/** Random expressions over the sources "a", "b", "c" and every function, seeded. */
juce::String randomExpression (juce::Random& random, int depth)
{
    // Each level stops at a leaf with probability 1/4, and always stops at depth 0, so the tree is
    // never deeper than the depth requested.
    if (depth <= 0 || random.nextInt (4) == 0)
    {
        switch (random.nextInt (5))
        {
            case 0:  return "a";
            case 1:  return "b";
            case 2:  return "c";
            // Gives an integer from -3 to 3.
            case 3:  return juce::String (random.nextInt (7) - 3);
            // Gives a value in [-2, 2), written with three decimals.
            default: return juce::String (random.nextDouble() * 4.0 - 2.0, 3);
        }
    }

    const auto sub = [&] { return randomExpression (random, depth - 1); };
    // The index below is nextInt(9), which matches these nine names, just as nextInt(8) matches
    // the eight unary ones.
    static const char* const binary[] = { "pow", "lt", "le", "gt", "ge", "eq", "ne", "min", "max" };
    static const char* const unary[] = { "exp", "log", "not", "pi", "sin", "cos", "tan", "abs" };

    switch (random.nextInt (9))
    {
        case 0:  return sub() + " + " + sub();
        case 1:  return sub() + " - " + sub();
        case 2:  return sub() + " * " + sub();
        case 3:  return sub() + " / " + sub();
        case 4:  return "-(" + sub() + ")";
        case 5:  return juce::String (binary[random.nextInt (9)]) + "(" + sub() + ", " + sub() + ")";
        case 6:  return juce::String (unary[random.nextInt (8)]) + "(" + sub() + ")";
        case 7:  return "if(" + sub() + ", " + sub() + ", " + sub() + ")";
        default:
        {
            switch (random.nextInt (4))
            {
                case 0:  return "and(" + sub() + ", " + sub() + ", " + sub() + ")";
                case 1:  return "or(" + sub() + ", " + sub() + ")";
                case 2:  return "pi()";
                default: return "map(" + sub() + ", " + sub() + ", " + sub() + ", " + sub() + ", " + sub() + ")";
            }
        }
    }
}

// Supplies the three test values to juce::Expression by symbol name. Any other symbol is passed to
// the base scope.
struct ValuesScope : ExpressionScope
{
    juce::Expression getSymbolValue (const juce::String& symbol) const override
    {
        if (symbol == "a") return juce::Expression (values[0]);
        if (symbol == "b") return juce::Expression (values[1]);
        if (symbol == "c") return juce::Expression (values[2]);
        return ExpressionScope::getSymbolValue (symbol);
    }

    double values[3] = {};
};

} // namespace

TEST (CompiledExpression, MatchesJuceEvaluationBitForBit)
{
    // A fixed seed makes the generated expressions the same on every run.
    juce::Random random (20240611);
    ValuesScope scope;
    int compared = 0;

    for (int i = 0; i < 2000; ++i)
    {
        const auto text = randomExpression (random, 4);
        juce::String parseError;
        const juce::Expression expression (text, parseError);
        ASSERT_TRUE (parseError.isEmpty()) << text;

        qzfx::CompiledExpression compiled;
        // Generated texts use only a, b, c and known functions, so every one of them must compile.
        // Unknown names map to -1.
        ASSERT_TRUE (compiled.compile (expression, [] (const juce::String& s) { return s == "a" ? 0 : s == "b" ? 1 : s == "c" ? 2 : -1; }))
            << text;

        for (int k = 0; k < 3; ++k)
        {
            for (auto& v : scope.values)
                v = random.nextInt (3) == 0 ? (double) random.nextInt (3) : random.nextDouble();

            juce::String error;
            const auto expected = expression.evaluate (scope, error);
            ASSERT_TRUE (error.isEmpty()) << text << ": " << error;
            const auto actual = compiled.evaluate (scope.values, 3);

            // NaN never compares equal, so for NaN only the kind of result is checked. All other
            // results must match exactly.
            if (std::isnan (expected))
                EXPECT_TRUE (std::isnan (actual)) << text;
            else
                EXPECT_EQ (actual, expected) << text;

            ++compared;
        }
    }

    // 2000 expressions with 3 value sets each give 6000 comparisons.
    EXPECT_EQ (compared, 6000);
}

TEST (CompiledExpression, RefusesWhatItCannotEvaluate)
{
    const auto index = [] (const juce::String& s) { return s == "a" ? 0 : -1; };

    // The index function knows only a. So b, a + b and the unknown or malformed function calls
    // cannot be compiled.
    for (auto* text : { "b", "a + b", "frob(a)", "lt(a)", "a.b" })
    {
        juce::String error;
        const juce::Expression expression (text, error);
        qzfx::CompiledExpression compiled;
        EXPECT_FALSE (compiled.compile (expression, index)) << text;
        EXPECT_FALSE (compiled.isValid());
        // After a refused compile, evaluation returns 0 and does not use the value array, which
        // here is null.
        EXPECT_EQ (compiled.evaluate (nullptr, 0), 0.0);
    }

    // Deeper than its fixed stack: refused, so the mapper falls back to JUCE's evaluator.
    juce::String deep = "a";
    // Nesting max(1, ...) two levels past maxStackDepth is enough to exceed the fixed evaluation
    // stack.
    for (int i = 0; i < qzfx::CompiledExpression::maxStackDepth + 2; ++i)
        deep = "max(1, " + deep + ")";

    juce::String error;
    qzfx::CompiledExpression compiled;
    EXPECT_FALSE (compiled.compile (juce::Expression (deep, error), index));
}
