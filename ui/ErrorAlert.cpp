#include "ui/ErrorAlert.h"

#include "framework/presets/PresetException.h"
#include "ui/DialogBox.h"

ErrorAlert::ErrorAlert() = default;

ErrorAlert::~ErrorAlert()
{
    close();
}

void ErrorAlert::show (juce::Component& over, const juce::String& messageToShow)
{
    show (over, messageToShow, title);
}

void ErrorAlert::show (juce::Component& over, const juce::String& messageToShow, const juce::String& boxTitle)
{
    close();
    closedBox.reset();
    message = messageToShow;

    box = std::make_unique<DialogBox>();
    box->setName (boxTitle);
    box->titleLabel.setText (boxTitle, juce::dontSendNotification);
    box->messageEditor.setText (message, false);

    // One way out, which Escape and Return take too, at the top right like the credit screen's.
    auto* closeButton = box->addButton ("close-button", [this] { close(); });
    closeButton->setTopLeftPosition (box->contentBox.getWidth() - closeButton->getWidth() - 6, 6);
    box->defaultButton = closeButton;
    box->cancelButton = closeButton;
    box->onClickOutside = [this] { close(); };

    // Inside the editor rather than on the desktop: it scales with the editor, stays above it
    // in every host and is deleted with it.
    over.addChildComponent (*box);
    box->setBounds (over.getLocalBounds());
    box->toFront (false);
    box->setVisible (true);
}

void ErrorAlert::close()
{
    if (box == nullptr)
        return;

    box->setVisible (false);
    closedBox = std::move (box);
}

bool ErrorAlert::runCatchingPresetErrors (juce::Component& over, const std::function<void()>& function)
{
    try
    {
        function();
        return true;
    }
    catch (const PresetException& e)
    {
        show (over, e.getMessage());
        return false;
    }
}
