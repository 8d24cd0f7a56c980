/*
 * Tests the extra functions that ExpressionScope gives juce::Expression: pow, exp, log,
 * comparisons, if, logic, pi and map. evaluate parses text with JUCE's parser and evaluates it
 * against a fresh scope, marking parse failures with a "parse:" prefix so they can be told apart
 * from evaluation errors. One test runs a table of expressions against expected values. Another
 * calls evaluateFunction directly with non-finite and denormal arguments. A third checks that
 * wrong names and argument counts fail only at evaluation.
 */
#include "fx/processor/ExpressionFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

struct Evaluated
{
    double value = 0.0;
    juce::String error;
};

Evaluated evaluate (const juce::String& text)
{
    ExpressionScope scope;
    juce::String parseError;
    // parse takes the character pointer by reference and advances it, so it needs this named
    // variable rather than a temporary.
    auto chars = text.getCharPointer();
    auto expression = juce::Expression::parse (chars, parseError);

    // The prefix lets the error test check that bad calls pass the parser and fail in the scope.
    if (parseError.isNotEmpty())
        return { 0.0, "parse: " + parseError };

    Evaluated result;
    result.value = expression.evaluate (scope, result.error);
    return result;
}

struct Case
{
    const char* text;
    double expected;
};

constexpr double pi = 3.141592653589793;

} // namespace

TEST (ExpressionFunctions, TableOfCasesThroughTheParser)
{
    // Worked examples: map(5,0,10,100,200) is 100 + 5/10·100 = 150, and map(15,…) gives 250, so
    // map does not clamp. eq(0.1+0.2, 0.3) is 1 even though the sum is not exactly 0.3, while
    // ne(1, 1.0000001) is still 1. In the nested case gt gives 1 and map(0.7,0.5,1,0,1) = 0.2/0.5
    // = 0.4.
    const Case cases[] = {
        { "pow(2, 10)", 1024.0 },
        { "pow(9, 0.5)", 3.0 },
        { "exp(0)", 1.0 },
        { "exp(1)", std::exp (1.0) },
        { "log(1)", 0.0 },
        { "log(exp(2.5))", 2.5 },
        { "lt(1, 2)", 1.0 }, { "lt(2, 1)", 0.0 }, { "lt(2, 2)", 0.0 },
        { "le(2, 2)", 1.0 }, { "le(3, 2)", 0.0 }, { "le(1, 2)", 1.0 },
        { "gt(1, 2)", 0.0 }, { "gt(2, 1)", 1.0 }, { "gt(2, 2)", 0.0 },
        { "ge(2, 2)", 1.0 }, { "ge(1, 2)", 0.0 }, { "ge(3, 2)", 1.0 },
        { "eq(0.1 + 0.2, 0.3)", 1.0 }, { "eq(1, 2)", 0.0 },
        { "ne(1, 1.0000001)", 1.0 }, { "ne(0.1 + 0.2, 0.3)", 0.0 },
        { "if(0, 5, 7)", 7.0 }, { "if(0.001, 5, 7)", 5.0 }, { "if(-1, 5, 7)", 5.0 },
        { "and(1, 2, 0)", 0.0 }, { "and(1, 2, 3)", 1.0 }, { "and(0.5, -1)", 1.0 },
        { "or(0, 0)", 0.0 }, { "or(0, 0, 3)", 1.0 }, { "or(-2, 0)", 1.0 },
        { "not(0)", 1.0 }, { "not(0.25)", 0.0 },
        { "pi()", pi }, { "pi(2)", 2.0 * pi },
        { "map(5, 0, 10, 100, 200)", 150.0 },
        { "map(15, 0, 10, 100, 200)", 250.0 },
        { "map(0.25, 0, 1, 1, 0)", 0.75 },
        // JUCE's own functions still work beside ours.
        { "min(3, 1, 2)", 1.0 }, { "max(3, 1, 2)", 3.0 }, { "abs(-4)", 4.0 },
        // Nested use, as mode documents write it.
        { "if(gt(0.7, 0.5), map(0.7, 0.5, 1, 0, 1), 0)", 0.4 },
    };

    for (const auto& c : cases)
    {
        const auto r = evaluate (c.text);
        EXPECT_TRUE (r.error.isEmpty()) << c.text << ": " << r.error;
        EXPECT_NEAR (r.value, c.expected, 1e-12) << c.text;
    }
}

TEST (ExpressionFunctions, NonFiniteArgumentsCountAsTrue)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Calling evaluateFunction directly with arrays lets NaN and infinity reach the functions as
    // arguments.
    ExpressionScope scope;

    const double orArgs[] = { 0.0, nan };
    EXPECT_EQ (scope.evaluateFunction ("or", orArgs, 2), 1.0);

    const double andArgs[] = { inf, nan, 1.0 };
    EXPECT_EQ (scope.evaluateFunction ("and", andArgs, 3), 1.0);

    EXPECT_EQ (scope.evaluateFunction ("not", &nan, 1), 0.0);
    EXPECT_EQ (scope.evaluateFunction ("not", &inf, 1), 0.0);

    const double ifArgs[] = { nan, 5.0, 7.0 };
    // A NaN condition counts as true, so if returns the second argument.
    EXPECT_EQ (scope.evaluateFunction ("if", ifArgs, 3), 5.0);

    // Comparisons of non-finite values are exact.
    const double sameInf[] = { inf, inf };
    EXPECT_EQ (scope.evaluateFunction ("eq", sameInf, 2), 1.0);
    const double sameNan[] = { nan, nan };
    // NaN never equals itself, so eq gives 0 and ne gives 1 for the same pair.
    EXPECT_EQ (scope.evaluateFunction ("eq", sameNan, 2), 0.0);
    EXPECT_EQ (scope.evaluateFunction ("ne", sameNan, 2), 1.0);

    // A denormal is as good as zero for the logic functions.
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ (scope.evaluateFunction ("not", &tiny, 1), 1.0);
}

TEST (ExpressionFunctions, UnknownNamesAndArgumentCountsAreEvaluationErrors)
{
    // Bad argument counts, wrongly cased names such as Pow and LT, and names the scope does not
    // provide, such as sqrt, must all fail.
    for (auto* text : { "lt(1, 2, 3)", "gt(1)", "if(1, 2)", "and(1)", "or()", "not(1, 2)",
                        "pi(1, 2)", "map(1, 2, 3, 4)", "pow(2)", "exp()", "log(1, 2)",
                        "Pow(2, 2)", "LT(1, 2)", "sqrt(4)", "frobnicate(1)" })
    {
        const auto r = evaluate (text);
        EXPECT_TRUE (r.error.isNotEmpty()) << text << " evaluated to " << r.value;
        // The parser accepts any function-call syntax, so every one of these must fail during
        // evaluation, not parsing.
        EXPECT_FALSE (r.error.startsWith ("parse:")) << text << ": " << r.error;
    }
}
