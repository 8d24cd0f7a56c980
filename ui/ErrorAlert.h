#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The "Error" box of the editor's preset operations: JUCE's alert window with the message, the
    information icon and one "OK" button, shown inside the editor (a child of the component it is
    shown over) and modal without a modal loop. It belongs to its owner, so it closes and goes
    with the editor. Message thread only. */
class ErrorAlert
{
public:
    ErrorAlert() = default;
    ~ErrorAlert();

    /** Replaces a box still open. `over` is the component the box is centred in (normally the
        editor); it must outlive this object or the box must be closed first. */
    void show (juce::Component& over, const juce::String& messageToShow);
    /** The same box under another title. */
    void show (juce::Component& over, const juce::String& messageToShow, const juce::String& boxTitle);
    void close();

    bool isShowing() const noexcept                 { return window != nullptr; }
    juce::AlertWindow* getWindow() const noexcept   { return window.get(); }
    /** The message of the box shown last. */
    const juce::String& getMessage() const noexcept  { return message; }

    /** Runs the function; a PresetException it throws is shown over `over` and swallowed. Other
        exceptions pass on. Returns true when nothing was thrown. */
    bool runCatchingPresetErrors (juce::Component& over, const std::function<void()>& function);

    static constexpr const char* title = "Error";

private:
    std::unique_ptr<juce::AlertWindow> window;
    juce::String message;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (ErrorAlert)
};
