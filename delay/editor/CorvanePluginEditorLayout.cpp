// Lumidra Delay's editor layout: names, images, positions and z-order of every component of the
// 1094 x 425 design, the value boxes of the filter sliders and the duck-shape knob, the tooltips
// and the pop-ups' boxes. Rows are added in order, so later rows lie above earlier ones.

#include "delay/editor/CorvanePluginEditor.h"
#include "ui/EditorLayoutSteps.h"
#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/ValueEditor.h"

// Assumes delayModuleDisplay already exists: its glow, mode buttons, icons, label and browser are
// all placed from it.
void CorvanePluginEditor::initUI_pregen()
{
    auto& display = *delayModuleDisplay;

    // Each helper first gives the component its picture or its size, then place adds it under the
    // given name at x, y.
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
    // The component and its sprite interface are passed separately; each call here passes the same
    // object for both.
    const auto sprite = [] (juce::Component& parent, juce::Component& c, SpriteComponentBase& s, const char* name,
                            const char* asset, int x, int y)
    {
        s.setSprite (asset);
        place (parent, c, name, x, y);
    };
    const auto sized = [] (juce::Component& parent, juce::Component& c, const char* name, int x, int y, int w, int h)
    {
        c.setSize (w, h);
        place (parent, c, name, x, y);
    };

    // Background, header and module display.
    image (*this, backgroundImage, "backgroundImage", "background-delay", 0, 0);
    image (creditScreen, creditScreenBackground, "creditScreenBackground", "vek-delay-credit-screen", 0, 0);
    image (*this, display.glow, "delayModuleDisplay->glow", "vek-delay-glow", 469, 110);
    lumidra::ui::layOutHeader (*this, "delay-plugin-logo");
    button (*this, display.prevModeButton, "delayModuleDisplay->prevModeButton", "vek-prev-mode", 487, 138);
    button (*this, display.nextModeButton, "delayModuleDisplay->nextModeButton", "vek-next-mode", 599, 138);

    // The first mode icon may be absent, and then it is not placed.
    if (auto* firstIcon = display.modeIcons[0])
        sprite (*this, *firstIcon, *firstIcon, "delayModuleDisplay->modeIcons[0]", "mode-icon-05", 519, 120);

    display.modeLabel->hamburgerIcon = "hamburger-icon";
    display.modeLabel->iconBounds = GraphicsResource::getInstance()->getSpriteFrameBounds ("hamburger-icon").toFloat();
    // juce::BorderSize takes top, left, bottom, right, so this leaves 8 pixels to the icon's
    // right.
    display.modeLabel->iconMargin = juce::BorderSize<int> (0, 0, 0, 8);
    sized (*this, *display.modeLabel, "delayModuleDisplay->modeLabel", 452, 174, 190, 25);

    // Delay controls.
    sized (*this, delayCustomBPMValue, "delayCustomBPMValue", 376, 174, 58, 25);
    sprite (*this, globalMixKnob, globalMixKnob, "globalMixKnob", "sm-knob", 504, 229);
    sized (*this, globalMixValue, "globalMixValue", 522, 259, 50, 25);
    button (*this, globalMixLockButton, "globalMixLockButton", "mix-lock-button", 555, 337);
    sprite (*this, delayFeedbackKnob, delayFeedbackKnob, "delayFeedbackKnob", "mid-knob", 239, 200);
    sized (*this, delayFeedbackValue, "delayFeedbackValue", 259, 237, 60, 25);
    sprite (*this, delayRateKnob, delayRateKnob, "delayRateKnob", "big-knob", 41, 119);
    sized (*this, delayRateValue, "delayRateValue", 70, 183, 96, 25);
    button (*this, delayPingPongButton, "delayPingPongButton", "pong-button", 91, 236);
    // The rate-type buttons are added in the order 1, 0, 2. Each keeps the value of its array
    // index whatever its position.
    button (*this, delayRateTypeButton[1], "delayRateTypeButton[1]", "sync-bpm", 70, 338);
    button (*this, delayRateTypeButton[0], "delayRateTypeButton[0]", "sync-sync", 106, 338);
    button (*this, delayRateTypeButton[2], "delayRateTypeButton[2]", "sync-ms", 149, 338);
    button (*this, tapTempoButton, "tapTempoButton", "tap-tempo-button", 227, 146);
    sized (*this, duckingAmountValue, "duckingAmountValue", 828, 282, 42, 25);
    sprite (*this, duckingShapeKnob, duckingShapeKnob, "duckingShapeKnob", "duck-shape", 993, 288);
    // Fields: the bars' rectangles in editor coordinates; the meter is placed after the layout.
    duckingMeter.meterBounds[0] = { 908, 288, 37, 4 };
    duckingMeter.meterBounds[1] = { 908, 296, 37, 4 };
    // setSprite sizes the slider to one handle frame; initUI_postgen later widens it to the full
    // track.
    sprite (*this, delayLpfSlider, delayLpfSlider, "delayLpfSlider", "filter-slider-handle", 1004, 168);
    delayLpfSlider.trackFillBounds = { 819, 184, 210, 4 };
    sprite (*this, delayHpfSlider, delayHpfSlider, "delayHpfSlider", "filter-slider-handle", 792, 168);
    // Both sliders share one fill area; fillOrigin decides which end each fill starts from.
    delayHpfSlider.trackFillBounds = { 819, 184, 210, 4 };

    // Footer.
    sprite (*this, inputKnob, inputKnob, "inputKnob", "footer-knob", 2, 377);
    sprite (*this, outputKnob, outputKnob, "outputKnob", "footer-knob", 1043, 377);
    sized (*this, inputGainEditor, "inputGainEditor", 46, 390, 57, 20);
    sized (*this, outputGainEditor, "outputGainEditor", 987, 390, 57, 20);
    sprite (*this, inputMeter[0], inputMeter[0], "inputMeter[0]", "meter", 115, 396);
    sprite (*this, inputMeter[1], inputMeter[1], "inputMeter[1]", "meter", 115, 405);
    sprite (*this, outputMeter[0], outputMeter[0], "outputMeter[0]", "meter", 772, 396);
    sprite (*this, outputMeter[1], outputMeter[1], "outputMeter[1]", "meter", 772, 405);

    // Credit screen.
    lumidra::ui::layOutCreditScreen (*this);

    // Value boxes of the filter sliders and the duck-shape knob.
    const struct { TarmelSlider& slider; const char* background; int x, y, textY; } valueEditors[] = {
        { delayHpfSlider, "value-editor-large", 787, 208, 5 },
        { delayLpfSlider, "value-editor-large", 999, 208, 5 },
        { duckingShapeKnob, "value-editor", 978, 239, 1 },
    };

    // Each value box's text field is inset 4 pixels, is 18 high and is 10 pixels narrower than the
    // box. A 60-pixel box gives a 50-pixel field; jmax keeps a box narrower than 10 pixels at
    // width 0.
    for (const auto& v : valueEditors)
    {
        v.slider.createValueEditor (v.x, v.y, v.background);

        // If createValueEditor made no box, there is nothing to size.
        if (auto* box = v.slider.valueEditor.get())
            box->editor.setBounds (4, v.textY, juce::jmax (0, box->getWidth() - 10), 18);
    }

    // Overlays.
    image (*this, bypassImage, "bypassImage", "vek-delay-bypass-overlay", 36, 115);
    image (*this, glareImage, "glareImage", "vek-delay-glare", 39, 117);

    // Tooltips: each beside its controls, inside the editor.
    addTooltipFor ("tooltip-delay-history", 160, 62, { &undoButton, &redoButton });
    addTooltipFor ("tooltip-delay-preset", 380, 61, { &presetPrevButton, &presetNextButton, &presetName });
    addHeaderTooltip ("tooltip-delay-save-new", 618, &presetSaveButton);
    addHeaderTooltip ("tooltip-delay-toggle", 778, &tooltipToggleButton);
    addHeaderTooltip ("tooltip-delay-bypass", 858, &bypassButton);
    // The label is owned by the display, so its raw pointer is passed.
    addTooltipFor ("tooltip-delay-delay-mode", 437, 201, { display.modeLabel.get() });
    addTooltipFor ("tooltip-delay-delay-rate", 203, 152, { &delayRateKnob, &delayRateValue, &delayPingPongButton });
    addTooltipForPair ("tooltip-delay-delay-feedback", 346, 203, &delayFeedbackKnob, &delayFeedbackValue);
    addTooltipFor ("tooltip-delay-sync", 187, 316, { &delayRateTypeButton[0], &delayRateTypeButton[1], &delayRateTypeButton[2] });
    addTooltipFor ("tooltip-delay-delay-filters", 814, 100, { &delayHpfSlider, &delayLpfSlider });
    addTooltip ("tooltip-delay-tap-tempo", 227, 78, &tapTempoButton);
    addTooltipFor ("tooltip-delay-ducking", 600, 284, { &duckingAmountValue, &duckingShapeKnob });
    addTooltipForPair ("tooltip-delay-global-mix", 598, 240, &globalMixKnob, &globalMixValue);
    addFooterTooltip ("tooltip-delay-input", 1, 304, &inputKnob, &inputGainEditor);
    addFooterTooltip ("tooltip-delay-output", 828, &outputKnob, &outputGainEditor);

    // Pop-ups: each covers the editor, hidden until opened.
    lumidra::ui::layOutPopUps (*this, display.modeBrowser.get(), "delayModuleDisplay->modeBrowser");
}
