/*
 * Sets up what every UI test in the program shares: a static object built before main makes JUCE
 * behave as an application, turns logged JUCE assertions into test failures and starts a private X
 * server when DISPLAY is unset. TestWindow is a real desktop window driven by synthetic mouse,
 * wheel and key events fed straight into its peer, with its own event clock. The free helpers take
 * snapshots, count pixels, drain the message queue and count repaints. WidgetTestProcessor and
 * UndoFixture give a processor with three parameters and an undo manager aimed at it. WidgetImages
 * installs generated pictures and a sprite table for as long as it lives.
 */
#include "UiTestSupport.h"

#include "PrivateXServer.h"

#include "framework/embedded/EmbeddedResources.h"
#include "framework/processor/InOutGain.h"
#include "ui/GraphicsResource.h"
#include "ui/SpriteTable.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/meters/VolumeMeter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The sanitizer passes compile JUCE's assertions in and log them (JUCE_LOG_ASSERTIONS); in the
    editor tests each one fails the running test (gtest records failures from any thread). */
class AssertionFailingLogger : public juce::Logger
{
    // Every message goes to stderr. Only messages with JUCE's assertion prefix also fail the
    // running test.
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};

/** Runs before main, so before JUCE starts: JUCE installs its X error handler only for
    applications, and a test program without one dies at its first window on a bare X server; a
    creator that returns null makes JUCE treat the program as one. Without DISPLAY an X server of
    our own is started (on a free display other than ":0"), except when tests are only
    listed. */
struct UiTestEnvironment
{
    // Stays empty when DISPLAY was already set or the tests are only listed.
    std::unique_ptr<lumidra::test::PrivateXServer> xServer;
    AssertionFailingLogger logger;

    UiTestEnvironment()
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        juce::Logger::setCurrentLogger (&logger);

        // JUCE loads the X libraries itself and unloads them at shutdown, after which the leak
        // checker cannot name their allocations (the X libraries' own, suppressed by name).
        for (auto* library : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                               "libXrender.so.1", "libXrandr.so.2" })
            dlopen (library, RTLD_LAZY | RTLD_NODELETE);

        // A DISPLAY that is set but empty counts as unset.
        if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != 0)
            return;

        if (onlyListingTests())
            return;

        startXvfb();
    }

    ~UiTestEnvironment()
    {
        juce::Logger::setCurrentLogger (nullptr);
    }

    static bool onlyListingTests()
    {
        // /proc/self/cmdline holds every argument separated by NUL bytes. Reading it whole and
        // searching for the flag finds it in any argument, before main has argc and argv.
        std::ifstream in ("/proc/self/cmdline", std::ios::binary);
        const std::string args ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        return args.find ("--gtest_list_tests") != std::string::npos;
    }

    void startXvfb()
    {
        // An empty display name means the server did not start. The message is printed and the
        // program runs on without DISPLAY.
        xServer = std::make_unique<lumidra::test::PrivateXServer> (1920, 1200);

        if (! xServer->display.empty())
            setenv ("DISPLAY", xServer->display.c_str(), 1);
        else
            std::fprintf (stderr, "Could not start Xvfb: the editor tests need an X server\n");
    }
};

// As a namespace-scope object it is built during static initialisation, before main, and destroyed
// after main returns.
UiTestEnvironment environment;
} // namespace

namespace lumidra::test
{

//==============================================================================
TestWindow::TestWindow (int width, int height)
{
    // The clock starts at wall time and then moves only in fixed steps: 20 ms for each mouse event
    // and 10 ms more for each wheel notch. Ten notches therefore span 10 * 30 = 300 ms of event
    // time, however fast they are sent.
    clockMs = juce::Time::currentTimeMillis();
    setOpaque (true);
    setBounds (0, 0, width, height);
    // Adding the window to the desktop creates the peer that send, wheel and pressKey pass their
    // events to.
    addToDesktop (0);
    setVisible (true);
}

TestWindow::~TestWindow()
{
    removeFromDesktop();
}

juce::Point<float> TestWindow::pointIn (juce::Component& target, juce::Point<float> local) const
{
    return getLocalPoint (&target, local);
}

juce::Point<float> TestWindow::centreOf (juce::Component& target) const
{
    return pointIn (target, target.getLocalBounds().toFloat().getCentre());
}

void TestWindow::send (juce::Point<float> position, juce::ModifierKeys mods)
{
    auto* peer = getPeer();
    jassert (peer != nullptr);
    clockMs += 20;
    // The current modifiers are set as well, so code that reads them during the event, such as a
    // Shift check, sees what a real event would give it.
    juce::ModifierKeys::currentModifiers = mods;
    // JUCE asks the X server where the pointer is (hover, isMouseOver): move the real one too.
    juce::Desktop::setMousePosition (localPointToGlobal (position).roundToInt());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            clockMs);
}

void TestWindow::move (juce::Point<float> position, juce::ModifierKeys mods)
{
    // The buttons are stripped, so a move is always hover and never a drag.
    send (position, mods.withoutMouseButtons());
}

void TestWindow::press (juce::Point<float> position, juce::ModifierKeys mods)
{
    // A hover event at the spot comes first, so the pointer is there before the button goes down
    // on the second event.
    send (position, mods.withoutMouseButtons());
    send (position, mods.withoutMouseButtons().withFlags (juce::ModifierKeys::leftButtonModifier));
}

void TestWindow::drag (juce::Point<float> position, juce::ModifierKeys mods)
{
    send (position, mods.withoutMouseButtons().withFlags (juce::ModifierKeys::leftButtonModifier));
}

void TestWindow::release (juce::Point<float> position, juce::ModifierKeys mods)
{
    send (position, mods.withoutMouseButtons());
    // Clearing the current modifiers stops a held Alt or Shift from leaking into code that runs
    // after the release.
    juce::ModifierKeys::currentModifiers = {};
}

void TestWindow::click (juce::Point<float> position, juce::ModifierKeys mods)
{
    press (position, mods);
    release (position, mods);
}

// Each click is three sends, or 60 ms on the event clock, so the second press follows the first
// within a short event-time gap.
void TestWindow::doubleClick (juce::Point<float> position)
{
    click (position);
    click (position);
}

// The drag points are spaced evenly, and the last one lands exactly on to, because i == steps
// gives a fraction of 1. With 3 steps and 45 px up, the drags fall at -15, -30 and -45. With steps
// at 0 there is no drag event between the press and the release.
void TestWindow::dragFromTo (juce::Point<float> from, juce::Point<float> to, int steps, juce::ModifierKeys mods)
{
    press (from, mods);

    for (int i = 1; i <= steps; ++i)
        drag (from + (to - from) * ((float) i / (float) steps), mods);

    release (to, mods);
}

void TestWindow::leave()
{
    // The bottom-right pixel is still inside the window, so the window itself receives the move.
    move ({ (float) getWidth() - 1.0f, (float) getHeight() - 1.0f });
}

void TestWindow::wheel (juce::Point<float> position, float deltaY)
{
    move (position);
    clockMs += 10;
    // The wheel moves only on y, and is not reversed, smooth or inertial.
    const juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };

    if (auto* peer = getPeer())
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, clockMs, details);
}

void TestWindow::pressKey (const juce::KeyPress& key)
{
    // Keys go straight to the peer. Without a peer the key press is dropped.
    if (auto* peer = getPeer())
        peer->handleKeyPress (key);
}

void TestWindow::type (const juce::String& text)
{
    // Each character becomes a key press with that code and text character and no modifiers.
    for (auto c : text)
        pressKey (juce::KeyPress ((int) c, {}, c));
}

//==============================================================================
juce::Image snapshot (juce::Component& component, float scale)
{
    // The snapshot covers the component's own bounds and includes its children. Scale sets the
    // pixel density, so scale 2 gives an image twice as wide and twice as high.
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

int countPixels (const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (data.getPixelColour (x, y).getARGB() == colour.getARGB())
                ++n;

    return n;
}

bool runPostedMessages()
{
    // The queue is first in, first out: once the marker has run, so has everything before it.
    auto delivered = std::make_shared<bool> (false);
    // The flag is shared, so the queued lambda stays valid even if the wait gives up first.
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([&] { return *delivered; }, 60000);
}

RepaintRequests& countRepaintRequests (juce::Component& component)
{
    // The component takes ownership of the cached image, so the returned reference lives as long
    // as the component keeps it installed.
    auto* requests = new RepaintRequests (component);
    component.setCachedComponentImage (requests);
    requests->count = 0;   // installing it repaints
    return *requests;
}

//==============================================================================
WidgetTestProcessor::WidgetTestProcessor()
    : TarmelAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    init();
    time = parameter ("time");
    toggle = parameter ("toggle");
    gain = parameter ("input_gain");
}

WidgetTestProcessor::~WidgetTestProcessor()
{
    beginDestruction();
}

void WidgetTestProcessor::createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // Pre Delay runs from 0 to 500 ms with a default of 20. That default is 20 / 500 = 0.04
    // normalised, the value the slider tests expect for reset and for undo back to the start.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("time", 1), "Pre Delay",
                                                             juce::NormalisableRange<float> (0.0f, 500.0f), 20.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("ms")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("toggle", 1), "Sync", false));
    layout.add (std::unique_ptr<juce::AudioParameterFloat> (InOutGain::makeGainParameter ("input_gain", "Input Gain", qzfx::gainToDecibelText)));
}

void WidgetTestProcessor::buildGraph()
{
    auto* meter = new qzfx::VolumeMeter (0);
    meter->setName ("inputMeter");
    graph.addProcessor (meter);
    // The wiring carries channel 0 only: input, then the meter, then output.
    graph.connect (graph.getInputNodeId(), meter->nodeId, 0, 0);
    graph.connect (meter->nodeId, graph.getOutputNodeId(), 0, 0);
}

juce::RangedAudioParameter* WidgetTestProcessor::parameter (const juce::String& id) const
{
    return valueTreeState->getParameter (id);
}

//==============================================================================
UndoFixture::UndoFixture()
    : processor (std::make_unique<WidgetTestProcessor>())
{
    reference.setUndoManager (new TargetedUndoManager (processor.get()), true);
}

juce::StringArray UndoFixture::undoDescriptions()
{
    return undo().getUndoDescriptions();
}

//==============================================================================
namespace
{
// Each row names a sprite, followed by two counts, and a null row ends the table. The counts for
// button, big-knob and meter match the grids built for those pictures.
const lumidra::SpriteTableRow widgetSprites[] = {
    { "button", 1, 6 },
    { "big-knob", 32, 4 },
    { "meter", 1, 128 },
    { "wide", 32, 4 },
    { "value-editor", 1, 1 },
    { "tip", 1, 1 },
    { nullptr, 0, 0 },
};

juce::Image filled (int width, int height, juce::Colour colour)
{
    // The image is not cleared when created; the fill then covers every pixel.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}
} // namespace

WidgetImages::WidgetImages()
{
    // Each @2x picture has twice the cell size of its 1x partner.
    fixture.addPng ("button.png", ImageFixture::makeGrid (1, 6, 10, 8));
    fixture.addPng ("button@2x.png", ImageFixture::makeGrid (1, 6, 20, 16));
    fixture.addPng ("big-knob.png", ImageFixture::makeGrid (32, 4, 4, 4));
    fixture.addPng ("big-knob@2x.png", ImageFixture::makeGrid (32, 4, 8, 8));
    fixture.addPng ("meter.png", ImageFixture::makeGrid (1, 128, 5, 2));
    fixture.addPng ("wide.png", filled (1024, 256, juce::Colours::grey));
    fixture.addPng ("value-editor.png", filled (40, 20, juce::Colours::white));
    fixture.addPng ("tip.png", filled (30, 10, juce::Colours::green));
    fixture.addPng ("tip@2x.png", filled (60, 20, juce::Colours::blue));

    lumidra::setEmbeddedResources (fixture.table());
    lumidra::setSpriteTable (widgetSprites);
    // Deleting the graphics instance makes the next use load from the pictures just installed, not
    // from an earlier set.
    GraphicsResource::deleteInstance();
}

WidgetImages::~WidgetImages()
{
    // The cached graphics are dropped before the resources and sprite table they were loaded from
    // are removed.
    GraphicsResource::deleteInstance();
    lumidra::setEmbeddedResources ({});
    lumidra::setSpriteTable (nullptr);
}

} // namespace lumidra::test
