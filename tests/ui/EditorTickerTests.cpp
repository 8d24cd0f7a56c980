// The editor's one timer: frame rate while something changes, a slow poll once all is quiet, no
// timer without clients, and clients and ticker destroyed in either order. Ticks are driven by
// hand (tickNow), never by the clock.

#include "UiTestSupport.h"

#include "fx/meters/VolumeMeter.h"
#include "ui/EditorTicker.h"
#include "ui/ModeLabel.h"
#include "ui/VolumeMeters.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using lumidra::test::BareEditor;
using lumidra::test::WidgetTestProcessor;

namespace
{

/** Reports a change while `changing` is set; counts its ticks. */
struct ScriptedClient : EditorTicker::Client
{
    bool tick() override
    {
        ++ticks;
        return changing;
    }

    bool changing = false;
    int ticks = 0;
};

void tickQuietly (EditorTicker& ticker, int count)
{
    for (int i = 0; i < count; ++i)
        ticker.tickNow();
}

} // namespace

TEST (EditorTicker, RunsAtTheFrameRateWhileSomethingChangesAndPollsSlowlyWhenQuiet)
{
    EditorTicker ticker;
    EXPECT_EQ (ticker.getCurrentIntervalMs(), 0) << "no clients, no timer";

    ScriptedClient a, b;
    ticker.add (a);
    ticker.add (b);
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);

    tickQuietly (ticker, EditorTicker::quietTicksBeforeIdle - 1);
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs) << "not quiet for long enough yet";
    ticker.tickNow();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::idleIntervalMs);
    EXPECT_EQ (a.ticks, EditorTicker::quietTicksBeforeIdle);
    EXPECT_EQ (b.ticks, a.ticks) << "one timer ticks every client";

    // One client changing brings the frame rate back, for as long as it changes and a while after.
    b.changing = true;
    ticker.tickNow();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);
    b.changing = false;
    tickQuietly (ticker, EditorTicker::quietTicksBeforeIdle - 1);
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);
    ticker.tickNow();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::idleIntervalMs);

    // An animation starting wakes it at once.
    a.wakeTicker();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);

    ticker.remove (a);
    ticker.remove (b);
    EXPECT_EQ (ticker.getCurrentIntervalMs(), 0);
    a.wakeTicker();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), 0) << "a removed client wakes nothing";
}

TEST (EditorTicker, ClientsAndTickerMayGoInEitherOrder)
{
    auto ticker = std::make_unique<EditorTicker>();
    auto first = std::make_unique<ScriptedClient>();
    ScriptedClient second;
    ticker->add (*first);
    ticker->add (second);

    first.reset();
    EXPECT_EQ (ticker->getNumClients(), 1);
    ticker->tickNow();
    EXPECT_EQ (second.ticks, 1);

    ticker.reset();
    EXPECT_EQ (second.getTicker(), nullptr);
    second.wakeTicker();

    // A client moved to another ticker leaves the first.
    EditorTicker one, two;
    ScriptedClient moved;
    one.add (moved);
    two.add (moved);
    EXPECT_EQ (one.getNumClients(), 0);
    EXPECT_EQ (one.getCurrentIntervalMs(), 0);
    EXPECT_EQ (two.getNumClients(), 1);
}

TEST (EditorTicker, AClientThatRemovesAnotherDuringATickIsSafe)
{
    EditorTicker ticker;
    ScriptedClient victim;

    struct Remover : EditorTicker::Client
    {
        bool tick() override
        {
            if (other != nullptr)
                other->getTicker()->remove (*other), other = nullptr;

            return false;
        }

        ScriptedClient* other = nullptr;
    } remover;

    remover.other = &victim;
    ticker.add (remover);
    ticker.add (victim);
    ticker.tickNow();
    EXPECT_EQ (victim.ticks, 0);
    EXPECT_EQ (ticker.getNumClients(), 1);
}

TEST (EditorTicker, MetersReportOnlyWhatTheyChangedSoAnIdleEditorSlowsDown)
{
    lumidra::test::WidgetImages images;
    auto node = std::make_unique<qzfx::VolumeMeter> (0);
    // A fixed clock: no level ages between the block and the polls.
    node->setClock ([]() noexcept -> juce::uint32 { return 1000; });
    node->prepareToPlay (48000.0, 512);

    SpriteVolumeMeter sprite;
    sprite.setSprite ("meter");
    sprite.meter = node.get();
    SimpleMultiVolumeMeter<2> bars;
    bars.setSource (0, node.get(), 0);
    bars.setSource (1, node.get(), 1);

    EditorTicker ticker;
    ticker.add (sprite);
    ticker.add (bars);

    // First poll: the silent level is news once, then nothing changes.
    ticker.tickNow();
    EXPECT_FALSE (sprite.tick());
    EXPECT_FALSE (bars.tick());
    tickQuietly (ticker, EditorTicker::quietTicksBeforeIdle);
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::idleIntervalMs);

    // A loud block: the next slow poll sees it and the ticker goes back to the frame rate.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    for (int i = 0; i < 512; ++i)
        block.setSample (0, i, 0.5f), block.setSample (1, i, 0.5f);
    juce::MidiBuffer midi;
    node->processBlock (block, midi);
    ticker.tickNow();
    EXPECT_EQ (ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);
    EXPECT_GT (bars.level[0], 0.1f);

    // The node going away turns the meters red: a change too.
    tickQuietly (ticker, EditorTicker::quietTicksBeforeIdle);
    node.reset();
    EXPECT_TRUE (sprite.tick());
}

TEST (EditorTicker, TheEditorOwnsTheOnlyTimerOfItsMetersAndAnimations)
{
    lumidra::test::WidgetImages images;
    WidgetTestProcessor processor;
    BareEditor editor (processor);

    SpriteVolumeMeter meter;
    SimpleMultiVolumeMeter<2> bars;
    editor.addAndMakeVisible (meter);
    editor.addAndMakeVisible (bars);
    editor.initialise();

    EXPECT_EQ (meter.getTicker(), &editor.ticker);
    EXPECT_EQ (bars.getTicker(), &editor.ticker);
    EXPECT_EQ (editor.ticker.getCurrentIntervalMs(), EditorTicker::frameIntervalMs);

    // None of them keeps a timer of its own.
    static_assert (! std::is_base_of_v<juce::Timer, SpriteVolumeMeter>);
    static_assert (! std::is_base_of_v<juce::Timer, SimpleMultiVolumeMeter<2>>);
    static_assert (! std::is_base_of_v<juce::Timer, ModeLabel>);

    editor.removeChildComponent (&meter);
    editor.removeChildComponent (&bars);
}
