// The per-sample programs: the root and every Group with feedback compiled into a flat list of
// operations over a file of stereo registers, whenever an enable, a routing or a feedback gain
// changes. AlgorithmicReverbProcessing.cpp runs them.

#include "fx/reverb/AlgorithmicReverb.h"

namespace qzfx
{

int AlgorithmicReverb::CompileContext::take()
{
    if (! freeRegisters.empty())
    {
        const auto r = freeRegisters.back();
        freeRegisters.pop_back();
        return r;
    }

    return registerCount++;
}

void AlgorithmicReverb::CompileContext::release (int r)
{
    freeRegisters.push_back (r);
}

void AlgorithmicReverb::buildPrograms()
{
    const ScopedParentLock lock (*this);
    compilePrograms();
}

void AlgorithmicReverb::compilePrograms()
{
    // Storage is reserved for the largest program the network can produce, so rebuilding while
    // the audio runs (smoothing a feedback gain through zero) allocates nothing after the first
    // build of a network.
    const auto maxOps = 6 * nodes.size() + 8;
    const auto maxRegisters = (size_t) (3 * (maximumDepth + 2) + 1);

    if (programOps.capacity() < maxOps)
        programOps.reserve (maxOps);

    if (compileContext.freeRegisters.capacity() < maxRegisters)
        compileContext.freeRegisters.reserve (maxRegisters);

    if (registers.capacity() < 2 * maxRegisters)
        registers.reserve (2 * maxRegisters);

    programOps.clear();
    programs.assign (nodes.size(), ProgramRange {});
    compileContext.freeRegisters.clear();
    compileContext.registerCount = 0;

    if (! nodes.empty() && nodes[0].enable)
        compileNode (0, compileContext);

    registers.resize ((size_t) (2 * compileContext.registerCount), 0.0f);

    feedbackGroups = false;
    for (size_t i = 1; i < programs.size(); ++i)
        feedbackGroups = feedbackGroups || programs[i].valid;

    planLanes();

    auto* file = registers.data();

    for (auto& op : programOps)
    {
        op.input = op.inputRegister >= 0 ? file + 2 * op.inputRegister : nullptr;
        op.output = file + 2 * op.outputRegister;
        op.feedforward = op.feedforwardRegister >= 0 ? file + 2 * op.feedforwardRegister : nullptr;
    }
}

void AlgorithmicReverb::compileNode (int i, CompileContext& context)
{
    const auto& node = nodes[(size_t) i];

    if (node.type != Group)
        return;

    if (i == 0 || node.hasFeedback)
    {
        const auto r = context.take();
        const auto start = (int) programOps.size();
        emitGroup (i, r, r, false, context, 0);
        programs[(size_t) i] = { start, (int) programOps.size() - start, true };
        context.release (r);

        if (node.hasFeedback)
            return; // its whole subtree is inside its program
    }

    for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        compileNode (c, context);
}

void AlgorithmicReverb::emit (int kind, int nodeIndex, int input, int output, bool accumulate, int feedforward)
{
    ProgramOp op;
    op.kind = kind;
    op.nodeIndex = nodeIndex;
    op.inputRegister = input;
    op.outputRegister = output;
    op.accumulate = accumulate;
    op.feedforwardRegister = feedforward;
    programOps.push_back (op);
}

void AlgorithmicReverb::emitGroup (int i, int input, int output, bool accumulate, CompileContext& context, int depth)
{
    const auto w = context.take();
    const auto ff = context.take();
    emit (ProgramOp::FeedbackIn, i, input, w, false, ff);

    const auto& node = nodes[(size_t) i];
    const auto series = node.routing == Series;
    const auto sum = series ? -1 : context.take();
    const auto target = series ? w : sum;
    bool first = true;

    if (depth < maximumDepth + 1)
    {
        for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        {
            const auto& child = nodes[(size_t) c];

            if (! child.enable)
                continue;

            // In Parallel the first child writes the sum and the others add to it; in Series
            // every child works in place on w.
            const auto childAccumulates = ! series && ! first;

            if (child.type == Group)
                emitGroup (c, w, target, childAccumulates, context, depth + 1);
            else
                emit (child.type == Delay ? ProgramOp::DelayLeaf
                                          : child.type == Filter ? ProgramOp::FilterLeaf : ProgramOp::PassLeaf,
                      c, w, target, childAccumulates, -1);

            first = false;
        }
    }

    if (! series && first)
        emit (ProgramOp::Zero, i, -1, sum, false, -1);

    emit (ProgramOp::FeedbackOut, i, target, output, accumulate, ff);

    context.release (ff);
    context.release (w);

    if (! series)
        context.release (sum);
}

std::vector<AlgorithmicReverb::ProgramOp> AlgorithmicReverb::getProgram (int nodeIndex) const
{
    if (! hasProgram (nodeIndex))
        return {};

    const auto& range = programs[(size_t) nodeIndex];
    return { programOps.begin() + range.start, programOps.begin() + range.start + range.count };
}

bool AlgorithmicReverb::hasProgram (int nodeIndex) const noexcept
{
    return juce::isPositiveAndBelow (nodeIndex, (int) programs.size()) && programs[(size_t) nodeIndex].valid;
}

} // namespace qzfx
