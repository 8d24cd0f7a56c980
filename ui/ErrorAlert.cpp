#include "ui/ErrorAlert.h"

#include "framework/PresetException.h"

ErrorAlert::~ErrorAlert()
{
    *alive = false;
    close();
}

void ErrorAlert::show (juce::Component& over, const juce::String& messageToShow)
{
    show (over, messageToShow, title);
}

void ErrorAlert::show (juce::Component& over, const juce::String& messageToShow, const juce::String& boxTitle)
{
    close();
    message = messageToShow;

    window = std::make_unique<juce::AlertWindow> (boxTitle, message, juce::MessageBoxIconType::InfoIcon, &over);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));

    // Inside the editor rather than on the desktop: it scales with the editor, stays above it
    // in every host and is deleted with it.
    over.addChildComponent (*window);
    window->setCentrePosition (over.getLocalBounds().getCentre());
    window->setVisible (true);

    // The result arrives as a posted call after the box left its modal state; by then the box
    // (or this object) may be gone.
    auto* shown = window.get();
    std::weak_ptr<bool> weakAlive = alive;
    window->enterModalState (true, juce::ModalCallbackFunction::create ([this, shown, weakAlive] (int)
    {
        if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive && window.get() == shown)
            window.reset();
    }), false);
    window->grabKeyboardFocus();
}

void ErrorAlert::close()
{
    if (window != nullptr)
    {
        auto closing = std::move (window);
        closing->exitModalState (0);
    }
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
