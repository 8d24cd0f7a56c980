/*
 * Fades a hidden image in and out on the desktop animator as the pointer enters and leaves the
 * tooltip's targets, which one shared MouseListener watches together with their children. Targets
 * are held as weak references, so a target deleted first is skipped when the tooltip detaches.
 * Disabling the tooltip fades it out, and enabling it fades it in again when the pointer already
 * rests over an enabled target.
 */
#include "ui/Tooltip.h"

#include <cmath>

Tooltip::Tooltip()
{
    setVisible (false);
}

Tooltip::~Tooltip()
{
    // This stops any fade still driving the component before it goes.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);

    for (auto& target : targets)
        if (auto* t = target.get())
            t->removeMouseListener (&mouseListener);
}

void Tooltip::addTarget (juce::Component* target)
{
    if (target == nullptr)
        return;

    targets.add (target);
    // true makes the listener also hear the target's children.
    target->addMouseListener (&mouseListener, true);
}

void Tooltip::animateTo (float alpha, int milliseconds)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // Takes over from a half-finished fade where it stands.
    animator.cancelAnimation (this, false);
    // The bounds stay as they are, so only the alpha changes.
    animator.animateComponent (this, getBounds(), alpha, milliseconds, false, 1.0, 1.0);
}

int Tooltip::fadeDurationMs (float fromAlpha, float toAlpha)
{
    // E.g. from 0.5 to 1.0 takes 0.5 * 200 = 100 ms.
    return (int) std::lround (std::abs (toAlpha - fromAlpha) * (float) fullFadeMs);
}

void Tooltip::fadeIn()
{
    if (! isVisible())
    {
        // A hidden tooltip starts from transparent; a visible one fades on from its current alpha.
        setAlpha (0.0f);
        setVisible (true);
    }

    animateTo (1.0f, fadeDurationMs (getAlpha(), 1.0f));
}

void Tooltip::fadeOut()
{
    if (isVisible())
        animateTo (0.0f, fadeDurationMs (getAlpha(), 0.0f));
}

void Tooltip::MouseListener::mouseEnter (const juce::MouseEvent& event)
{
    if (! owner.isEnabled())
        return;

    if (! owner.showForDisabledTargets && ! event.eventComponent->isEnabled())
        return;

    owner.fadeIn();
}

void Tooltip::MouseListener::mouseExit (const juce::MouseEvent&)
{
    owner.fadeOut();
}

void Tooltip::enablementChanged()
{
    ImageComponent::enablementChanged();

    if (! isEnabled())
    {
        if (isVisible() && getAlpha() > 0.0f)
            fadeOut();

        return;
    }

    for (auto& target : targets)
        if (auto* t = target.get())
            if (t->isMouseOver (false) && t->isEnabled())
            {
                fadeIn();
                return;
            }
}
