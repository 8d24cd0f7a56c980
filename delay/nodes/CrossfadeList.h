#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace qzfx
{

/** One stereo sample pair. */
struct StereoSample
{
    float left = 0.0f, right = 0.0f;
};

/** Two stereo samples read from one item together (a line read at two delays), faded alike. */
struct StereoSamplePair
{
    StereoSample first, second;
};

/** result becomes g * s + (1 - g) * result, channel by channel. */
forcedinline void fadeInto (float g, const StereoSample& s, StereoSample& result) noexcept
{
    result.left = g * s.left + (1.0f - g) * result.left;
    result.right = g * s.right + (1.0f - g) * result.right;
}

forcedinline void fadeInto (float g, const StereoSamplePair& s, StereoSamplePair& result) noexcept
{
    fadeInto (g, s.first, result.first);
    fadeInto (g, s.second, result.second);
}

/** The bookkeeping of a CrossfadeList that does not depend on its item type: which pool slots
    hold items (newest first), their fade-in gains, the free slots, and the fade increment.
    Items live in slots of a pool sized in prepare, so adding and dropping items never allocates. */
class CrossfadeListBase
{
public:
    CrossfadeListBase();
    virtual ~CrossfadeListBase() = default;

    /** Fade time in seconds. Any thread but the audio thread: a prepared list resizes its pool. */
    void setFadeTime (double seconds);
    double getFadeTime() const noexcept                 { return fadeTime; }

    /** Sizes the pool and the work buffers for the rate and block size, keeps only the newest
        item and clears its history. Not on the audio thread (allocates). */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Keeps only the newest item, at full level, and clears its history. Any thread; does not
        allocate. */
    void reset();

    bool isPrepared() const noexcept                    { return prepared; }
    float getGainIncrement() const noexcept             { return gainIncrement; }
    int getNumItems() const noexcept                    { return (int) order.size(); }
    /** The fade-in gain of item i (0 newest); the oldest item has none and reads 1. */
    float getGain (int index) const noexcept;
    /** Number of items the pool holds. */
    int getCapacity() const noexcept                    { return poolSize; }

    /** Guards the list. add, reset, prepare and the block form take it; owners of the per-sample
        form take it to read the newest item outside their processing lock. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

protected:
    /** Applies the add rules and returns the slot the new item must be written to: appended to
        an empty list, inserted as the newest after the list was mixed, or in place of the newest
        (which keeps its gain) when it has not been mixed since the last add or reset. A full pool
        also replaces the newest. The caller holds the lock. */
    int slotForNewItem() noexcept;

    /** Drops item index + 1 (the next older) and the gain of item index. */
    void dropOlderThan (int index) noexcept;

    int slotOf (int index) const noexcept               { return order[(size_t) index]; }

    /** Called under the lock when the pool must hold `slots` items; the kept item (newest) is
        in slot `keptSlot`, or -1 when the list is empty. Returns the slot the kept item now uses. */
    virtual int resizePool (int slots, int keptSlot) = 0;
    virtual void clearHistory (int slot) noexcept = 0;

    juce::CriticalSection lock; // recursive and priority-inheriting
    bool prepared = false;
    double sampleRate = 44100.0;
    int blockSize = 0;
    double fadeTime = 0.01;
    float gainIncrement = 1.0f;
    std::vector<int> order;      // slot indices, 0 the newest
    std::vector<float> gains;    // gains[i] fades item i in over item i + 1
    std::vector<int> freeSlots;
    bool consumed = false;
    int poolSize = 0;
    juce::AudioBuffer<float> inputCopy, scratch;

private:
    void updateIncrement() noexcept;
    void keepNewestOnly() noexcept;
    void sizePool();
    static int poolSizeFor (double sampleRate, int blockSize, double fadeTime);
};

//==============================================================================
/** Replaces a running state of a processor (a delay tap, a resampler state) without a click:
    the newest item fades in linearly over the fade time on top of the older ones, which keep
    running; when an item is fully in, the next older one is dropped. Items are never changed by
    the list once added: a change means a new item.

    Item must be default-constructible and copy-assignable. The per-sample form (mixNextSample)
    asks the caller to read each item; the block form (processBlock) needs of an item
        void process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output)
    where input and output may be the same memory. An item with `void clearHistory()` has it
    called by reset and prepare.

    Threads: prepare and setFadeTime off the audio thread; add, reset and the mixing from any
    thread, never allocating. The per-sample form does not take the lock: its owner serialises
    it with add and reset (its processing lock). */
template <typename Item>
class CrossfadeList : public CrossfadeListBase
{
public:
    CrossfadeList()                                     { slots.resize ((size_t) getCapacity()); }
    ~CrossfadeList() override = default;

    /** Adds a new state (copied into a pool slot). See slotForNewItem for the rules: a burst of
        adds between two mixes gives one fade towards the last of them; the first add after a
        reset replaces the kept item at once. */
    void add (const Item& item)
    {
        const juce::ScopedLock sl (lock);
        slots[(size_t) slotForNewItem()] = item;
    }

    /** Item i, 0 the newest; the caller holds the lock or the owner's processing lock. */
    Item& getItem (int index) noexcept                  { return slots[(size_t) slotOf (index)]; }
    const Item& getItem (int index) const noexcept      { return slots[(size_t) slotOf (index)]; }

    /** One sample of the mix. read (Item&) -> StereoSample (or StereoSamplePair) is called once
        for every item, oldest first. No item gives silence. */
    template <typename ReadFunction>
    auto mixNextSample (ReadFunction&& read) noexcept
    {
        using Sample = std::decay_t<decltype (read (std::declval<Item&>()))>;
        const auto count = (int) order.size();
        if (count == 0)
            return Sample {};

        auto result = read (slots[(size_t) order[(size_t) (count - 1)]]);

        for (int i = count - 2; i >= 0; --i)
        {
            const auto s = read (slots[(size_t) order[(size_t) i]]);
            auto& g = gains[(size_t) i];
            g += gainIncrement;

            if (g < 1.0f)
            {
                fadeInto (g, s, result);
            }
            else
            {
                result = s;
                dropOlderThan (i);
            }
        }

        consumed = true;
        return result;
    }

    /** The one item of a list that holds exactly one (no fade running), counted as mixed as
        mixNextSample counts it; null otherwise. For an owner that reads a settled item over a
        block; the same locking as mixNextSample. */
    Item* getSteadyItem() noexcept
    {
        if (order.size() != 1)
            return nullptr;

        consumed = true;
        return &slots[(size_t) order.front()];
    }

    /** Runs the items over the buffer in place (the first two channels) and mixes them, under
        the lock. Blocks longer than the prepared size run in pieces. */
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept
    {
        const juce::ScopedLock sl (lock);
        const auto numSamples = buffer.getNumSamples();

        if (order.empty())
        {
            buffer.clear();
            return;
        }

        const auto channels = (size_t) juce::jmin (2, buffer.getNumChannels());
        juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), channels, (size_t) numSamples);
        const auto piece = juce::jmax (1, juce::jmin (inputCopy.getNumSamples(), scratch.getNumSamples()));

        for (int start = 0; start < numSamples; start += piece)
        {
            auto block = whole.getSubBlock ((size_t) start, (size_t) juce::jmin (piece, numSamples - start));
            processPiece (block);
        }

        consumed = true;
    }

private:
    void processPiece (juce::dsp::AudioBlock<float>& out) noexcept
    {
        const auto count = (int) order.size();

        if (count == 1)
        {
            juce::dsp::AudioBlock<const float> in (out);
            slots[(size_t) order.front()].process (in, out);
            return;
        }

        const auto n = out.getNumSamples();
        const auto channels = out.getNumChannels();
        auto copy = juce::dsp::AudioBlock<float> (inputCopy).getSubsetChannelBlock (0, channels).getSubBlock (0, n);
        copy.copyFrom (out);
        const juce::dsp::AudioBlock<const float> in (copy);
        auto work = juce::dsp::AudioBlock<float> (scratch).getSubsetChannelBlock (0, channels).getSubBlock (0, n);

        slots[(size_t) order.back()].process (in, out);

        for (int i = count - 2; i >= 0; --i)
        {
            slots[(size_t) order[(size_t) i]].process (in, work);
            auto& g = gains[(size_t) i];

            for (size_t s = 0; s < n; ++s)
            {
                g += gainIncrement;

                if (g >= 1.0f)
                {
                    out.getSubBlock (s).copyFrom (work.getSubBlock (s));
                    dropOlderThan (i);
                    break;
                }

                for (size_t c = 0; c < channels; ++c)
                    out.setSample ((int) c, (int) s, (1.0f - g) * out.getSample ((int) c, (int) s)
                                                         + g * work.getSample ((int) c, (int) s));
            }
        }
    }

    template <typename T, typename = void>
    struct HasClearHistory : std::false_type {};
    template <typename T>
    struct HasClearHistory<T, std::void_t<decltype (std::declval<T&>().clearHistory())>> : std::true_type {};

    void clearHistory (int slot) noexcept override
    {
        if constexpr (HasClearHistory<Item>::value)
            slots[(size_t) slot].clearHistory();
        else
            juce::ignoreUnused (slot);
    }

    int resizePool (int numSlots, int keptSlot) override
    {
        if ((int) slots.size() == numSlots)
            return keptSlot;

        std::vector<Item> newSlots ((size_t) numSlots);
        if (keptSlot >= 0)
            newSlots[0] = slots[(size_t) keptSlot];

        slots.swap (newSlots);
        return keptSlot >= 0 ? 0 : -1;
    }

    std::vector<Item> slots;

    JUCE_DECLARE_NON_COPYABLE (CrossfadeList)
};

} // namespace qzfx
