/*
 * Turns a juce::Expression tree into a postfix step list and runs it on a fixed stack. compile
 * clears the program and calls append, which walks the tree depth-first, emitting each node's
 * operands before its own step and tracking the deepest stack any step reaches. Symbols become
 * numbers at compile time, and their values arrive only at evaluate. Any failure leaves the
 * program empty, and evaluate returns 0 for an empty program.
 */
#include "fx/processor/CompiledExpression.h"

namespace qzfx
{

bool CompiledExpression::compile (const juce::Expression& expression,
                                  const std::function<int (const juce::String&)>& symbolIndex)
{
    program.clear();
    // Starting at depth 1 accounts for the slot that holds the final result.
    int maxDepth = 0;

    if (! append (expression, symbolIndex, 1, maxDepth) || maxDepth > maxStackDepth)
    {
        program.clear();
        return false;
    }

    return true;
}

// Appends the steps of e; depth is the stack size once e's value is pushed.
bool CompiledExpression::append (const juce::Expression& e,
                                 const std::function<int (const juce::String&)>& symbolIndex,
                                 int depth, int& maxDepth)
{
    // For a + b * c: a is at depth 1 and b * c at depth 2, so b is at 2 and c at 3; maxDepth
    // becomes 3, matching the three values stacked before the multiply.
    maxDepth = juce::jmax (maxDepth, depth);

    // Stopping here also bounds the recursion once the tree grows too deep.
    if (maxDepth > maxStackDepth)
        return false;

    const auto numInputs = e.getNumInputs();

    switch (e.getType())
    {
        case juce::Expression::constantType:
        {
            Step step;
            step.kind = Step::Kind::constant;
            // A constant's value is fixed at compile time.
            step.value = e.evaluate();
            program.push_back (step);
            return true;
        }

        case juce::Expression::symbolType:
        {
            Step step;
            step.kind = Step::Kind::symbol;
            step.index = symbolIndex (e.getSymbolOrFunction());

            // Any negative number from symbolIndex counts as unknown and fails the whole compile.
            if (step.index < 0)
                return false;

            program.push_back (step);
            return true;
        }

        case juce::Expression::functionType:
        {
            Step step;
            step.kind = Step::Kind::function;
            // index is reused as the argument count, which evaluate uses to pop the arguments.
            step.index = numInputs;
            step.function = findExpressionFunction (e.getSymbolOrFunction(), numInputs);

            if (step.function == ExpressionFunction::none)
                return false;

            // Argument i sits at depth + i because the earlier arguments are already on the stack.
            for (int i = 0; i < numInputs; ++i)
                if (! append (e.getInput (i), symbolIndex, depth + i, maxDepth))
                    return false;

            // An argument-less call still pushes its result.
            maxDepth = juce::jmax (maxDepth, depth);
            program.push_back (step);
            return true;
        }

        case juce::Expression::operatorType:
        {
            const auto op = e.getSymbolOrFunction();
            Step step;

            // Operators are matched on both arity and symbol, so a unary plus fails.
            if (numInputs == 1 && op == "-")
                step.kind = Step::Kind::negate;
            else if (numInputs == 2 && op == "+")
                step.kind = Step::Kind::add;
            else if (numInputs == 2 && op == "-")
                step.kind = Step::Kind::subtract;
            else if (numInputs == 2 && op == "*")
                step.kind = Step::Kind::multiply;
            else if (numInputs == 2 && op == "/")
                step.kind = Step::Kind::divide;
            else
                return false;   // relative symbols (a.b) and anything new

            for (int i = 0; i < numInputs; ++i)
                if (! append (e.getInput (i), symbolIndex, depth + i, maxDepth))
                    return false;

            program.push_back (step);
            return true;
        }

        default:
            return false;
    }
}

double CompiledExpression::evaluate (const double* symbolValues, int numSymbolValues) const noexcept
{
    if (program.empty())
        return 0.0;

    // compile rejects any program deeper than maxStackDepth, so this array is always large enough.
    double stack[maxStackDepth];
    int size = 0;

    for (const auto& step : program)
    {
        switch (step.kind)
        {
            case Step::Kind::constant:
                stack[size++] = step.value;
                break;

            case Step::Kind::symbol:
                // A symbol number beyond the values given reads as 0.
                stack[size++] = step.index < numSymbolValues ? symbolValues[step.index] : 0.0;
                break;

            case Step::Kind::negate:
                stack[size - 1] = -stack[size - 1];
                break;

            // Each binary step replaces the left operand with the result and pops the right: [a,
            // b] becomes [a - b] for subtract.
            case Step::Kind::add:       stack[size - 2] = stack[size - 2] + stack[size - 1]; --size; break;
            case Step::Kind::subtract:  stack[size - 2] = stack[size - 2] - stack[size - 1]; --size; break;
            case Step::Kind::multiply:  stack[size - 2] = stack[size - 2] * stack[size - 1]; --size; break;
            // A zero divisor yields an IEEE infinity or NaN rather than an error.
            case Step::Kind::divide:    stack[size - 2] = stack[size - 2] / stack[size - 1]; --size; break;

            case Step::Kind::function:
            {
                const auto n = step.index;
                // The arguments are the top n slots in the order they were pushed; with n = 0
                // nothing is popped and the result is still pushed.
                const auto result = evaluateExpressionFunction (step.function, stack + size - n, n);
                size -= n;
                stack[size++] = result;
                break;
            }
        }
    }

    // A program from compile leaves exactly one value.
    jassert (size == 1);
    return stack[0];
}

} // namespace qzfx
