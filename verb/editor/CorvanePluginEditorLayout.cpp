// Lumidra Verb's editor layout: names, images, positions and z-order of every component of the
// 1094 x 425 design, the value boxes of four knobs, the tooltips and the pop-ups' boxes. Rows are
// added in order, so later rows lie above earlier ones.

#include "ui/EditorLayoutSteps.h"
#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/ValueEditor.h"
#include "verb/editor/CorvanePluginEditor.h"

// Dereferences reverbModuleDisplay, so initModuleDisplay must have created it first. Each helper
// lambda sets the image, the sprite or the size before place, so every component already has its
// asset or dimensions when it is named and positioned.
void CorvanePluginEditor::initUI_pregen()
{
    auto& display = *reverbModuleDisplay;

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
    // The component and its sprite base are passed separately, so an object that is both, like the
    // knobs and meters here, is simply passed twice.
    const auto sprite = [] (juce::Component& parent, juce::Component& c, SpriteComponentBase& s, const char* name,
                            const char* asset, int x, int y)
    {
        s.setSprite (asset);
        place (parent, c, name, x, y);
    };
    // sized sets the width and height itself before placing; it is used for the value texts, the
    // mode label and the gain fields, which get no image.
    const auto sized = [] (juce::Component& parent, juce::Component& c, const char* name, int x, int y, int w, int h)
    {
        c.setSize (w, h);
        place (parent, c, name, x, y);
    };

    // Header and background.
    image (*this, backgroundImage, "backgroundImage", "background-verb", 0, 0);
    image (creditScreen, creditScreenBackground, "creditScreenBackground", "vek-verb-credit-screen", 0, 0);
    image (*this, display.glow, "reverbModuleDisplay->glow", "vek-reverb-glow", 470, 110);
    lumidra::ui::layOutHeader (*this, "verb-plugin-logo");

    // Module display.
    button (*this, display.prevModeButton, "reverbModuleDisplay->prevModeButton", "vek-prev-mode", 487, 138);
    button (*this, display.nextModeButton, "reverbModuleDisplay->nextModeButton", "vek-next-mode", 599, 138);

    // Only the first mode icon is laid out, and only if the display created it.
    if (auto* firstIcon = display.modeIcons[0])
        sprite (*this, *firstIcon, *firstIcon, "reverbModuleDisplay->modeIcons[0]", "mode-icon-01", 519, 120);

    display.modeLabel->hamburgerIcon = "hamburger-icon";
    // The label reserves the hamburger sprite frame's own size for the icon; the border adds 8
    // pixels on the icon's right.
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
    // The second bar sits 8 pixels below the first (299 to 307); both are 37 by 4 pixels.
    duckingMeter.meterBounds[1] = { 914, 307, 37, 4 };
    button (*this, reverbResetButton, "reverbResetButton", "overload-reset-button", 443, 366);
    sprite (*this, inputKnob, inputKnob, "inputKnob", "footer-knob", 2, 377);
    sprite (*this, outputKnob, outputKnob, "outputKnob", "footer-knob", 1043, 377);
    sized (*this, inputGainEditor, "inputGainEditor", 46, 390, 57, 20);
    sized (*this, outputGainEditor, "outputGainEditor", 987, 390, 57, 20);
    // Each meter array's two sprites are stacked 9 pixels apart, at y 396 and 405, at the same x.
    sprite (*this, inputMeter[0], inputMeter[0], "inputMeter[0]", "meter", 115, 396);
    sprite (*this, inputMeter[1], inputMeter[1], "inputMeter[1]", "meter", 115, 405);
    sprite (*this, outputMeter[0], outputMeter[0], "outputMeter[0]", "meter", 772, 396);
    sprite (*this, outputMeter[1], outputMeter[1], "outputMeter[1]", "meter", 772, 405);

    // Credit screen.
    lumidra::ui::layOutCreditScreen (*this);

    // Value boxes of the small knobs.
    const struct { SpriteKnob& knob; const char* background; int x, y; } valueEditors[] = {
        { reverbModKnob, "value-editor-large-top", 899, 110 },
        { reverbPreDelayKnob, "value-editor-large-top", 808, 110 },
        { reverbColorKnob, "value-editor-large-top", 989, 110 },
        { duckingShapeKnob, "value-editor", 985, 249 },
    };

    for (const auto& v : valueEditors)
    {
        // The box is created first; its text editor is then inset 4 pixels from the left and 1
        // from the top, 18 high and 10 narrower than the box. The width is clamped at 0, so a box
        // narrower than 10 gives an empty field rather than a negative width.
        v.knob.createValueEditor (v.x, v.y, v.background);

        if (auto* box = v.knob.valueEditor.get())
            box->editor.setBounds (4, 1, juce::jmax (0, box->getWidth() - 10), 18);
    }

    // Overlays.
    image (*this, bypassImage, "bypassImage", "vek-verb-bypass-overlay", 36, 115);
    // Added after all the controls, so the glare lies above the decay knob; it sits 2 pixels right
    // of and 2 below the bypass overlay.
    image (*this, glareImage, "glareImage", "vek-reverb-glare", 38, 117);

    // Tooltips: each beside its controls (the small knobs' below the sync button), inside the editor.
    addTooltipFor ("tooltip-verb-history", 160, 62, { &undoButton, &redoButton });
    addTooltipFor ("tooltip-verb-preset", 380, 61, { &presetPrevButton, &presetNextButton, &presetName });
    addHeaderTooltip ("tooltip-verb-save-new", 618, &presetSaveButton);
    addHeaderTooltip ("tooltip-verb-toggle", 778, &tooltipToggleButton);
    addHeaderTooltip ("tooltip-verb-bypass", 858, &bypassButton);
    addTooltipFor ("tooltip-verb-reverb-mode", 516, 201, { display.modeLabel.get() });
    // The decay knob and its value text share one tooltip, as do the depth and global-mix pairs
    // further down.
    addTooltipForPair ("tooltip-verb-reverb-time", 204, 155, &reverbTimeKnob, &reverbTimeValue);
    addTooltip ("tooltip-verb-low-color", 834, 242, &reverbModKnob);
    addTooltip ("tooltip-verb-pre", 743, 242, &reverbPreDelayKnob);
    addTooltip ("tooltip-verb-color", 868, 242, &reverbColorKnob);
    addTooltipForPair ("tooltip-verb-reverb-depth", 347, 207, &reverbDepthKnob, &reverbDepthValue);
    // One tooltip covers both ducker controls, the amount value and the shape knob.
    addTooltipFor ("tooltip-verb-ducking", 606, 294, { &duckingAmountValue, &duckingShapeKnob });
    addTooltipForPair ("tooltip-verb-global-mix", 598, 240, &globalMixKnob, &globalMixValue);
    addFooterTooltip ("tooltip-verb-input", 1, &inputKnob, &inputGainEditor);
    // The footer tooltips each take a knob and its gain field, on the input side at x 1 and the
    // output side at x 828.
    addFooterTooltip ("tooltip-verb-output", 828, &outputKnob, &outputGainEditor);

    // Pop-ups: each covers the editor, hidden until opened.
    lumidra::ui::layOutPopUps (*this, display.modeBrowser.get(), "reverbModuleDisplay->modeBrowser");
}
