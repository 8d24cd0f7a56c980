#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class DialogBox;

/** The "Error" box of the editor's preset operations: the plug-in's own dialog (DialogBox) with a
    title, the message and a close button, shown inside the editor (a child of the component it
    is shown over). It is not modal: nothing waits for it, the host's window stays usable, and
    Escape, Return, the close button or a click beside it closes it. It belongs to its owner, so
    it goes with the editor. Message thread only. */
class ErrorAlert
{
public:
    ErrorAlert();
    ~ErrorAlert();

    /** Replaces a box still open. `over` is the component the box is shown in (normally the
        editor); it must outlive this object or the box must be closed first. */
    void show (juce::Component& over, const juce::String& messageToShow);
    /** The same box under another title. */
    void show (juce::Component& over, const juce::String& messageToShow, const juce::String& boxTitle);
    void close();

    bool isShowing() const noexcept                 { return box != nullptr; }
    /** The box shown, or null. */
    DialogBox* getBox() const noexcept              { return box.get(); }
    /** The message of the box shown last. */
    const juce::String& getMessage() const noexcept  { return message; }

    /** Runs the function; a PresetException it throws is shown over `over` and swallowed. Other
        exceptions pass on. Returns true when nothing was thrown. */
    bool runCatchingPresetErrors (juce::Component& over, const std::function<void()>& function);

    static constexpr const char* title = "Error";

private:
    std::unique_ptr<DialogBox> box;
    /** The box closed last, hidden: it may be closing from inside its own key or click handler,
        so it goes at the next show or with this object. */
    std::unique_ptr<DialogBox> closedBox;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE (ErrorAlert)
};
