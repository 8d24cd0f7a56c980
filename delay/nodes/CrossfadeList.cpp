#include "delay/nodes/CrossfadeList.h"

#include <cmath>

namespace qzfx
{

namespace
{
// Before prepare the list holds a few items and blocks of this size, so that an owner used
// without preparation still works.
constexpr int unpreparedPoolSize = 4;
constexpr int unpreparedBlockSize = 64;
} // namespace

CrossfadeListBase::CrossfadeListBase()
{
    poolSize = unpreparedPoolSize;
    order.reserve ((size_t) poolSize);
    gains.reserve ((size_t) poolSize);
    freeSlots.reserve ((size_t) poolSize);

    for (int slot = poolSize; --slot >= 0;)
        freeSlots.push_back (slot);

    inputCopy.setSize (2, unpreparedBlockSize);
    scratch.setSize (2, unpreparedBlockSize);
    updateIncrement();
}

int CrossfadeListBase::poolSizeFor (double rate, int maximumBlockSize, double seconds)
{
    // Items are inserted at most once per mixed sample, and each is gone one fade after its
    // first sample: one fade's worth of samples, plus the block-start adds within a fade, plus
    // the oldest item and the one just added.
    const auto fadeSamples = (int) std::ceil (juce::jmax (0.0, rate * seconds)) + 2;
    const auto blocksPerFade = fadeSamples / juce::jmax (1, maximumBlockSize) + 1;
    return juce::jmax (unpreparedPoolSize, fadeSamples + blocksPerFade + 2);
}

void CrossfadeListBase::updateIncrement() noexcept
{
    const auto samples = sampleRate * fadeTime;
    gainIncrement = samples > 0.0 ? (float) (1.0 / samples) : 1.0f;
}

void CrossfadeListBase::sizePool()
{
    const auto newSize = poolSizeFor (sampleRate, blockSize, fadeTime);
    keepNewestOnly();

    const auto kept = order.empty() ? -1 : order.front();
    const auto keptSlot = resizePool (newSize, kept);

    poolSize = newSize;
    order.clear();
    order.reserve ((size_t) poolSize);
    gains.clear();
    gains.reserve ((size_t) poolSize);
    freeSlots.clear();
    freeSlots.reserve ((size_t) poolSize);

    for (int slot = poolSize; --slot >= 0;)
        if (slot != keptSlot)
            freeSlots.push_back (slot);

    if (keptSlot >= 0)
        order.push_back (keptSlot);
}

void CrossfadeListBase::setFadeTime (double seconds)
{
    const juce::ScopedLock sl (lock);
    fadeTime = seconds;

    if (prepared)
    {
        updateIncrement();
        sizePool();
    }
}

void CrossfadeListBase::prepare (double newSampleRate, int maximumBlockSize)
{
    const juce::ScopedLock sl (lock);
    sampleRate = newSampleRate;
    blockSize = juce::jmax (1, maximumBlockSize);
    prepared = true;
    updateIncrement();
    sizePool();

    inputCopy.setSize (2, blockSize, false, false, true);
    scratch.setSize (2, blockSize, false, false, true);
    reset();
}

void CrossfadeListBase::keepNewestOnly() noexcept
{
    while (order.size() > 1)
    {
        freeSlots.push_back (order.back());
        order.pop_back();
    }

    gains.clear();
}

void CrossfadeListBase::reset()
{
    const juce::ScopedLock sl (lock);
    keepNewestOnly();
    consumed = false;

    if (! order.empty())
        clearHistory (order.front());
}

float CrossfadeListBase::getGain (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) gains.size()) ? gains[(size_t) index] : 1.0f;
}

int CrossfadeListBase::slotForNewItem() noexcept
{
    int slot;

    if (order.empty())
    {
        slot = freeSlots.back();
        freeSlots.pop_back();
        order.push_back (slot);
    }
    else if (consumed && ! freeSlots.empty())
    {
        slot = freeSlots.back();
        freeSlots.pop_back();
        order.insert (order.begin(), slot);
        gains.insert (gains.begin(), 0.0f);
    }
    else
    {
        // Not heard yet (or, should the pool ever run out, the newest of a dense burst): the
        // new item takes the newest one's place and its fade.
        slot = order.front();
    }

    consumed = false;
    return slot;
}

void CrossfadeListBase::dropOlderThan (int index) noexcept
{
    freeSlots.push_back (order[(size_t) index + 1]);
    order.erase (order.begin() + index + 1);
    gains.erase (gains.begin() + index);
}

} // namespace qzfx
