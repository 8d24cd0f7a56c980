// The reverb editor's layout, row by row: name, parent, position, size (its image's unless the
// row gives one), visibility once the editor is open, and z-order in row order.

#include "ReverbEditorTestSupport.h"

#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/ValueEditor.h"

using namespace lumidra::test;

namespace
{
// How a row's expected size is found: sprite takes the frame bounds of the row's asset from
// GraphicsResource, image takes that asset's whole image size, and given takes the row's own width
// and height.
enum class Size { sprite, image, given };
// Whether the component is expected to be visible right after openEditor; rows that leave it out
// expect it shown.
enum class Shown { yes, no };

// One expected component, looked up by its name anywhere under the editor; the defaulted fields
// let most rows stop after the size kind.
struct Row
{
    const char* name;
    // Picks the expected parent (the credit screen when true, the editor itself otherwise) and
    // which of the two z-order counters the row is checked against.
    bool onCreditScreen;
    // Top-left corner in the parent's coordinates, before any grown click area is added.
    int x, y;
    // Key handed to GraphicsResource for sprite and image rows; given rows pass nullptr and never
    // read it.
    const char* asset;
    Size size;
    // Read only for Size::given rows; the other kinds take their size from the asset.
    int width = 0, height = 0;
    Shown shown = Shown::yes;
    /** Click area grown after the layout (left, top, right, bottom). */
    int growLeft = 0, growTop = 0, growRight = 0, growBottom = 0;
};

// Row order is itself asserted: within each parent every row must sit above the row before it, so
// moving a row changes the z-order the test demands. Names such as "reverbModuleDisplay->glow" or
// "inputMeter[0]" are passed to findByName exactly as written.
const Row rows[] = {
    { "backgroundImage", false, 0, 0, "background-verb", Size::image },
    { "creditScreenBackground", true, 0, 0, "vek-verb-credit-screen", Size::image },
    { "reverbModuleDisplay->glow", false, 470, 110, "vek-reverb-glow", Size::image },
    { "pluginLogoButton", false, 17, 17, "verb-plugin-logo", Size::sprite },
    { "undoButton", false, 250, 18, "undo-button", Size::sprite },
    { "redoButton", false, 290, 18, "redo-button", Size::sprite },
    { "presetName", false, 403, 16, nullptr, Size::given, 205, 42 },
    { "presetPrevButton", false, 608, 17, "prev-preset-button", Size::sprite },
    { "presetNextButton", false, 650, 17, "next-preset-button", Size::sprite },
    { "presetSaveButton", false, 702, 18, "save-button", Size::sprite },
    { "tooltipToggleButton", false, 936, 18, "tooltip-button", Size::sprite },
    { "bypassButton", false, 988, 18, "bypass-button", Size::sprite },
    { "reverbModuleDisplay->prevModeButton", false, 487, 138, "vek-prev-mode", Size::sprite, 0, 0, Shown::yes, 20, 25, 10, 25 },
    { "reverbModuleDisplay->nextModeButton", false, 599, 138, "vek-next-mode", Size::sprite, 0, 0, Shown::yes, 10, 25, 20, 25 },
    { "reverbModuleDisplay->modeIcons[0]", false, 519, 120, "mode-icon-01", Size::sprite },
    { "reverbModuleDisplay->modeLabel", false, 452, 174, nullptr, Size::given, 190, 25 },
    { "reverbTimeKnob", false, 41, 119, "big-knob", Size::sprite },
    { "reverbTimeValue", false, 70, 184, nullptr, Size::given, 96, 25 },
    { "reverbDepthKnob", false, 239, 200, "mid-knob", Size::sprite },
    { "reverbDepthValue", false, 259, 237, nullptr, Size::given, 60, 25 },
    { "reverbModKnob", false, 902, 146, "vek-tweak-knob-bipolar", Size::sprite },
    { "reverbPreDelayKnob", false, 811, 146, "vek-tweak-knob", Size::sprite },
    { "reverbPreDelaySyncButton", false, 849, 221, "pre-delay-sync-button", Size::sprite },
    { "reverbColorKnob", false, 993, 146, "vek-tweak-knob-bipolar", Size::sprite },
    { "globalMixKnob", false, 504, 229, "sm-knob", Size::sprite },
    { "globalMixValue", false, 522, 259, nullptr, Size::given, 50, 25 },
    { "globalMixLockButton", false, 555, 337, "mix-lock-button", Size::sprite },
    { "duckingAmountValue", false, 834, 292, nullptr, Size::given, 42, 25 },
    { "duckingShapeKnob", false, 999, 300, "duck-shape", Size::sprite },
    { "reverbResetButton", false, 443, 366, "overload-reset-button", Size::sprite, 0, 0, Shown::no },
    { "inputKnob", false, 2, 377, "footer-knob", Size::sprite },
    { "outputKnob", false, 1043, 377, "footer-knob", Size::sprite },
    { "inputGainEditor", false, 46, 390, nullptr, Size::given, 57, 20 },
    { "outputGainEditor", false, 987, 390, nullptr, Size::given, 57, 20 },
    { "inputMeter[0]", false, 115, 396, "meter", Size::sprite },
    { "inputMeter[1]", false, 115, 405, "meter", Size::sprite },
    { "outputMeter[0]", false, 772, 396, "meter", Size::sprite },
    { "outputMeter[1]", false, 772, 405, "meter", Size::sprite },
    // Shown only where a user guide is installed, and the tests' home has none.
    { "creditPdfButton", true, 361, 325, "vek-pdf-button", Size::sprite, 0, 0, Shown::no },
    // Without the guide the two links shown stand 10 px apart, centred under the title.
    { "creditUpdateButton", true, 396, 325, "vek-update-button", Size::sprite },
    { "creditSupportButton", true, 562, 325, "vek-support-button", Size::sprite },
    { "creditVersionLabel", true, 0, 167, nullptr, Size::given, 1094, 32 },
    { "uiscale_50", true, 425, 30, "gui-size-xs", Size::sprite, 0, 0, Shown::yes, 20, 15, 20, 15 },
    { "uiscale_80", true, 478, 30, "gui-size-s", Size::sprite, 0, 0, Shown::yes, 20, 15, 20, 15 },
    { "uiscale_100", true, 525, 30, "gui-size-default", Size::sprite, 0, 0, Shown::yes, 20, 15, 20, 15 },
    { "uiscale_120", true, 609, 30, "gui-size-l", Size::sprite, 0, 0, Shown::yes, 20, 15, 20, 15 },
    { "uiscale_150", true, 655, 30, "gui-size-xl", Size::sprite, 0, 0, Shown::yes, 20, 15, 20, 15 },
    { "creditCloseButton", true, 24, 25, "close-button", Size::sprite },
    { "bypassImage", false, 36, 115, "vek-verb-bypass-overlay", Size::image },
    { "glareImage", false, 38, 117, "vek-reverb-glare", Size::image },
    { "presetBrowser", false, 0, 0, nullptr, Size::given, 1094, 425, Shown::no },
    { "deletePresetDialog", false, 0, 0, nullptr, Size::given, 1094, 425, Shown::no },
    { "savePresetDialog", false, 0, 0, nullptr, Size::given, 1094, 425, Shown::no },
    { "reverbModuleDisplay->modeBrowser", false, 0, 0, nullptr, Size::given, 1094, 425, Shown::no },
};
} // namespace

// Walks the rows first, then checks the parts no row describes: tooltips, the credit screen,
// pop-up boxes, mode icons, the small knobs' value boxes and shared sprite sheets.
TEST_F (ReverbEditorTest, EveryLayoutRowSitsAtItsPositionWithItsImagesSizeParentVisibilityAndOrder)
{
    openEditor();
    auto* graphics = GraphicsResource::getInstance();
    // One counter per parent (0 for the editor, 1 for the credit screen); starting at -1 lets the
    // first row of each parent pass at any index.
    int lastIndex[2] = { -1, -1 };

    for (const auto& row : rows)
    {
        // The cast gives both arms of the conditional the same type, so parent can bind to either
        // the credit screen or the editor.
        auto& parent = row.onCreditScreen ? editor->creditScreen : static_cast<juce::Component&> (*editor);
        auto* c = findByName (*editor, row.name);
        // ASSERT rather than EXPECT ends the test here, since every later step of the loop
        // dereferences c.
        ASSERT_NE (c, nullptr) << row.name;
        EXPECT_EQ (c->getParentComponent(), &parent) << row.name;

        juce::Rectangle<int> size;

        switch (row.size)
        {
            case Size::sprite: size = graphics->getSpriteFrameBounds (row.asset); break;
            case Size::image:  size = graphics->getImageSize (row.asset); break;
            case Size::given:  size = { row.width, row.height }; break;
        }

        // An empty size, for instance a given row left at width 0, would make the bounds check
        // meaningless, so the test stops instead.
        ASSERT_FALSE (size.isEmpty()) << row.name;
        // Negative trims grow the rectangle outward: prevModeButton, with growth 20, 25, 10, 25,
        // is expected at x 467 and y 113, 30 px wider and 50 px taller than its sprite frame.
        const auto expected = juce::Rectangle<int> (row.x, row.y, size.getWidth(), size.getHeight())
                                  .withTrimmedLeft (-row.growLeft).withTrimmedTop (-row.growTop)
                                  .withTrimmedRight (-row.growRight).withTrimmedBottom (-row.growBottom);
        EXPECT_EQ (c->getBounds(), expected) << row.name;
        // Checked straight after openEditor, so rows marked Shown::no must start hidden, not
        // merely become hidden later.
        EXPECT_EQ (c->isVisible(), row.shown == Shown::yes) << row.name;

        // Strictly greater than the last index for the same parent, so two rows naming one
        // component would fail here.
        const int index = parent.getIndexOfChildComponent (c);
        EXPECT_GT (index, lastIndex[row.onCreditScreen ? 1 : 0]) << row.name << " lies above the rows before it";
        lastIndex[row.onCreditScreen ? 1 : 0] = index;
    }

    // The overlays and tooltips lie above every control; the tooltips start hidden.
    const int glare = editor->getIndexOfChildComponent (&editor->glareImage);
    // Exactly 15 tooltips; the two indexed below (2 and 13) rely on this count and order.
    ASSERT_EQ (editor->tooltips.size(), 15);

    for (auto* tooltip : editor->tooltips)
    {
        // Each tooltip lies above the glare overlay yet below the preset browser, so an open
        // browser covers the tooltips.
        EXPECT_GT (editor->getIndexOfChildComponent (tooltip), glare) << tooltip->imageName;
        EXPECT_LT (editor->getIndexOfChildComponent (tooltip), editor->getIndexOfChildComponent (editor->presetBrowser.get()));
        // A tooltip counts as hidden if it is either invisible or fully transparent.
        EXPECT_FALSE (tooltip->isVisible() && tooltip->getAlpha() > 0.0f) << tooltip->imageName;
        // Passes for any top under 300 or a top of exactly 307, so tooltips in the lower half must
        // sit on the 307 line.
        EXPECT_EQ (tooltip->getBounds().getTopLeft().y == 59 || tooltip->getBounds().getTopLeft().y == 307
                       || tooltip->getY() < 300, true);
    }

    // Two samples pin the common 220 by 64 size, one near the top right and one at the lower left
    // edge.
    EXPECT_EQ (editor->tooltips[2]->getBounds(), juce::Rectangle<int> (618, 59, 220, 64));
    EXPECT_EQ (editor->tooltips[13]->getBounds(), juce::Rectangle<int> (1, 307, 220, 64));

    // The credit screen covers everything and starts hidden.
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->creditScreen), editor->getNumChildComponents() - 1);
    // Hidden at start even though it is the topmost child, so it blocks no clicks until shown.
    EXPECT_FALSE (editor->creditScreen.isVisible());

    // Pop-up boxes.
    EXPECT_EQ (editor->presetBrowser->contentBox.getBounds(), juce::Rectangle<int> (403, 62, 289, 310));
    // The delete dialog shares the preset browser's left and top (403, 62) but is only 144 px
    // tall.
    EXPECT_EQ (editor->deletePresetDialog->contentBox.getBounds(), juce::Rectangle<int> (403, 62, 289, 144));
    EXPECT_EQ (editor->savePresetDialog->contentBox.getBounds(), juce::Rectangle<int> (364, 67, 418, 200));
    // The mode browser's box sits under the mode label's row, unlike the other pop-ups.
    EXPECT_EQ (editor->reverbModuleDisplay->modeBrowser->contentBox.getBounds(), juce::Rectangle<int> (447, 201, 200, 220));

    // The mode label's icon, and one icon per mode stacked right above the first.
    auto& display = *editor->reverbModuleDisplay;
    EXPECT_EQ (display.modeLabel->hamburgerIcon, "hamburger-icon");
    EXPECT_EQ (display.modeLabel->iconBounds, graphics->getSpriteFrameBounds ("hamburger-icon").toFloat());
    // juce::BorderSize takes top, left, bottom, right, so this is an 8 px margin on the icon's
    // right side only.
    EXPECT_EQ (display.modeLabel->iconMargin, juce::BorderSize<int> (0, 0, 0, 8));
    // Four icons, one for each mode in the tests' mode list (Hall, Plate, Room, Bloom).
    ASSERT_EQ (display.modeIcons.size(), 4);
    const int firstIcon = editor->getIndexOfChildComponent (display.modeIcons[0]);

    for (int i = 0; i < 4; ++i)
    {
        // Sprite names are numbered from 1: index 3 expects "mode-icon-04".
        EXPECT_EQ (display.modeIcons[i]->spriteName, "mode-icon-0" + juce::String (i + 1));
        // All four icons share one rectangle and overlap exactly; only their alpha tells which one
        // shows.
        EXPECT_EQ (display.modeIcons[i]->getBounds(), juce::Rectangle<int> (519, 120, 76, 50));
        // The icons occupy consecutive child indices, with none of the editor's other children
        // between them.
        EXPECT_EQ (editor->getIndexOfChildComponent (display.modeIcons[i]), firstIcon + i);
        // Only the current mode's icon is opaque; the other three sit at alpha 0 rather than being
        // hidden.
        EXPECT_EQ (display.modeIcons[i]->getAlpha(), i == display.getCurrentModeIndex() ? 1.0f : 0.0f) << i;
    }

    // The rest position equals the icons' shared top-left, the spot they settle at when no change
    // is under way.
    EXPECT_EQ (display.iconRestPosition, juce::Point<int> (519, 120));

    // Value boxes of the four small knobs, in the knobs' parent, with their fields inside.
    const struct { SpriteKnob& knob; juce::Point<int> at; const char* image; } boxes[] = {
        { editor->reverbModKnob, { 899, 110 }, "value-editor-large-top" },
        { editor->reverbPreDelayKnob, { 808, 110 }, "value-editor-large-top" },
        { editor->reverbColorKnob, { 989, 110 }, "value-editor-large-top" },
        { editor->duckingShapeKnob, { 985, 249 }, "value-editor" },
    };

    // Each value box is a child of the editor itself, not of its knob, and is positioned by its
    // own top-left only.
    for (const auto& b : boxes)
    {
        auto* box = b.knob.valueEditor.get();
        ASSERT_NE (box, nullptr) << b.image;
        EXPECT_EQ (box->getParentComponent(), editor);
        EXPECT_EQ (box->getPosition(), b.at);
        EXPECT_EQ (box->imageName, b.image);
        // The text field is inset 4 px from the left and 1 px from the top, 18 px tall and 10 px
        // narrower than its box, clamped at 0: a box 100 px wide gives a field 90 px wide.
        EXPECT_EQ (box->editor.getBounds(), juce::Rectangle<int> (4, 1, juce::jmax (0, box->getWidth() - 10), 18));
    }

    // Both tweak knobs share one sheet; both footer knobs and all four meters share theirs.
    EXPECT_EQ (editor->reverbModKnob.spriteName, editor->reverbColorKnob.spriteName);
    // Equal sprite names mean both footer knobs draw from one sheet.
    EXPECT_EQ (editor->inputKnob.spriteName, editor->outputKnob.spriteName);
}

TEST_F (ReverbEditorTest, DuckingMeterLiesBehindTheShapeKnobInWhiteFillingFromTheRight)
{
    openEditor();
    auto& meter = editor->duckingMeter;

    // A 12 px tall strip holding two 4 px bars, at y 0 and y 8, with a 4 px gap between them.
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (914, 299, 37, 12));
    EXPECT_EQ (meter.meterBounds[0], juce::Rectangle<int> (0, 0, 37, 4));
    EXPECT_EQ (meter.meterBounds[1], juce::Rectangle<int> (0, 8, 37, 4));
    EXPECT_EQ (meter.orientation[0], 1);
    EXPECT_EQ (meter.orientation[1], 1);
    EXPECT_EQ (meter.findColour (TarmelLookAndFeel::meterBarColourId), juce::Colours::white);
    EXPECT_TRUE (meter.isVisible());
    // The first bar reads the ducker module's meter; the second reads channel 1.
    EXPECT_EQ (meter.sources[0].get(), processor->duckerModule.meter);
    EXPECT_EQ (meter.channels[1], 1);
    // The meter sits exactly one step below the shape knob in z-order, so the knob is drawn over
    // it.
    EXPECT_EQ (editor->getIndexOfChildComponent (&meter) + 1, editor->getIndexOfChildComponent (&editor->duckingShapeKnob));

    // The level meters read their nodes.
    EXPECT_EQ (editor->inputMeter[1].meter, processor->inputMeter);
    EXPECT_EQ (editor->inputMeter[1].channel, 1);
    EXPECT_EQ (editor->outputMeter[0].meter, processor->outputMeter);
}

TEST_F (ReverbEditorTest, PreDelaySnapsToSixteenthsOfTheHostTempoWhileSynced)
{
    // Sync is set off before the editor opens, so the editor starts from the unsynced state.
    auto* sync = processor->reverbModule.preDelaySyncParam;
    setParameter (sync, 0.0f);
    openEditor();
    auto& knob = editor->reverbPreDelayKnob;

    // A step of 0 means the knob does not snap.
    EXPECT_FLOAT_EQ (knob.snapSteps[0], 0.0f);

    // The processor tells the editor about the sync switch...
    setParameter (sync, 1.0f);
    // The editor learns of the switch through the message thread, so the loop runs until the
    // change arrives or the wait gives up.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.snapSteps[0] > 0.0f; }, waitGiveUpMs));
    // Index 0 is the plain-drag step; its value depends on the tempo in effect.
    EXPECT_FLOAT_EQ (knob.snapSteps[0], 31.25f);
    EXPECT_FLOAT_EQ (knob.snapSteps[1], 0.0f) << "Shift-drags never snap";

    // ...and about the tempo.
    processor->hostTempo = 100.0;
    // juce's sendChangeMessage delivers asynchronously, so the new step only appears once the
    // message loop below runs.
    processor->tempoBroadcaster.sendChangeMessage();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.snapSteps[0] != 31.25f; }, waitGiveUpMs));
    // Lowering the tempo to 100 bpm makes the step larger: 37.5.
    EXPECT_FLOAT_EQ (knob.snapSteps[0], 37.5f);

    setParameter (sync, 0.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.snapSteps[0] == 0.0f; }, waitGiveUpMs));

    // Reopening registers the new editor once; the old one is gone from the broadcaster.
    closeEditor();
    // Closing the editor must remove it from the broadcaster, leaving no listener that points at a
    // destroyed editor.
    EXPECT_FALSE (processor->tempoBroadcaster.hasListeners());
    openEditor();
    EXPECT_TRUE (processor->tempoBroadcaster.hasListeners());
}

TEST_F (ReverbEditorTest, GlobalEnableOffHidesTwoControlsAndDisablesTwelve)
{
    openEditor();
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);

    juce::Component* hidden[] = { &editor->reverbTimeKnob, &editor->reverbDepthKnob };
    juce::Component* disabled[] = { &editor->reverbTimeValue, &editor->reverbDepthValue, &editor->reverbModKnob,
                                    &editor->reverbPreDelayKnob, &editor->reverbColorKnob, &editor->reverbPreDelaySyncButton,
                                    &editor->duckingAmountValue, &editor->duckingShapeKnob, &editor->duckingMeter,
                                    &editor->globalMixKnob, &editor->globalMixValue, &editor->globalMixLockButton };
    juce::Component* untouched[] = { &editor->inputKnob, &editor->outputKnob, &editor->inputGainEditor,
                                     &editor->outputGainEditor, &editor->inputMeter[0], &editor->outputMeter[1],
                                     &editor->presetSaveButton, &editor->bypassButton };

    // Off, on, then off again, so both directions of the switch are checked, including going back
    // off after on.
    for (const bool on : { false, true, false })
    {
        // The checks follow at once with no message loop run in between, so the editor must react
        // to this change without waiting for a posted message.
        enable->setValueNotifyingHost (on ? 1.0f : 0.0f);

        for (auto* c : hidden)
            EXPECT_EQ (c->isVisible(), on) << c->getName();

        for (auto* c : disabled)
            EXPECT_EQ (c->isEnabled(), on) << c->getName();

        for (auto* c : untouched)
            EXPECT_TRUE (c->isVisible() && c->isEnabled()) << c->getName();

        // The mode display's glow follows the switch in the same way as the two hidden knobs.
        EXPECT_EQ (editor->reverbModuleDisplay->glow.isVisible(), on);
    }

    // An editor opened while off starts in that state.
    closeEditor();
    openEditor();
    EXPECT_FALSE (editor->reverbTimeKnob.isVisible());
    EXPECT_FALSE (editor->globalMixLockButton.isEnabled());
    // When opened in the off state the bypass overlay is fully opaque from the start.
    EXPECT_FLOAT_EQ (editor->bypassImage.getAlpha(), 1.0f);
}

TEST_F (ReverbEditorTest, ResetButtonFollowsMuteAndAClickLetsTheReverbRunAgain)
{
    auto* mute = processor->reverbModule.algorithmicReverb->muteParam;
    openEditor();
    auto& button = editor->reverbResetButton;
    EXPECT_FALSE (button.isVisible());

    // The node mutes itself on the audio thread; the button shows once the message arrives.
    std::thread ([&] { mute->setValueNotifyingHost (1.0f); }).join();
    // The button is still hidden after the join; it changes only when the posted update runs on
    // the message thread.
    EXPECT_FALSE (button.isVisible());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.isVisible(); }, waitGiveUpMs));

    // Several changes before the message thread runs leave the last state.
    std::thread ([&] { mute->setValueNotifyingHost (0.0f); mute->setValueNotifyingHost (1.0f); }).join();
    // Two changes made before the message thread runs end in the last state, muted, whatever the
    // order in which their updates are handled.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (button.isVisible());

    button.triggerClick();
    ASSERT_TRUE (runPostedMessages());
    // The click clears the mute parameter itself, not only the button.
    EXPECT_FALSE (mute->get());
    EXPECT_FALSE (button.isVisible());
    // Clearing the mute through this button leaves nothing in the undo history.
    EXPECT_FALSE (editor->undoManagerReference.getUndoManager()->canUndo());

    // Muted while no editor is open: the next editor shows the button at once.
    closeEditor();
    mute->setValueNotifyingHost (1.0f);
    openEditor();
    // A new editor reads the current mute state while it is built, with no message needed.
    EXPECT_TRUE (editor->reverbResetButton.isVisible());

    // A pending update for a closed editor does nothing.
    std::thread ([&] { mute->setValueNotifyingHost (0.0f); }).join();
    closeEditor();
    // An update is posted for an editor that is then destroyed; draining the messages must still
    // return true.
    ASSERT_TRUE (runPostedMessages());
}

TEST_F (ReverbEditorTest, KnobAndSwitchFramesAndValueStyles)
{
    openEditor();

    EXPECT_EQ (editor->reverbTimeKnob.linesPerState, 4);
    EXPECT_EQ (editor->reverbTimeKnob.getMouseDragSensitivity(), 600);
    EXPECT_EQ (editor->reverbDepthKnob.disabledState, -1);
    EXPECT_EQ (editor->reverbColorKnob.disabledState, 1);
    EXPECT_EQ (editor->globalMixKnob.linesPerState, 4);
    EXPECT_EQ (editor->duckingShapeKnob.overState, 1);
    EXPECT_EQ (editor->duckingShapeKnob.downState, 2);

    juce::String rows;
    for (const auto& f : editor->reverbPreDelaySyncButton.frames)
        rows << f.row;
    // Row indices of all 16 frames, read in order and joined into one string, so a single wrong
    // frame fails the comparison.
    EXPECT_EQ (rows, "0122012234553455");

    EXPECT_EQ (editor->reverbTimeValue.font.getHeight(), 24.0f);
    // The colour used for the value's fourth state (index 3).
    EXPECT_EQ (editor->reverbTimeValue.stateColours[3], juce::Colour (0xFFDFC7E6));
    EXPECT_TRUE (editor->inputGainEditor.spaceBeforeLabel);
    EXPECT_FLOAT_EQ (editor->inputGainEditor.stateAlpha[3], 0.4f);
    // The gain field's text carries a space before the unit, matching spaceBeforeLabel.
    EXPECT_TRUE (editor->inputGainEditor.getText().endsWith (" dB")) << editor->inputGainEditor.getText();
}
