// Lumidra Delay's editor: the layout table, the rate controls following the rate type, tap tempo,
// the enable state, ping-pong from the modes, snapshots and repeated opening.

#include "DelayEditorTestSupport.h"

#include "EditorSnapshots.h"
#include "ui/PresetDeletion.h"

#include "delay/editor/DelayModuleDisplay.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace delaytest;

namespace
{

// Returns the high-resolution tick count from the given number of seconds before now. The tap
// tests write it into lastTapTicks, so the next onTapTempo sees that interval without sleeping;
// for example, ticksAgo (0.4) followed by a tap should give about 400 ms.
juce::int64 ticksAgo (double seconds)
{
    return juce::Time::getHighResolutionTicks() - juce::Time::secondsToHighResolutionTicks (seconds);
}
} // namespace

TEST_F (DelayEditorTest, LayoutPlacesEveryControlAtItsDesignPosition)
{
    openEditor();
    auto& e = *editor;

    // The name is the path findByName resolves inside the editor, and x and y are the expected
    // top-left in editor coordinates. A non-null asset also pins the width to that sprite's frame
    // width; nullptr rows, such as text fields and labels, skip the width check.
    struct Row { const char* name; int x, y; const char* asset; };
    const Row rows[] = {
        { "backgroundImage", 0, 0, "background-delay" },
        { "delayModuleDisplay->glow", 469, 110, "vek-delay-glow" },
        { "pluginLogoButton", 17, 17, "delay-plugin-logo" },
        { "delayModuleDisplay->prevModeButton", 487 - 20, 138 - 25, nullptr },
        { "delayModuleDisplay->modeIcons[0]", 519, 120, "mode-icon-05" },
        { "delayModuleDisplay->modeLabel", 452, 174, nullptr },
        { "globalMixKnob", 504, 229, "sm-knob" },
        { "globalMixLockButton", 555, 337, "mix-lock-button" },
        { "delayFeedbackKnob", 239, 200, "mid-knob" },
        { "delayFeedbackValue", 259, 237, nullptr },
        { "delayRateKnob", 41, 119, "big-knob" },
        { "delayRateValue", 70, 183, nullptr },
        { "delayPingPongButton", 91, 236, "pong-button" },
        { "delayRateTypeButton[1]", 70, 338, "sync-bpm" },
        { "delayRateTypeButton[0]", 106, 338, "sync-sync" },
        { "delayRateTypeButton[2]", 149, 338, "sync-ms" },
        { "tapTempoButton", 227, 146, "tap-tempo-button" },
        { "duckingAmountValue", 828, 282, nullptr },
        { "duckingShapeKnob", 993, 288, "duck-shape" },
        { "delayLpfSlider", 825, 168, nullptr },
        { "delayHpfSlider", 792, 168, nullptr },
        { "inputKnob", 2, 377, "footer-knob" },
        { "outputKnob", 1043, 377, "footer-knob" },
        { "inputGainEditor", 46, 390, nullptr },
        { "outputMeter[1]", 772, 405, "meter" },
        { "bypassImage", 36, 115, "vek-delay-bypass-overlay" },
        { "glareImage", 39, 117, "vek-delay-glare" },
    };

    // Every listed control must be a direct child of the editor, not nested in a panel, since the
    // position is compared in the editor's coordinates. ASSERT_NE ends the test at the first
    // missing name because the following lines dereference c.
    for (const auto& row : rows)
    {
        auto* c = findByName (e, row.name);
        ASSERT_NE (c, nullptr) << row.name;
        EXPECT_EQ (c->getParentComponent(), &e) << row.name;
        EXPECT_EQ (c->getPosition(), juce::Point<int> (row.x, row.y)) << row.name;

        if (row.asset != nullptr)
        {
            // The component's width must come from the sprite sheet's frame bounds, so a sprite of
            // a different size would move this check with it.
            EXPECT_EQ (c->getWidth(), GraphicsResource::getInstance()->getSpriteFrameBounds (row.asset).getWidth()) << row.name;
        }
    }

    // The rate-type buttons, left to right: Custom BPM, Host Sync, ms.
    EXPECT_EQ (e.delayRateTypeButton[1].getX(), 70);
    // The array index is not the screen order: index 1 is leftmost, index 0 in the middle, index 2
    // at the right.
    EXPECT_EQ (e.delayRateTypeButton[0].getX(), 106);
    EXPECT_EQ (e.delayRateTypeButton[2].getX(), 149);

    // Handle sliders: the whole track after the sprite, one shared fill rectangle.
    for (auto* slider : { &e.delayLpfSlider, &e.delayHpfSlider })
    {
        // Each slider is the handle's width plus a 179 px track. Drag sensitivity equals the
        // track, so dragging one track length spans the whole range, and both sliders share one
        // fill rectangle in editor coordinates.
        EXPECT_EQ (slider->getWidth(), slider->handleWidth + 179);
        EXPECT_EQ (slider->getHeight(), slider->handleHeight);
        EXPECT_EQ (slider->getMouseDragSensitivity(), 179);
        EXPECT_EQ (slider->trackFillBounds, juce::Rectangle<int> (819, 184, 210, 4));
    }

    // With origin 1 the low-pass fill runs from the handle to the right end of the track; with
    // origin 0 the high-pass fill runs from the left end to the handle.
    EXPECT_EQ (e.delayLpfSlider.fillOrigin, 1.0f);
    EXPECT_EQ (e.delayHpfSlider.fillOrigin, 0.0f);

    // The ducking meter directly behind the duck-shape knob, bars growing from the right.
    EXPECT_EQ (e.duckingMeter.getBounds(), juce::Rectangle<int> (908, 288, 37, 12));
    // Two 4 px bars at y 0 and y 8 fill the 12 px-high meter, with a 4 px gap between them.
    EXPECT_EQ (e.duckingMeter.meterBounds[0], juce::Rectangle<int> (0, 0, 37, 4));
    EXPECT_EQ (e.duckingMeter.meterBounds[1], juce::Rectangle<int> (0, 8, 37, 4));
    // The meter's child index is one below the knob's, so it is painted immediately before the
    // knob and sits directly behind it.
    EXPECT_EQ (e.getIndexOfChildComponent (&e.duckingMeter) + 1, e.getIndexOfChildComponent (&e.duckingShapeKnob));
    EXPECT_EQ (e.duckingMeter.orientation[0], 1);
    EXPECT_EQ (e.duckingMeter.orientation[1], 1);

    // The credit screen's background is its child; z-order: overlays over the controls,
    // tooltips over those, pop-ups on top.
    EXPECT_EQ (lumidra::test::found (findByName (e.creditScreen, "creditScreenBackground"), "creditScreenBackground").getParentComponent(), &e.creditScreen);
    // A higher child index is painted later, so each EXPECT_GT below states that the first
    // component lies above the second.
    const auto z = [&] (juce::Component* c) { return e.getIndexOfChildComponent (c); };
    EXPECT_GT (z (&e.glareImage), z (&e.delayLpfSlider));
    EXPECT_GT (z (&e.glareImage), z (&e.outputKnob));
    EXPECT_GT (z (e.tooltips.getFirst()), z (&e.glareImage));
    EXPECT_GT (z (e.presetBrowser.get()), z (e.tooltips.getLast()));
    EXPECT_GT (z (e.delayModuleDisplay->modeBrowser.get()), z (e.savePresetDialog.get()));
    EXPECT_EQ (e.delayModuleDisplay->modeBrowser->contentBox.getBounds(), juce::Rectangle<int> (447, 201, 200, 220));
    // There are 15 tooltips in all; a change to the set of controls with tips must update this
    // count.
    EXPECT_EQ (e.tooltips.size(), 15);

    // One filters tooltip serves both filter sliders.
    int filterTips = 0;
    // Tooltips are identified by image name, so the shared filter tip counts once however many
    // sliders use it.
    for (auto* tip : e.tooltips)
        filterTips += tip->imageName == "tooltip-delay-delay-filters" ? 1 : 0;
    EXPECT_EQ (filterTips, 1);
}

TEST_F (DelayEditorTest, RateControlsFollowTheRateType)
{
    openEditor();
    auto& e = *editor;
    auto* rateType = module().delayRateType;

    // For each rate-type choice, this gives the parameter both the knob and the value field must
    // bind to, whether the value shows its unit label, and whether the custom BPM field is
    // visible.
    struct Case { int type; juce::RangedAudioParameter* rate; bool unit; bool bpmVisible; };
    const Case cases[] = {
        { 2, module().delayRateMS, true, false },
        { 0, module().delayRateSync, false, false },
        { 1, module().delayRateSync, false, true },
    };

    for (const auto& c : cases)
    {
        // setPlain converts the choice index into the parameter's normalised value, so the cases
        // can be written as 0, 1 and 2.
        setPlain (rateType, (float) c.type);
        EXPECT_EQ (e.delayRateKnob.parameter, c.rate) << c.type;
        EXPECT_EQ (e.delayRateValue.parameter, c.rate) << c.type;
        EXPECT_EQ (e.delayRateValue.showLabel, c.unit) << c.type;
        EXPECT_EQ (e.delayRateValue.editor.showLabel, c.unit) << c.type;
        EXPECT_EQ (e.delayCustomBPMValue.isVisible(), c.bpmVisible) << c.type;
    }

    // Back on index 2, the value text must carry the "ms" unit.
    setPlain (rateType, 2.0f);
    EXPECT_TRUE (e.delayRateValue.editor.getText().endsWith ("ms")) << e.delayRateValue.editor.getText();

    // From another thread: after the message thread runs.
    std::thread ([&] { setPlain (rateType, 0.0f); }).join();
    // The change came from a non-message thread, so the knob rebinds only after the message loop
    // runs. The loop gives up after waitGiveUpMs, and the ASSERT then fails.
    ASSERT_TRUE (lumidra::test::runMessageLoopUntil ([&] { return e.delayRateKnob.parameter == module().delayRateSync; }, lumidra::test::waitGiveUpMs));

    // Closed before the posted update runs: nothing happens.
    std::thread ([&] { setPlain (rateType, 2.0f); }).join();
    // The editor is destroyed while the rebind for this change is still queued. Draining the queue
    // afterwards must complete without touching the deleted editor.
    closeEditor();
    ASSERT_TRUE (lumidra::test::runPostedMessages());
}

TEST_F (DelayEditorTest, TapsSetTheTimeInOneUndoStepAndTheFirstOnlyArms)
{
    openEditor();
    auto& e = *editor;
    setPlain (module().delayRateType, 0.0f);
    const auto msBefore = normalised (module().delayRateMS);

    // No previous tap is recorded yet, so this tap only stores its time: no undo step, and the
    // rate type stays 0.
    e.onTapTempo();
    EXPECT_TRUE (undoDescriptions().isEmpty()) << "the first tap arms";
    EXPECT_EQ (module().delayRateType->getIndex(), 0);

    e.lastTapTicks = ticksAgo (0.4);
    // An interval of 0.4 s sets the time to about 400 ms and switches the rate type to index 2
    // (ms). Both changes are recorded as one undo step.
    e.onTapTempo();
    EXPECT_EQ (undoDescriptions(), juce::StringArray ("Set delay time by tap button"));
    EXPECT_EQ (module().delayRateType->getIndex(), 2);
    EXPECT_NEAR (module().delayRateMS->get(), 400.0f, 5.0f);
    EXPECT_EQ (e.delayRateKnob.parameter, module().delayRateMS);

    // A tap 2 s or more after the previous one only re-arms.
    e.lastTapTicks = ticksAgo (2.5);
    // A 2.5 s interval is at least 2 s, so this tap only re-arms and the history keeps its single
    // step.
    e.onTapTempo();
    EXPECT_EQ (undoDescriptions().size(), 1);

    // With the type already "ms" only the time changes.
    e.lastTapTicks = ticksAgo (0.25);
    // A 0.25 s interval gives about 250 ms. The type is already ms, so the new step changes only
    // the time.
    e.onTapTempo();
    EXPECT_NEAR (module().delayRateMS->get(), 250.0f, 5.0f);
    EXPECT_EQ (undoDescriptions().size(), 2);

    auto& undo = *e.undoManagerReference.getUndoManager();
    // Two undos revert both tap steps together: the rate type returns to 0 and the ms value to its
    // exact normalised starting value.
    undo.undo();
    undo.undo();
    EXPECT_EQ (module().delayRateType->getIndex(), 0);
    EXPECT_EQ (normalised (module().delayRateMS), msBefore);
}

TEST_F (DelayEditorTest, GlobalEnableOffHidesTheBigKnobsAndDisablesSixteenControls)
{
    openEditor();
    auto& e = *editor;
    // The cast selects the base-class interface, so 0 and 1 below are normalised values.
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);

    const std::initializer_list<juce::Component*> disabled {
        &e.delayRateValue, &e.delayFeedbackValue, &e.delayCustomBPMValue, &e.delayPingPongButton, &e.delayLpfSlider,
        &e.delayHpfSlider, &e.tapTempoButton, &e.delayRateTypeButton[0], &e.delayRateTypeButton[1], &e.delayRateTypeButton[2],
        &e.duckingAmountValue, &e.duckingShapeKnob, &e.duckingMeter, &e.globalMixKnob, &e.globalMixValue, &e.globalMixLockButton
    };
    // The ASSERT keeps the list in step with the sixteen controls the test name promises.
    ASSERT_EQ (disabled.size(), 16u);
    const std::initializer_list<juce::Component*> untouched { &e.inputKnob, &e.outputKnob, &e.inputGainEditor,
                                                              &e.outputGainEditor, &e.inputMeter[0], &e.outputMeter[1] };

    // Off comes first, so the on pass also proves that every disabled control is re-enabled.
    for (bool on : { false, true })
    {
        enable->setValueNotifyingHost (on ? 1.0f : 0.0f);
        // The checks run only after posted messages, so the editor may apply the enable state
        // asynchronously.
        ASSERT_TRUE (lumidra::test::runPostedMessages());
        EXPECT_EQ (e.delayRateKnob.isVisible(), on);
        EXPECT_EQ (e.delayFeedbackKnob.isVisible(), on);

        for (auto* c : disabled)
            EXPECT_EQ (c->isEnabled(), on) << c->getName() << " " << on;

        for (auto* c : untouched)
            EXPECT_TRUE (c->isEnabled()) << c->getName();
    }
}

TEST_F (DelayEditorTest, RadioButtonsAndSwitchesShowTheirRows)
{
    openEditor();
    auto& e = *editor;

    // A selected rate-type button shows row 0 whatever the mouse does; the others rows 1 to 3.
    EXPECT_EQ (e.delayRateTypeButton[0].frames[SpriteButton::frameIndex (true, false, true, true)].row, 0);
    // Each frameIndex combination selects an entry whose row is the sprite row drawn for that
    // button state.
    EXPECT_EQ (e.delayRateTypeButton[0].frames[SpriteButton::frameIndex (false, false, false, false)].row, 1);
    EXPECT_EQ (e.delayRateTypeButton[0].frames[SpriteButton::frameIndex (false, false, false, true)].row, 3);

    // Ping-pong shows rows 0 to 2 when on, the mix lock rows 3 to 5.
    EXPECT_EQ (e.delayPingPongButton.frames[SpriteButton::frameIndex (true, false, false, false)].row, 0);
    EXPECT_EQ (e.delayPingPongButton.frames[SpriteButton::frameIndex (false, false, false, false)].row, 3);
    EXPECT_EQ (e.globalMixLockButton.frames[SpriteButton::frameIndex (true, false, false, false)].row, 3);
    EXPECT_EQ (e.tapTempoButton.frames[SpriteButton::frameIndex (false, false, false, true)].row, 1);
    EXPECT_EQ (e.tapTempoButton.frames[SpriteButton::frameIndex (false, false, true, false)].row, 0);

    // Clicking the lit rate-type button records nothing.
    setPlain (module().delayRateType, 0.0f);
    e.delayRateTypeButton[0].triggerClick();
    // JUCE's triggerClick posts its click, so the queue must run before the history is checked.
    ASSERT_TRUE (lumidra::test::runPostedMessages());
    EXPECT_TRUE (undoDescriptions().isEmpty());
}

TEST_F (DelayEditorTest, ModesSetPingPongInTheirOwnUndoStep)
{
    openEditor();
    auto& display = *editor->delayModuleDisplay;
    auto* pingPong = module().delayPingPong;
    const auto& modes = processor->getModeManager()->getModes();

    // A fresh editor shows the switch as the processor plays it, and the default mode agrees.
    EXPECT_EQ (editor->delayPingPongButton.getToggleState(), pingPong->get());
    // getVarPointer returns null when the current mode has no "pingpong" property; only a mode
    // that carries one is compared with the switch.
    if (const auto* value = modes.getReference (display.getCurrentModeIndex()).properties.getVarPointer ("pingpong"))
    {
        EXPECT_EQ ((int) *value != 0, pingPong->get());
    }

    // The shipped modes leave the switch alone: two of them get a setting, as a mode may carry.
    int pingPongMode = -1, plainMode = -1;
    // This picks the first two modes other than the current one, so each later modeChosen is a
    // real change of mode.
    for (int i = 0; i < modes.size(); ++i)
    {
        if (i == display.getCurrentModeIndex())
            continue;
        if (pingPongMode < 0)
            pingPongMode = i;
        else if (plainMode < 0)
            plainMode = i;
    }
    ASSERT_GE (pingPongMode, 0);
    ASSERT_GE (plainMode, 0);
    // getModes is const, so the casts edit the manager's live mode records in place; the changed
    // properties take effect on the next modeChosen.
    const_cast<ModeManager::Mode&> (modes.getReference (pingPongMode)).properties.set ("pingpong", 1);
    auto& record = const_cast<ModeManager::Mode&> (modes.getReference (plainMode));
    record.properties.set ("pingpong", 0);

    pingPong->setValueNotifyingHost (0.0f);
    const auto modeBefore = display.getCurrentModeIndex();
    auto& undo = *editor->undoManagerReference.getUndoManager();

    // The transaction is opened here under the browser's name, so the mode change and the
    // ping-pong change it causes land in one step.
    undo.beginNewTransaction ("ModeBrowser change mode");
    display.modeChosen (pingPongMode);
    EXPECT_TRUE (pingPong->get());
    EXPECT_TRUE (editor->delayPingPongButton.getToggleState());
    EXPECT_EQ (undoDescriptions().size(), 1);

    // One undo restores both the switch and the previous mode index, which shows they were
    // recorded together.
    undo.undo();
    EXPECT_FALSE (pingPong->get());
    EXPECT_EQ (display.getCurrentModeIndex(), modeBefore);
    EXPECT_FALSE (editor->delayPingPongButton.getToggleState());

    // A mode document's value outside 0 to 1 is clamped.
    record.properties.set ("pingpong", 7);
    undo.beginNewTransaction ("ModeBrowser change mode");
    // A value of 7 is treated as on.
    display.modeChosen (plainMode);
    EXPECT_TRUE (pingPong->get());

    // Without the property the switch stays as it is.
    record.properties.remove ("pingpong");
    undo.beginNewTransaction ("ModeBrowser change mode");
    display.modeChosen (pingPongMode);
    undo.beginNewTransaction ("ModeBrowser change mode");
    // pingPongMode first sets the switch on; plainMode, now without the property, must leave it
    // on.
    display.modeChosen (plainMode);
    EXPECT_TRUE (pingPong->get());
}

// Every look (default, bypassed, credit screen, each pop-up, a tooltip) at UI size 100 and 150
// and snapshot scale 2, written with a contact sheet to editor-snapshots/delay.
TEST_F (DelayEditorTest, SnapshotsOfEveryLookShowNoPlaceholderAndTheDensityDrawn)
{
    openEditor();
    // On screen, as in a host: the save dialog gives its name field the keyboard focus.
    lumidra::test::TestWindow window (1641, 638);
    window.addAndMakeVisible (*wrapper);
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);
    ASSERT_GT (editor->tooltips.size(), 0);

    const auto looks = lumidra::test::everyEditorLook (*editor, *enable, *editor->delayModuleDisplay, 0);

    lumidra::test::snapshotEveryLook (*wrapper, 1094, looks, "delay", "background-delay");
}

TEST_F (DelayEditorTest, OpensAndClosesRepeatedlyWhileAutomatedAndRendering)
{
    // The processor is prepared before the audio thread starts calling processBlock.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioProcessorParameter* automated[] = {
        processor->globalEnableParam, processor->getModeManager()->getModeParameter(), module().delayRateType,
        module().delayPingPong, module().delayFeedback, processor->inOutGain.inputGainParam,
        processor->inOutGain.outputGainParam, processor->globalMixParam,
    };

    std::atomic<bool> running { true };
    std::thread automation ([&]
    {
        // The fixed seed makes the sequence of automated values the same on every run.
        juce::Random random (3);
        while (running)
        {
            for (auto* p : automated)
                p->setValueNotifyingHost (random.nextFloat());
            // The 1 ms pause keeps the automation thread from saturating the message queue with
            // posted updates.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            block.clear();
            // Each block is silent except for an impulse at the first sample of channel 0, so the
            // delay always has signal to process.
            block.setSample (0, 0, 0.5f);
            processor->processBlock (block, midi);
        }
    });

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        openEditor();
        // Each cycle lets the editor's timers and posted updates run against live automation
        // before it is destroyed.
        lumidra::test::runMessageLoopFor (2);
        closeEditor();
    }

    // Both threads stop before they are joined. Draining the queue afterwards must be harmless
    // even though updates may have been posted after the last close.
    running = false;
    automation.join();
    audio.join();
    ASSERT_TRUE (lumidra::test::runPostedMessages());

    // A new editor starts with the tap tempo unarmed.
    openEditor();
    // -1 means no tap has been recorded, so the first tap in a new editor only arms.
    EXPECT_EQ (editor->lastTapTicks, -1);
    // This pairs with prepareToPlay at the start of the test.
    processor->releaseResources();
}
