/*
 * Holds an editor's mode controls and keeps them in line with two parameters: the processor's
 * global enable parameter and the mode choice parameter. The constructor builds the icon sprites
 * and the table from mode to icon. initProgrammaticLabelAndBrowser then creates the label and
 * browser and starts listening, and stopListening stops it again. Changes arrive through two
 * ParameterRefresh objects, so updateActiveState and updateModeIcons run on the message thread.
 * The buttons and the browser both end in modeChosen, which writes the parameter through the undo
 * manager when one is reachable.
 */
#include "ui/ModuleDisplay.h"

#include "framework/undo/ChangeParameterAction.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"

namespace
{
SpriteComponent* makeIcon()
{
    // Icons ignore the mouse, so clicks reach whatever lies beneath them.
    auto* icon = new SpriteComponent();
    icon->setInterceptsMouseClicks (false, false);
    return icon;
}
} // namespace

ModuleDisplay::ModuleDisplay (TarmelAudioProcessor& processorToUse, TargetedUndoManagerReference* reference, ModeManager& manager)
    : processor (processorToUse), undoManagerReference (reference), modeManager (manager),
      modeParameter (manager.getModeParameter())
{
    prevModeButton.onClick = [this] { stepMode (-1); };
    nextModeButton.onClick = [this] { stepMode (+1); };

    // Slot 0 exists from the start; the numbered branch below reuses it for index 0 and adds
    // further slots on demand.
    modeIcons.add (makeIcon());

    const auto& modes = modeManager.getModes();
    // The first mode decides the scheme for every mode: if it names an icon, modes are mapped by
    // icon name; otherwise they are mapped by their numeric index.
    const bool namedIcons = ! modes.isEmpty() && modes.getReference (0).icon.isNotEmpty();

    for (const auto& mode : modes)
    {
        if (namedIcons)
        {
            // A mode without an icon in a named list shows none.
            if (mode.icon.isEmpty())
            {
                modeIconIndices.add (-1);
                continue;
            }

            // Modes with the same icon name share one index: icons "a", "b", "a" give indices 0,
            // 1, 0.
            modeIconNames.addIfNotAlreadyThere (mode.icon);
            modeIconIndices.add (modeIconNames.indexOf (mode.icon));
        }
        else
        {
            // Numbered icons; a mode without an index has no icon.
            const int index = mode.index;
            modeIconIndices.add (index >= 0 ? index : -1);

            if (index < 0)
                continue;

            // Pads with empty slots up to the index: indices 0 and 3 leave the slots as [icon,
            // null, null, icon].
            while (modeIcons.size() <= index)
                modeIcons.add (nullptr);

            if (modeIcons[index] == nullptr)
                modeIcons.set (index, makeIcon());
        }
    }
}

ModuleDisplay::~ModuleDisplay()
{
    stopListening();

    // modeIcons deletes the icons after this body runs, so any animation still moving them is
    // cancelled first.
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto* icon : modeIcons)
        if (icon != nullptr)
            animator.cancelAnimation (icon, false);

    // The browser and label are destroyed here, browser first, while the display the browser keeps
    // a reference to is still whole.
    modeBrowser.reset();
    modeLabel.reset();
}

void ModuleDisplay::initProgrammaticLabelAndBrowser()
{
    modeLabel = std::make_unique<ModeLabel> (modeManager);
    modeBrowser = std::make_unique<ModeBrowser> (*this, undoManagerReference);
    // referTo shares the Value, so a change of the display's animationTime also changes the
    // label's fade time.
    modeLabel->animationTime.referTo (animationTime);
    modeLabel->browser = modeBrowser.get();
    // Clicking outside the browser hides it; the label only opens it.
    modeBrowser->onClickOutside = [this] { modeBrowser->setVisible (false); };

    // Here rather than in the constructor: a derived display is complete by now, so a change on
    // another thread never calls into a half-built one.
    if (processor.globalEnableParam != nullptr)
        processor.globalEnableParam->addListener (this);

    if (modeParameter != nullptr)
        modeParameter->addListener (this);
}

void ModuleDisplay::stopListening()
{
    if (processor.globalEnableParam != nullptr)
        processor.globalEnableParam->removeListener (this);

    if (modeParameter != nullptr)
        modeParameter->removeListener (this);
}

void ModuleDisplay::parameterValueChanged (int parameterIndex, float)
{
    // One listener serves both parameters, told apart by parameter index; any other index is
    // ignored.
    if (processor.globalEnableParam != nullptr && parameterIndex == processor.globalEnableParam->getParameterIndex())
        activeRefresh.request();
    else if (modeParameter != nullptr && parameterIndex == modeParameter->getParameterIndex())
        modeRefresh.request();
}

int ModuleDisplay::getCurrentModeIndex() const
{
    return modeParameter != nullptr ? modeParameter->getIndex() : -1;
}

int ModuleDisplay::getNumModes() const
{
    // Counts the parameter's choices, which may differ from the number of described modes (see
    // getModeOrder).
    return modeParameter != nullptr ? modeParameter->choices.size() : 0;
}

void ModuleDisplay::stepMode (int delta)
{
    const int n = getNumModes();

    if (n <= 0)
        return;

    // e.g. "ModuleDisplay::nextModeButton change " followed by the parameter's name, cut to at
    // most 1024 characters.
    const auto name = (delta < 0 ? "ModuleDisplay::prevModeButton change " : "ModuleDisplay::nextModeButton change ")
                    + modeParameter->getName (1024);

    if (auto* manager = undoManagerReference != nullptr ? undoManagerReference->getUndoManager() : nullptr)
        manager->beginNewTransaction (name);

    const auto order = getModeOrder();
    const int count = order.size();
    // The current index is clamped to 0..n-1 before it is looked up in the order; if it is not
    // found, indexOf's -1 becomes position 0.
    const int position = juce::jmax (0, order.indexOf (juce::jlimit (0, n - 1, getCurrentModeIndex())));
    // Only the sign of delta counts, and the step wraps both ways: at position 0 of 4, delta -1
    // gives (0 + 3) % 4 = 3, the last entry.
    modeChosen (order[delta < 0 ? (position + count - 1) % count : (position + 1) % count]);
}

juce::Array<int> ModuleDisplay::getModeOrder() const
{
    const int n = getNumModes();
    const auto& modes = modeManager.getModes();
    juce::StringArray categories;

    // Categories are collected in the order they first appear, only over indices the parameter
    // offers: categories A, B, A for modes 0, 1, 2 give the order 0, 2, 1.
    for (int i = 0; i < juce::jmin (n, modes.size()); ++i)
        categories.addIfNotAlreadyThere (modes.getReference (i).category);

    juce::Array<int> order;

    for (const auto& category : categories)
        for (int i = 0; i < juce::jmin (n, modes.size()); ++i)
            if (modes.getReference (i).category == category)
                order.add (i);

    // Choices the mode list does not describe follow in their own order.
    for (int i = modes.size(); i < n; ++i)
        order.add (i);

    return order;
}

void ModuleDisplay::modeChosen (int index)
{
    // Out-of-range indices, -1 among them, are ignored, so no gesture is opened for them.
    if (modeParameter == nullptr || ! juce::isPositiveAndBelow (index, getNumModes()))
        return;

    const float newValue = modeParameter->convertTo0to1 ((float) index);
    // The gesture brackets the single write, so the host sees one edit.
    modeParameter->beginChangeGesture();

    // The action carries the old and new normalised values, so an undo puts back the value the
    // parameter had before this click.
    if (auto* manager = undoManagerReference != nullptr ? undoManagerReference->getUndoManager() : nullptr)
        manager->perform (new ChangeParameterAction (manager->processor, modeParameter->getParameterIndex(),
                                                     static_cast<juce::AudioProcessorParameter*> (modeParameter)->getValue(), newValue));
    else
        modeParameter->setValueNotifyingHost (newValue);

    modeParameter->endChangeGesture();
}

void ModuleDisplay::updateActiveState()
{
    // Active when there is no enable parameter, or when its normalised value is at least 0.5.
    const bool shown = processor.globalEnableParam == nullptr || static_cast<juce::AudioProcessorParameter*> (processor.globalEnableParam)->getValue() >= 0.5f;

    glow.setVisible (shown);
    prevModeButton.setEnabled (shown);
    nextModeButton.setEnabled (shown);

    if (modeLabel != nullptr)
        modeLabel->setEnabled (shown);

    for (auto* icon : modeIcons)
    {
        if (icon == nullptr)
            continue;

        // Sprite row 0 is the active look and row 1 the inactive one; an icon repaints only when
        // its frame changes.
        const int row = shown ? 0 : 1;

        if (icon->frameColumn != 0 || icon->frameRow != row)
        {
            icon->frameColumn = 0;
            icon->frameRow = row;
            icon->repaint();
        }
    }

    // An open browser is hidden when the display turns inactive, since its choices could no longer
    // be made.
    if (! shown && modeBrowser != nullptr && modeBrowser->isVisible())
        modeBrowser->setVisible (false);
}

void ModuleDisplay::updateModeIcons (bool animate)
{
    const int m = getCurrentModeIndex();
    // c is the icon slot of the current mode; it is -1 for no mode or a mode without an icon, and
    // then every icon fades out.
    const int c = juce::isPositiveAndBelow (m, modeIconIndices.size()) ? modeIconIndices[m] : -1;
    const int duration = (int) animationTime.getValue();
    const int offset = (int) animationOffset.getValue();
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (int i = 0; i < modeIcons.size(); ++i)
    {
        auto* icon = modeIcons[i];

        if (icon == nullptr)
            continue;

        // Passing true moves an icon to the end of any running animation, so the alpha checks
        // below read its final state.
        animator.cancelAnimation (icon, true);

        if (! animate)
        {
            icon->setAlpha (i == c ? 1.0f : 0.0f);
            continue;
        }

        // The rest rectangle keeps the icon's size and puts it at iconRestPosition.
        const auto rest = icon->getBounds().withPosition (iconRestPosition);

        if (i == c)
        {
            // Only a mostly hidden icon slides in: it is put offset pixels (12 by default) below
            // rest at alpha 0, then moved up to rest at full alpha. An icon already shown stays as
            // it is.
            if (icon->getAlpha() <= 0.5f)
            {
                icon->setBounds (rest.translated (0, offset));
                icon->setAlpha (0.0f);
                animator.animateComponent (icon, rest, 1.0f, duration, false, 0.0, 0.0);
            }
        }
        else if (icon->getAlpha() > 0.5f)
        {
            // A shown icon that is no longer current slides up by offset while fading to 0; it
            // stays there until its next slide-in starts from rest - offset again.
            animator.animateComponent (icon, icon->getBounds().translated (0, -offset), 0.0f, duration, false, 0.0, 0.0);
        }
    }
}
