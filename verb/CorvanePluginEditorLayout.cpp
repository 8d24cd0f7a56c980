// Lumidra Verb's editor layout: names, images, positions and z-order of every component of the
// 1094 x 425 design, the value boxes of four knobs, the tooltips and the pop-ups' boxes. Rows are
// added in order, so later rows lie above earlier ones.

#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/ValueEditor.h"
#include "verb/CorvanePluginEditor.h"

// Dereferences reverbModuleDisplay, so initModuleDisplay must already have created it. The pop-ups
// below take the editor's current size, so the editor must be sized before this runs.
void CorvanePluginEditor::initUI_pregen()
{
    auto& display = *reverbModuleDisplay;

    // Each helper loads the asset, if any, and then hands the component to place with its name and
    // position, which also adds it in call order.
    const auto image = [] (juce::Component& parent, ImageComponent& c, const char* name, const char* asset, int x, int y)
    {
        c.setImage (asset);
        place (parent, c, name, x, y);
    };
    const auto button = [] (juce::Component& parent, SpriteButton& c, const char* name, const char* asset, int x, int y)
    {
        c.setSprite (asset);
        place (parent, c, name, x, y);
    };
    // Takes the same object twice, once through its Component base for placing and once through
    // its SpriteComponentBase base for the sprite.
    const auto sprite = [] (juce::Component& parent, juce::Component& c, SpriteComponentBase& s, const char* name,
                            const char* asset, int x, int y)
    {
        s.setSprite (asset);
        place (parent, c, name, x, y);
    };
    // Components with no asset get an explicit size before placing.
    const auto sized = [] (juce::Component& parent, juce::Component& c, const char* name, int x, int y, int w, int h)
    {
        c.setSize (w, h);
        place (parent, c, name, x, y);
    };

    // Header and background.
    image (*this, backgroundImage, "backgroundImage", "background-verb", 0, 0);
    // Credit-screen items are placed inside creditScreen, so their positions are relative to that
    // screen.
    image (creditScreen, creditScreenBackground, "creditScreenBackground", "vek-verb-credit-screen", 0, 0);
    // The glow is added before the mode buttons and icons, so it lies beneath them.
    image (*this, display.glow, "reverbModuleDisplay->glow", "vek-reverb-glow", 470, 110);
    button (*this, pluginLogoButton, "pluginLogoButton", "verb-plugin-logo", 17, 17);
    button (*this, undoButton, "undoButton", "undo-button", 250, 18);
    button (*this, redoButton, "redoButton", "redo-button", 290, 18);
    sized (*this, presetName, "presetName", 403, 16, 205, 42);
    button (*this, presetPrevButton, "presetPrevButton", "prev-preset-button", 608, 17);
    button (*this, presetNextButton, "presetNextButton", "next-preset-button", 650, 17);
    button (*this, presetSaveButton, "presetSaveButton", "save-button", 702, 18);
    button (*this, tooltipToggleButton, "tooltipToggleButton", "tooltip-button", 936, 18);
    button (*this, bypassButton, "bypassButton", "bypass-button", 988, 18);

    // Module display.
    button (*this, display.prevModeButton, "reverbModuleDisplay->prevModeButton", "vek-prev-mode", 487, 138);
    button (*this, display.nextModeButton, "reverbModuleDisplay->nextModeButton", "vek-next-mode", 599, 138);

    // A missing first icon is skipped here. initUI_postgen only stacks icons when the first one
    // exists.
    if (auto* firstIcon = display.modeIcons[0])
        sprite (*this, *firstIcon, *firstIcon, "reverbModuleDisplay->modeIcons[0]", "mode-icon-01", 519, 120);

    display.modeLabel->hamburgerIcon = "hamburger-icon";
    // The label's icon box is the size of one frame of the hamburger sprite.
    display.modeLabel->iconBounds = GraphicsResource::getInstance()->getSpriteFrameBounds ("hamburger-icon").toFloat();
    display.modeLabel->iconMargin = juce::BorderSize<int> (0, 0, 0, 8);
    sized (*this, *display.modeLabel, "reverbModuleDisplay->modeLabel", 452, 174, 190, 25);

    // Reverb, ducker, mix and footer controls.
    sprite (*this, reverbTimeKnob, reverbTimeKnob, "reverbTimeKnob", "big-knob", 41, 119);
    sized (*this, reverbTimeValue, "reverbTimeValue", 70, 184, 96, 25);
    sprite (*this, reverbDepthKnob, reverbDepthKnob, "reverbDepthKnob", "mid-knob", 239, 200);
    sized (*this, reverbDepthValue, "reverbDepthValue", 259, 237, 60, 25);
    sprite (*this, reverbModKnob, reverbModKnob, "reverbModKnob", "vek-tweak-knob-bipolar", 902, 146);
    sprite (*this, reverbPreDelayKnob, reverbPreDelayKnob, "reverbPreDelayKnob", "vek-tweak-knob", 811, 146);
    button (*this, reverbPreDelaySyncButton, "reverbPreDelaySyncButton", "pre-delay-sync-button", 849, 221);
    sprite (*this, reverbColorKnob, reverbColorKnob, "reverbColorKnob", "vek-tweak-knob-bipolar", 993, 146);
    sprite (*this, globalMixKnob, globalMixKnob, "globalMixKnob", "sm-knob", 504, 229);
    sized (*this, globalMixValue, "globalMixValue", 522, 259, 50, 25);
    button (*this, globalMixLockButton, "globalMixLockButton", "mix-lock-button", 555, 337);
    sized (*this, duckingAmountValue, "duckingAmountValue", 834, 292, 42, 25);
    sprite (*this, duckingShapeKnob, duckingShapeKnob, "duckingShapeKnob", "duck-shape", 999, 300);
    // Fields: the bars' rectangles in editor coordinates; the meter is placed after the layout.
    duckingMeter.meterBounds[0] = { 914, 299, 37, 4 };
    duckingMeter.meterBounds[1] = { 914, 307, 37, 4 };
    button (*this, reverbResetButton, "reverbResetButton", "overload-reset-button", 443, 366);
    sprite (*this, inputKnob, inputKnob, "inputKnob", "footer-knob", 2, 377);
    sprite (*this, outputKnob, outputKnob, "outputKnob", "footer-knob", 1043, 377);
    sized (*this, inputGainEditor, "inputGainEditor", 46, 390, 57, 20);
    sized (*this, outputGainEditor, "outputGainEditor", 987, 390, 57, 20);
    sprite (*this, inputMeter[0], inputMeter[0], "inputMeter[0]", "meter", 115, 396);
    sprite (*this, inputMeter[1], inputMeter[1], "inputMeter[1]", "meter", 115, 405);
    sprite (*this, outputMeter[0], outputMeter[0], "outputMeter[0]", "meter", 772, 396);
    sprite (*this, outputMeter[1], outputMeter[1], "outputMeter[1]", "meter", 772, 405);

    // Credit screen.
    button (creditScreen, creditPdfButton, "creditPdfButton", "vek-pdf-button", 361, 325);
    button (creditScreen, creditUpdateButton, "creditUpdateButton", "vek-update-button", 507, 325);
    button (creditScreen, creditSupportButton, "creditSupportButton", "vek-support-button", 673, 325);
    sized (creditScreen, creditVersionLabel, "creditVersionLabel", 0, 167, 1094, 32);
    // The five scale buttons sit in a row at y 30, with gaps that follow the widths of their
    // images.
    button (creditScreen, uiScaleButtons[0], "uiScaleButtons[0]", "gui-size-xs", 425, 30);
    button (creditScreen, uiScaleButtons[1], "uiScaleButtons[1]", "gui-size-s", 478, 30);
    button (creditScreen, uiScaleButtons[2], "uiScaleButtons[2]", "gui-size-default", 525, 30);
    button (creditScreen, uiScaleButtons[3], "uiScaleButtons[3]", "gui-size-l", 609, 30);
    button (creditScreen, uiScaleButtons[4], "uiScaleButtons[4]", "gui-size-xl", 655, 30);
    button (creditScreen, creditCloseButton, "creditCloseButton", "close-button", 24, 25);

    // Value boxes of the small knobs.
    const struct { SpriteKnob& knob; const char* background; int x, y; } valueEditors[] = {
        { reverbModKnob, "value-editor-large-top", 899, 110 },
        { reverbPreDelayKnob, "value-editor-large-top", 808, 110 },
        { reverbColorKnob, "value-editor-large-top", 989, 110 },
        { duckingShapeKnob, "value-editor", 985, 249 },
    };

    // Each knob creates its value box at the given position with its background image.
    for (const auto& v : valueEditors)
    {
        v.knob.createValueEditor (v.x, v.y, v.background);

        // The text editor is inset 4 from the left and is 10 narrower than the box. jmax keeps the
        // width at 0 for a box narrower than 10.
        if (auto* box = v.knob.valueEditor.get())
            box->editor.setBounds (4, 1, juce::jmax (0, box->getWidth() - 10), 18);
    }

    // Overlays.
    image (*this, bypassImage, "bypassImage", "vek-verb-bypass-overlay", 36, 115);
    image (*this, glareImage, "glareImage", "vek-reverb-glare", 38, 117);

    // Tooltips.
    addTooltipFor ("tooltip-verb-history", 160, 62, { &undoButton, &redoButton });
    addTooltipFor ("tooltip-verb-preset", 380, 61, { &presetPrevButton, &presetNextButton, &presetName });
    addHeaderTooltip ("tooltip-verb-save-new", 618, &presetSaveButton);
    addHeaderTooltip ("tooltip-verb-toggle", 778, &tooltipToggleButton);
    addHeaderTooltip ("tooltip-verb-bypass", 858, &bypassButton);
    addTooltipFor ("tooltip-verb-reverb-mode", 516, 201, { display.modeLabel.get() });
    addTooltipForPair ("tooltip-verb-reverb-time", 204, 155, &reverbTimeKnob, &reverbTimeValue);
    addTooltip ("tooltip-verb-low-color", 576, 237, &reverbModKnob);
    addTooltip ("tooltip-verb-pre", 437, 233, &reverbPreDelayKnob);
    addTooltip ("tooltip-verb-color", 665, 235, &reverbColorKnob);
    addTooltipForPair ("tooltip-verb-reverb-depth", 347, 207, &reverbDepthKnob, &reverbDepthValue);
    addTooltipFor ("tooltip-verb-ducking", 569, 144, { &duckingAmountValue, &duckingShapeKnob });
    addTooltipForPair ("tooltip-verb-global-mix", 156, 228, &globalMixKnob, &globalMixValue);
    addFooterTooltip ("tooltip-verb-input", 1, &inputKnob, &inputGainEditor);
    addFooterTooltip ("tooltip-verb-output", 828, &outputKnob, &outputGainEditor);

    // Pop-ups: each covers the editor, hidden until opened.
    const struct { PopUpModal* popUp; const char* name; juce::Rectangle<int> box; } popUps[] = {
        { presetBrowser.get(), "presetBrowser", { 403, 62, 289, 310 } },
        { deletePresetDialog.get(), "deletePresetDialog", { 403, 62, 289, 144 } },
        { savePresetDialog.get(), "savePresetDialog", { 364, 67, 418, 200 } },
        { display.modeBrowser.get(), "reverbModuleDisplay->modeBrowser", { 447, 201, 200, 220 } },
    };

    // Pop-ups that do not exist are skipped.
    for (const auto& p : popUps)
    {
        if (p.popUp == nullptr)
            continue;

        p.popUp->setName (p.name);
        // Each pop-up covers the whole editor while its content sits in the given box. Index -1
        // adds it on top of everything placed above. addChildComponent leaves its visibility
        // unchanged, so it stays hidden until opened.
        p.popUp->setBounds (0, 0, getWidth(), getHeight());
        p.popUp->contentBox.setBounds (p.box);
        addChildComponent (p.popUp, -1);
    }
}
