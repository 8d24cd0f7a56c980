/*
 * Adds functions to juce::Expression. evaluateExpressionFunction matches a name together with an
 * argument count, writes the value and returns true. ExpressionScope::evaluateFunction tries it
 * first and hands any unmatched call to JUCE's own scope. Truth values are 1 and 0, and
 * isExpressionZero decides what counts as false.
 */
#include "fx/ExpressionFunctions.h"

#include "fx/ApproximatelyEqual.h"

#include <cfloat>
#include <cmath>

namespace qzfx
{

bool isExpressionZero (double v) noexcept
{
    // Zero and subnormal values count as false, while NaN and the infinities count as true because
    // they fail isfinite.
    return std::isfinite (v) && std::abs (v) <= DBL_MIN;
}

bool evaluateExpressionFunction (const juce::String& name, const double* args, int n, double& result)
{
    const auto boolean = [] (bool b) { return b ? 1.0 : 0.0; };

    if (n == 2)
    {
        const auto a = args[0], b = args[1];

        if (name == "pow")  { result = std::pow (a, b); return true; }
        if (name == "lt")   { result = boolean (a < b); return true; }
        if (name == "le")   { result = boolean (a <= b); return true; }
        if (name == "gt")   { result = boolean (a > b); return true; }
        if (name == "ge")   { result = boolean (a >= b); return true; }
        if (name == "eq")   { result = boolean (approximatelyEqual (a, b)); return true; }
        if (name == "ne")   { result = boolean (! approximatelyEqual (a, b)); return true; }
    }

    if (n == 1)
    {
        if (name == "exp")  { result = std::exp (args[0]); return true; }
        if (name == "log")  { result = std::log (args[0]); return true; }
        if (name == "not")  { result = boolean (isExpressionZero (args[0])); return true; }
        // With one argument pi scales it, so pi(2) gives 2π.
        if (name == "pi")   { result = args[0] * juce::MathConstants<double>::pi; return true; }
    }

    if (n == 0 && name == "pi")
    {
        result = juce::MathConstants<double>::pi;
        return true;
    }

    if (n == 3 && name == "if")
    {
        // A zero condition picks the third argument, so if(0, a, b) is b.
        result = isExpressionZero (args[0]) ? args[2] : args[1];
        return true;
    }

    if (n >= 2 && (name == "and" || name == "or"))
    {
        bool anyZero = false, anyNonZero = false;

        for (int i = 0; i < n; ++i)
        {
            if (isExpressionZero (args[i]))
                anyZero = true;
            else
                anyNonZero = true;
        }

        result = name == "and" ? boolean (! anyZero) : boolean (anyNonZero);
        return true;
    }

    if (n == 5 && name == "map")
    {
        // Rescales args[0] from args[1]..args[2] to args[3]..args[4]: map(5, 0, 10, 100, 200) = 5
        // * 100 / 10 + 100 = 150. Equal range ends give an infinite or NaN result.
        result = (args[0] - args[1]) * (args[4] - args[3]) / (args[2] - args[1]) + args[3];
        return true;
    }

    // An unknown name, or a known one with another count such as pow with three arguments, reports
    // no match.
    return false;
}

} // namespace qzfx

double ExpressionScope::evaluateFunction (const juce::String& functionName,
                                          const double* parameters, int numParameters) const
{
    double result = 0.0;

    if (qzfx::evaluateExpressionFunction (functionName, parameters, numParameters, result))
        return result;

    return juce::Expression::Scope::evaluateFunction (functionName, parameters, numParameters);
}
