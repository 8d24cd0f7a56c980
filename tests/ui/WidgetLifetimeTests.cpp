// Widgets opened and closed while another thread automates their parameters, as a host does
// while the user opens and closes the editor: refreshes of closed widgets never run.

#include "UiTestSupport.h"

#include "ui/DraggableParamValue.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteKnob.h"
#include "ui/TarmelAudioProcessorEditor.h"
#include "ui/ValueEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumidra::test;

TEST (WidgetLifetime, EditorsCloseSafelyWhileAnotherThreadAutomates)
{
    WidgetImages images;
    WidgetTestProcessor processor;
    std::atomic<bool> running { true };
    std::atomic<int> changes { 0 };

    std::thread automation ([&]
    {
        for (int i = 0; running; ++i)
        {
            const auto v = (float) (i % 100) / 100.0f;
            processor.time->setValueNotifyingHost (v);
            processor.gain->setValueNotifyingHost (1.0f - v);
            processor.toggle->setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f);
            ++changes;
            std::this_thread::yield();
        }
    });

    for (int cycle = 0; cycle < 60; ++cycle)
    {
        auto editor = std::make_unique<BareEditor> (processor);
        SpriteKnob knob;
        DraggableParamValue value;
        SpriteParamToggleButton toggle;
        editor->addAndMakeVisible (knob);
        editor->addAndMakeVisible (value);
        editor->addAndMakeVisible (toggle);
        knob.setSprite ("big-knob");
        knob.createValueEditor (10, 10, "value-editor");
        knob.setParameter (processor.time, &editor->undoManagerReference);
        value.setParameter (processor.gain, &editor->undoManagerReference);
        toggle.attach (processor.toggle, &editor->undoManagerReference);

        // Each editor lives through automation, however slowly a busy machine runs the thread
        // (the bound only ends a test whose thread is stuck).
        const auto seen = changes.load();
        const bool automated = runMessageLoopUntil ([&] { return changes.load() > seen + 5; }, 60000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        editor->removeAllChildren();

        if (! automated)
        {
            ADD_FAILURE() << "no automation while editor " << cycle << " was open";
            break;
        }
    }

    running = false;
    automation.join();
    EXPECT_TRUE (runPostedMessages()) << "refreshes posted for closed widgets";
    EXPECT_GT (changes.load(), 60);
}
