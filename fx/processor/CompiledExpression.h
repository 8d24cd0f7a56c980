#pragma once

#include "fx/processor/ExpressionFunctions.h"

#include <functional>
#include <vector>

namespace qzfx
{

/** A juce::Expression flattened into a postfix program that evaluates without allocating, so that
    a parameter change arriving on the audio thread can recompute its mappers there. JUCE's own
    evaluator builds a new term for every step.

    Covers constants, symbols, unary minus, + - * / and every ExpressionFunction; the results are
    those of juce::Expression::evaluate with an ExpressionScope. Symbols are numbered by the caller
    and their values handed in at evaluation. */
class CompiledExpression
{
public:
    /** Deepest value stack a compiled program may need. */
    static constexpr int maxStackDepth = 64;

    /** Compiles the expression. symbolIndex gives a symbol's number, or -1 when it is unknown.
        Fails (and leaves the program empty) on an unknown symbol or function, a relative symbol
        (a.b) or a program deeper than maxStackDepth. */
    bool compile (const juce::Expression& expression, const std::function<int (const juce::String&)>& symbolIndex);

    bool isValid() const noexcept          { return ! program.empty(); }
    void clear() noexcept                  { program.clear(); }

    /** Evaluates with the values of the numbered symbols. Thread-safe; allocates nothing.
        An empty program gives 0. */
    double evaluate (const double* symbolValues, int numSymbolValues) const noexcept;

private:
    struct Step
    {
        enum class Kind { constant, symbol, negate, add, subtract, multiply, divide, function };

        Kind kind = Kind::constant;
        double value = 0.0;
        int index = 0;             // symbol number, or the argument count of a function
        ExpressionFunction function = ExpressionFunction::none;
    };

    bool append (const juce::Expression& e, const std::function<int (const juce::String&)>& symbolIndex,
                 int depth, int& maxDepth);

    std::vector<Step> program;
};

} // namespace qzfx
