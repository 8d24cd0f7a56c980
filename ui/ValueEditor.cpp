/*
 * Paints the value box's image behind a field that fills it, fades the box in on show, and hides
 * it from its timer unless the field holds keyboard focus. TarmelSlider::createValueEditor builds
 * the box, binds its field to the slider's parameter and places it in the slider's parent. The
 * slider's press then shows the box, and its release starts the hide timer.
 */
#include "ui/ValueEditor.h"

#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"
#include "ui/TarmelSlider.h"

ValueEditor::ValueEditor()
{
    addAndMakeVisible (editor);
}

ValueEditor::~ValueEditor()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

void ValueEditor::paint (juce::Graphics& g)
{
    auto& image = GraphicsResource::getInstance()->getImage (g, imageName);

    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat());
}

void ValueEditor::resized()
{
    // The field fills the box, so the typed text sits on the image.
    editor.setBounds (getLocalBounds());
}

void ValueEditor::show()
{
    // A pending hide is cancelled even when the box is already visible.
    stopTimer();

    if (isVisible())
        return;

    setAlpha (0.0f);
    setVisible (true);
    juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds(), 1.0f, fadeMs, false, 1.0, 1.0);
}

void ValueEditor::timerCallback()
{
    stopTimer();

    if (isVisible() && ! hasKeyboardFocus (true))
    {
        // fadeOut animates a snapshot of the box, so the box itself can be hidden at once.
        juce::Desktop::getInstance().getAnimator().fadeOut (this, fadeMs);
        setVisible (false);
    }
}

void ValueEditor::focusOfChildComponentChanged (juce::Component::FocusChangeType)
{
    // Focus inside the box keeps it up; when focus leaves, the usual delay starts again.
    if (hasKeyboardFocus (true))
        stopTimer();
    else
        startTimer (TarmelSlider::valueBoxHideDelayMs);
}

//==============================================================================
void TarmelSlider::createValueEditor (int x, int y, const juce::String& imageName)
{
    auto box = std::make_unique<ValueEditor>();
    box->editor.setFont (FontCache::getInstance()->getFont (2, 11.0f));
    box->imageName = imageName;
    box->setBounds (GraphicsResource::getInstance()->getImageSize (imageName).withPosition (x, y));
    // The box stays hidden until the slider's press shows it.
    box->setVisible (false);

    valueEditor = std::move (box);

    // A parameter bound before the box existed is bound to its field here; setParameter binds
    // later ones.
    if (parameter != nullptr)
        valueEditor->editor.bind (parameter, undoManagerReference);

    // The box joins the slider's parent now if there is one, and otherwise when
    // parentHierarchyChanged runs.
    placeValueEditor();
}
