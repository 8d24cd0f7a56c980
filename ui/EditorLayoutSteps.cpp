/*
 * Holds set-up steps that both editors run after their generated layout. The module display gets
 * larger arrow click areas and one stacked icon per named mode. Switch buttons get their sprite
 * frames, and the ducking meter is sized to its bars. The header, credit screen and pop-ups are
 * placed by name and position, the footer gain fields are styled and the level meters are bound.
 * Each step changes components that the editor already owns; none of them creates the editor's
 * layout.
 */
#include "ui/EditorLayoutSteps.h"

#include "ui/EditableParamValue.h"
#include "ui/GraphicsResource.h"
#include "ui/ModuleDisplay.h"
#include "ui/SpriteButton.h"
#include "ui/TarmelAudioProcessorEditor.h"
#include "ui/TarmelLookAndFeel.h"

namespace lumidra::ui
{

void finishModuleDisplayLayout (ModuleDisplay& display)
{
    // Read before the arrow buttons change, from the icon the layout placed.
    if (! display.modeIcons.isEmpty() && display.modeIcons[0] != nullptr)
        display.iconRestPosition = display.modeIcons[0]->getPosition();

    // The inset equals the growth below (top 25, left 20, bottom 25, right 10), so the picture
    // stays where it was while the click area widens. A 30 by 20 button becomes 60 by 70.
    display.prevModeButton.spriteInset = juce::BorderSize<int> (25, 20, 25, 10);
    display.prevModeButton.setBounds (display.prevModeButton.getBounds().withTrimmedLeft (-20).withTrimmedRight (-10)
                                                                          .withTrimmedTop (-25).withTrimmedBottom (-25));
    display.nextModeButton.spriteInset = juce::BorderSize<int> (25, 10, 25, 20);
    display.nextModeButton.setBounds (display.nextModeButton.getBounds().withTrimmedLeft (-10).withTrimmedRight (-20)
                                                                          .withTrimmedTop (-25).withTrimmedBottom (-25));

    if (! display.modeIcons.isEmpty() && display.modeIcons[0] != nullptr)
    {
        auto* first = display.modeIcons[0];
        auto* iconParent = first->getParentComponent();
        juce::Component* below = first;

        // Indexes past modeIcons get a new icon, so every name has one. Index 0 is the first icon,
        // which already has the parent and is not re-added.
        for (int i = 0; i < display.modeIconNames.size(); ++i)
        {
            const auto& name = display.modeIconNames[i];
            auto* icon = i < display.modeIcons.size() ? display.modeIcons[i] : nullptr;

            if (icon == nullptr)
            {
                icon = new SpriteComponent();
                icon->setInterceptsMouseClicks (false, false);
                display.modeIcons.set (i, icon);
            }

            auto* resources = GraphicsResource::getInstance();

            // Each mode's sheet is read as one column of two rows.
            if (auto* entry = resources->entries[name])
            {
                entry->columns = 1;
                entry->rows = 2;
            }

            // A mode whose icon the plug-in does not embed shows no icon.
            if (! resources->hasImage (name))
            {
                icon->setVisible (false);
                continue;
            }

            icon->setSprite (name);

            // Only icons not yet in the parent are added. Each goes just above the one added
            // before it, so the stacking follows the order of the names, all on the first icon's
            // bounds.
            if (iconParent != nullptr && icon->getParentComponent() != iconParent)
            {
                icon->setBounds (first->getBounds());
                icon->setVisible (true);
                iconParent->addChildComponent (icon, iconParent->getIndexOfChildComponent (below) + 1);
                below = icon;
            }
        }
    }

    // Runs after every icon exists, so the active state and the icons are shown without animation.
    display.updateActiveState();
    display.updateModeIcons (false);
}

void setSwitchFrames (SpriteButton& button, int offRow, int onRow)
{
    // Frame index is group times 4 plus state; groups 0 and 1 use offRow, groups 2 and 3 use
    // onRow. With offRow 4 and onRow 8, frames 0 to 3 are rows 4, 5, 6, 6 and frames 8 to 11 are
    // rows 8, 9, 10, 10.
    const int steps[4] = { 0, 1, 2, 2 };

    for (int group = 0; group < 4; ++group)
        for (int k = 0; k < 4; ++k)
            button.frames[group * 4 + k] = { 0, (group >= 2 ? onRow : offRow) + steps[k] };

    button.repaint();
}

void placeDuckingMeter (juce::Component& editor, SimpleMultiVolumeMeter<2>& meter, qzfx::VolumeMeter* node, int zIndex)
{
    for (int bar = 0; bar < 2; ++bar)
    {
        meter.setSource (bar, node, bar);
        meter.orientation[bar] = 1;
    }

    meter.setColour (TarmelLookAndFeel::meterBarColourId, juce::Colours::white);

    auto& bars = meter.meterBounds;
    // When one bar is empty the other alone gives the area, so an empty rectangle does not widen
    // it.
    const auto area = bars[0].isEmpty() ? bars[1] : (bars[1].isEmpty() ? bars[0] : bars[0].getUnion (bars[1]));

    // Bars at (500, 300, 4, 40) and (506, 300, 4, 40) give an area at (500, 300, 10, 40) and bars
    // at x 0 and 6, relative to the meter.
    for (auto& bar : bars)
        bar = bar.translated (-area.getX(), -area.getY());

    meter.setBounds (area);
    meter.setVisible (true);
    editor.addChildComponent (meter, zIndex);
}

namespace
{
void placeButton (juce::Component& parent, SpriteButton& button, const char* name, const juce::String& asset, int x, int y)
{
    button.setSprite (asset);
    TarmelAudioProcessorEditor::place (parent, button, name, x, y);
}
} // namespace

void layOutHeader (TarmelAudioProcessorEditor& e, const juce::String& logoAsset)
{
    placeButton (e, e.pluginLogoButton, "pluginLogoButton", logoAsset, 17, 17);
    placeButton (e, e.undoButton, "undoButton", "undo-button", 250, 18);
    placeButton (e, e.redoButton, "redoButton", "redo-button", 290, 18);
    e.presetName.setSize (205, 42);
    TarmelAudioProcessorEditor::place (e, e.presetName, "presetName", 403, 16);
    placeButton (e, e.presetPrevButton, "presetPrevButton", "prev-preset-button", 608, 17);
    placeButton (e, e.presetNextButton, "presetNextButton", "next-preset-button", 650, 17);
    placeButton (e, e.presetSaveButton, "presetSaveButton", "save-button", 702, 18);
    placeButton (e, e.tooltipToggleButton, "tooltipToggleButton", "tooltip-button", 936, 18);
    placeButton (e, e.bypassButton, "bypassButton", "bypass-button", 988, 18);
}

void layOutCreditScreen (TarmelAudioProcessorEditor& e)
{
    auto& screen = e.creditScreen;
    placeButton (screen, e.creditPdfButton, "creditPdfButton", "vek-pdf-button", 361, 325);
    placeButton (screen, e.creditUpdateButton, "creditUpdateButton", "vek-update-button", 507, 325);
    placeButton (screen, e.creditSupportButton, "creditSupportButton", "vek-support-button", 673, 325);
    e.creditVersionLabel.setSize (1094, 32);
    TarmelAudioProcessorEditor::place (screen, e.creditVersionLabel, "creditVersionLabel", 0, 167);
    placeButton (screen, e.uiScaleButtons[0], "uiScaleButtons[0]", "gui-size-xs", 425, 30);
    placeButton (screen, e.uiScaleButtons[1], "uiScaleButtons[1]", "gui-size-s", 478, 30);
    placeButton (screen, e.uiScaleButtons[2], "uiScaleButtons[2]", "gui-size-default", 525, 30);
    placeButton (screen, e.uiScaleButtons[3], "uiScaleButtons[3]", "gui-size-l", 609, 30);
    placeButton (screen, e.uiScaleButtons[4], "uiScaleButtons[4]", "gui-size-xl", 655, 30);
    placeButton (screen, e.creditCloseButton, "creditCloseButton", "close-button", 24, 25);
}

void layOutPopUps (TarmelAudioProcessorEditor& e, PopUpModal* modeBrowser, const juce::String& modeBrowserName)
{
    const struct { PopUpModal* popUp; juce::String name; juce::Rectangle<int> box; } popUps[] = {
        { e.presetBrowser.get(), "presetBrowser", { 403, 62, 289, 310 } },
        { e.deletePresetDialog.get(), "deletePresetDialog", { 403, 62, 289, 144 } },
        { e.savePresetDialog.get(), "savePresetDialog", { 364, 67, 418, 200 } },
        { modeBrowser, modeBrowserName, { 447, 201, 200, 220 } },
    };

    for (const auto& p : popUps)
    {
        // The mode browser may be null; any null pop-up is left out.
        if (p.popUp == nullptr)
            continue;

        p.popUp->setName (p.name);
        // Takes the editor's size at the time of the call, so each pop-up covers the editor; its
        // box alone is placed by the layout.
        p.popUp->setBounds (0, 0, e.getWidth(), e.getHeight());
        p.popUp->contentBox.setBounds (p.box);
        // Added hidden at the front, above everything placed earlier.
        e.addChildComponent (p.popUp, -1);
    }
}

void styleGainEditor (EditableParamValue& editor)
{
    editor.applyFontToAllText (editor.getFont().withHeight (14.0f).withExtraKerningFactor (0.0f));
    // Set before the colours, because each applyColour re-sets the text and so already shows the
    // space.
    editor.spaceBeforeLabel = true;
    editor.applyColour (juce::TextEditor::textColourId, juce::Colour (0xFF9298BD));
    editor.applyColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF9298BD));
    editor.applyColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFF1E1E1E));
    editor.applyColour (juce::CaretComponent::caretColourId, juce::Colour (0xFFCCDFF6));
    // setStateAlpha changes the opacity at once only for the state the field is in.
    editor.setStateAlpha (EditableParamValue::normalState, 0.6f);
    editor.setStateAlpha (EditableParamValue::overState, 0.7f);
    editor.setStateAlpha (EditableParamValue::focusedState, 0.8f);
    editor.setStateAlpha (EditableParamValue::disabledState, 0.4f);
    editor.updateText();
}

void bindLevelMeters (SpriteVolumeMeter (&input)[2], SpriteVolumeMeter (&output)[2],
                      qzfx::VolumeMeter* inputNode, qzfx::VolumeMeter* outputNode)
{
    for (int channel = 0; channel < 2; ++channel)
    {
        // Each pair shares one node and reads channels 0 and 1; the repaint shows the new source.
        input[channel].meter = inputNode;
        input[channel].channel = channel;
        input[channel].repaint();
        output[channel].meter = outputNode;
        output[channel].channel = channel;
        output[channel].repaint();
    }
}

} // namespace lumidra::ui
