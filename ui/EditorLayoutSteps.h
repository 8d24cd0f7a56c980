#pragma once

#include "ui/VolumeMeters.h"

class EditableParamValue;
class ModuleDisplay;
class PopUpModal;
class SpriteButton;
class TarmelAudioProcessorEditor;

namespace qzfx { class VolumeMeter; }

/** Set-up and layout steps that both plug-in editors share. Message thread. */
namespace lumidra::ui
{

/** The module display after the layout: the icons' rest position, larger click areas around the
    mode arrows (the pictures stay), one icon per named mode icon stacked on the first, then its
    active state and its icon without animation. */
void finishModuleDisplayLayout (ModuleDisplay& display);

/** A switch's frames in column 0 for every state: rows offRow, +1, +2, +2 while off and onRow,
    +1, +2, +2 while on; the disabled look the same. Repaints. */
void setSwitchFrames (SpriteButton& button, int offRow, int onRow);

/** The ducking meter: both bars from `node` (channels 0 and 1) filling from the right in white,
    the meter's bounds the union of the two bar rectangles the layout set (editor coordinates),
    the bars made relative to it, visible, inserted at zIndex among the editor's children. */
void placeDuckingMeter (juce::Component& editor, SimpleMultiVolumeMeter<2>& meter, qzfx::VolumeMeter* node, int zIndex);

/** The header's rows of the generated layout, from the logo to the bypass button, with the
    plug-in's own logo sheet. */
void layOutHeader (TarmelAudioProcessorEditor& editor, const juce::String& logoAsset);

/** The credit screen's buttons, version label and UI-size buttons (its background aside). */
void layOutCreditScreen (TarmelAudioProcessorEditor& editor);

/** The pop-ups, last: each named, covering the editor, its box placed, added hidden; the mode
    browser (may be null) under the given name. */
void layOutPopUps (TarmelAudioProcessorEditor& editor, PopUpModal* modeBrowser, const juce::String& modeBrowserName);

/** The footer gain fields' look: Light 14 without kerning, the unit after a space, their colours
    and their opacity per state; refreshes the text. */
void styleGainEditor (EditableParamValue& editor);

/** The footer level meters: channels 0 and 1 of the input and output meter nodes. */
void bindLevelMeters (SpriteVolumeMeter (&input)[2], SpriteVolumeMeter (&output)[2],
                      qzfx::VolumeMeter* inputNode, qzfx::VolumeMeter* outputNode);

} // namespace lumidra::ui
