/*
 * Each thread keeps a stack of captures linked through previous: construction pushes, destruction
 * pops, and announce fills only the top one.
 */
#include "framework/hosts/CreatedProcessorCapture.h"

namespace lumidra
{
namespace
{
thread_local CreatedProcessorCapture* innermost = nullptr;
}

CreatedProcessorCapture::CreatedProcessorCapture() noexcept
    : previous (innermost)
{
    innermost = this;
}

CreatedProcessorCapture::~CreatedProcessorCapture()
{
    innermost = previous;
}

void CreatedProcessorCapture::announce (juce::AudioProcessor& created) noexcept
{
    if (innermost != nullptr)
        innermost->processor = &created;
}
} // namespace lumidra
