#pragma once

#include "fx/ParamMapperSourceSet.h"

#include <juce_core/juce_core.h>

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

    JUCE_DECLARE_NON_COPYABLE (ProcessorParent)
};

} // namespace qzfx
