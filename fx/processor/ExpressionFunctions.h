#pragma once

#include <juce_core/juce_core.h>

/** The functions that mapper expressions may call beyond JUCE's own (min, max, sin, cos, tan, abs):
    powers, logarithms, comparisons, conditions, logic and a range map.

    | name        | arguments | result                                                      |
    |-------------|-----------|-------------------------------------------------------------|
    | pow (a, b)  | 2         | a raised to b                                               |
    | exp (a)     | 1         | e^a                                                         |
    | log (a)     | 1         | natural logarithm                                           |
    | lt, le      | 2         | 1 when a < b (a <= b), else 0                               |
    | gt, ge      | 2         | 1 when a > b (a >= b), else 0                               |
    | eq, ne      | 2         | approximate (in)equality, qzfx::approximatelyEqual          |
    | if (c, t, f)| 3         | f when c is zero, otherwise t (non-finite counts as true)   |
    | and, or     | 2 or more | logic over "is not zero" (non-finite counts as true)        |
    | not (a)     | 1         | 1 when a is zero, else 0                                    |
    | pi ()       | 0 or 1    | pi, or a * pi                                               |
    | map (x, a, b, c, d) | 5 | x mapped linearly from a..b to c..d, without limiting      |

    Names are case-sensitive; any other name or argument count is passed to JUCE's default, which
    throws an evaluation error for names it does not know. */

namespace qzfx
{

/** Every function an expression may call: ours and JUCE's built-in ones. */
enum class ExpressionFunction
{
    none,
    pow, exp, log, lt, le, gt, ge, eq, ne, ifThenElse, logicalAnd, logicalOr, logicalNot, pi, map,
    // JUCE's own, with JUCE's semantics.
    min, max, sin, cos, tan, abs
};

/** The function a name and argument count denote, or none (an evaluation error). */
ExpressionFunction findExpressionFunction (const juce::String& name, int numArgs) noexcept;

/** Evaluates a function found by findExpressionFunction with that argument count. Allocates
    nothing. */
double evaluateExpressionFunction (ExpressionFunction function, const double* args, int numArgs) noexcept;

/** True when v counts as zero for the logic functions: finite and no bigger than DBL_MIN. */
bool isExpressionZero (double v) noexcept;

} // namespace qzfx

/** An expression scope with the functions above. Mappers derive from it and add their symbols. */
class ExpressionScope : public juce::Expression::Scope
{
public:
    double evaluateFunction (const juce::String& functionName,
                             const double* parameters, int numParameters) const override;
};
