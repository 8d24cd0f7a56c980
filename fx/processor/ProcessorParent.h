#pragma once

#include "fx/processor/ParamMapperSourceSet.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace qzfx
{

/** What the nodes of a tree need of the object that owns it (the plug-in processor): the lock
    that guards every node's state and the parameter sources their mappers read. The owner
    derives from it, so the effect library never sees the plug-in framework. */
class ProcessorParent : public ParamMapperSourceSet
{
public:
    // Mappers register with the sources under the processing lock, possibly on another thread
    // than the one a source notifies on.
    ProcessorParent()                   { setSourceListenerLock (&processingLock); }
    ~ProcessorParent() override         = default;

    /** Recursive and priority-inheriting: taken by the audio path for a whole block, by nodes
        again through their parent pointer, and on the message thread around graph edits,
        preparation and state changes. */
    juce::CriticalSection processingLock;

    /** Marks, for its lifetime, the calling thread as the one running an audio block with the
        processing lock held (create it after taking the lock): nodes on that thread then skip
        taking the lock again, once per node and block. */
    class ScopedAudioBlock
    {
    public:
        explicit ScopedAudioBlock (ProcessorParent& p) noexcept : parent (p)
        {
            parent.audioBlockThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
        }

        ~ScopedAudioBlock() noexcept    { parent.audioBlockThread.store (nullptr, std::memory_order_relaxed); }

    private:
        ProcessorParent& parent;
        JUCE_DECLARE_NON_COPYABLE (ScopedAudioBlock)
    };

    /** True on the thread inside a ScopedAudioBlock, which holds the processing lock. */
    bool isInAudioBlockOnThisThread() const noexcept
    {
        return audioBlockThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
    }

private:
    // Written and compared only by the thread that holds the processing lock; another thread
    // never finds its own id here.
    std::atomic<juce::Thread::ThreadID> audioBlockThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ProcessorParent)
};

} // namespace qzfx
