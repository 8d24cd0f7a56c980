#pragma once

#include "ui/ImageComponent.h"

/** A help picture that fades in while the pointer is over one of its targets (or their children)
    and fades out when it leaves. A disabled tooltip (the header's switch turns all of an editor's
    off through their parent) never shows; nor does it over a disabled target unless
    showForDisabledTargets is set. Fades run on the desktop's animator at 200 ms for the full
    distance; a faded-out tooltip stays visible at opacity 0 and takes no clicks.
    Message thread only. */
class Tooltip : public ImageComponent
{
public:
    static constexpr int fullFadeMs = 200;

    Tooltip();
    ~Tooltip() override;

    /** Shows the tooltip over the target and all its children; null is ignored. */
    void addTarget (juce::Component* target);

    void enablementChanged() override;

    void fadeIn();
    void fadeOut();

    /** A fade's length: 200 ms for the full distance, in proportion for less. */
    static int fadeDurationMs (float fromAlpha, float toAlpha);

    class MouseListener : public juce::MouseListener
    {
    public:
        explicit MouseListener (Tooltip& ownerToUse) : owner (ownerToUse) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

    private:
        Tooltip& owner;
    };

    MouseListener mouseListener { *this };
    juce::Array<juce::WeakReference<juce::Component>> targets;
    bool showForDisabledTargets = false;

private:
    void animateTo (float alpha, int milliseconds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tooltip)
};
