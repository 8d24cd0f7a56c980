/*
 * Turns a function name and argument count into an ExpressionFunction and evaluates it over plain
 * doubles. The lookup covers both the extra functions and JUCE's built-in ones, so code holding
 * only the enum can evaluate either kind. ExpressionScope::evaluateFunction evaluates only the
 * extra ones here. JUCE's own functions and unknown names go to the base scope, so they keep
 * JUCE's behaviour and error reporting.
 */
#include "fx/processor/ExpressionFunctions.h"

#include "fx/core/ApproximatelyEqual.h"

#include <cfloat>
#include <cmath>

namespace qzfx
{

bool isExpressionZero (double v) noexcept
{
    // DBL_MIN is the smallest normal positive double, so subnormals such as 1e-310 count as zero.
    // NaN and infinities are never zero, so they act as true.
    return std::isfinite (v) && std::abs (v) <= DBL_MIN;
}

ExpressionFunction findExpressionFunction (const juce::String& name, int n) noexcept
{
    using F = ExpressionFunction;

    // Argument count is part of the match: "pow" with 3 arguments falls through to none and
    // becomes an evaluation error.
    if (n == 2)
    {
        if (name == "pow")  return F::pow;
        if (name == "lt")   return F::lt;
        if (name == "le")   return F::le;
        if (name == "gt")   return F::gt;
        if (name == "ge")   return F::ge;
        if (name == "eq")   return F::eq;
        if (name == "ne")   return F::ne;
    }

    if (n == 1)
    {
        if (name == "exp")  return F::exp;
        if (name == "log")  return F::log;
        if (name == "not")  return F::logicalNot;
        if (name == "pi")   return F::pi;
    }

    if (n == 0 && name == "pi")              return F::pi;
    if (n == 3 && name == "if")              return F::ifThenElse;
    // "and" and "or" take any count from 2 up, so and(a, b, c) is valid.
    if (n >= 2 && name == "and")             return F::logicalAnd;
    if (n >= 2 && name == "or")              return F::logicalOr;
    if (n == 5 && name == "map")             return F::map;

    // JUCE's built-in functions (juce::Expression::Scope::evaluateFunction).
    if (n > 0 && name == "min")              return F::min;
    if (n > 0 && name == "max")              return F::max;

    if (n == 1)
    {
        if (name == "sin")  return F::sin;
        if (name == "cos")  return F::cos;
        if (name == "tan")  return F::tan;
        if (name == "abs")  return F::abs;
    }

    return F::none;
}

double evaluateExpressionFunction (ExpressionFunction function, const double* args, int n) noexcept
{
    using F = ExpressionFunction;
    const auto boolean = [] (bool b) { return b ? 1.0 : 0.0; };

    switch (function)
    {
        case F::pow:         return std::pow (args[0], args[1]);
        case F::exp:         return std::exp (args[0]);
        case F::log:         return std::log (args[0]);
        case F::lt:          return boolean (args[0] < args[1]);
        case F::le:          return boolean (args[0] <= args[1]);
        case F::gt:          return boolean (args[0] > args[1]);
        case F::ge:          return boolean (args[0] >= args[1]);
        case F::eq:          return boolean (approximatelyEqual (args[0], args[1]));
        case F::ne:          return boolean (! approximatelyEqual (args[0], args[1]));
        // The condition uses the same zero test as the logic functions, so if(1e-320, t, f) gives
        // f.
        case F::ifThenElse:  return isExpressionZero (args[0]) ? args[2] : args[1];
        case F::logicalNot:  return boolean (isExpressionZero (args[0]));
        // pi with one argument multiplies: pi(2) gives 2π.
        case F::pi:          return n == 0 ? juce::MathConstants<double>::pi
                                           : args[0] * juce::MathConstants<double>::pi;
        // There is no clamping: map(2, 0, 1, 10, 20) = (2 - 0) * 10 / 1 + 10 = 30.
        case F::map:         return (args[0] - args[1]) * (args[4] - args[3]) / (args[2] - args[1]) + args[3];

        case F::logicalAnd:
            // All arguments have already been evaluated; the loop only stops at the first zero and
            // returns 0.
            for (int i = 0; i < n; ++i)
                if (isExpressionZero (args[i]))
                    return 0.0;
            return 1.0;

        case F::logicalOr:
            for (int i = 0; i < n; ++i)
                if (! isExpressionZero (args[i]))
                    return 1.0;
            return 0.0;

        case F::min:
        {
            auto v = args[0];
            for (int i = 1; i < n; ++i)
                v = juce::jmin (v, args[i]);
            return v;
        }

        case F::max:
        {
            auto v = args[0];
            for (int i = 1; i < n; ++i)
                v = juce::jmax (v, args[i]);
            return v;
        }

        case F::sin:         return std::sin (args[0]);
        case F::cos:         return std::cos (args[0]);
        case F::tan:         return std::tan (args[0]);
        case F::abs:         return std::abs (args[0]);

        case F::none:        break;
    }

    // This is reached only for none, which evaluateFunction never passes here.
    return 0.0;
}

} // namespace qzfx

double ExpressionScope::evaluateFunction (const juce::String& functionName,
                                          const double* parameters, int numParameters) const
{
    const auto function = qzfx::findExpressionFunction (functionName, numParameters);

    // JUCE's own functions and unknown names (its evaluation error) go to the base.
    if (function == qzfx::ExpressionFunction::none || function >= qzfx::ExpressionFunction::min)
        return juce::Expression::Scope::evaluateFunction (functionName, parameters, numParameters);

    return qzfx::evaluateExpressionFunction (function, parameters, numParameters);
}
