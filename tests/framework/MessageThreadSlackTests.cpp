#include "framework/MessageThreadSlack.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

using namespace lumidra::test;
namespace slack = lumidra::MessageThreadSlack;

namespace
{
/** A thread that applies the slack once and records what it finds. */
class SlackProbe : public juce::Thread
{
public:
    explicit SlackProbe (const juce::String& name) : juce::Thread (name) {}

    void run() override
    {
        before = slack::currentSlackNs();
        applied = slack::applyOnThisThread();
        after = slack::currentSlackNs();
    }

    /** Runs the thread once and waits for it. */
    void runOnce()
    {
        startThread();
        ASSERT_TRUE (waitForThreadToExit (5000));
    }

    bool applied = false;
    long before = -1, after = -1;
};
} // namespace

#if JUCE_LINUX
TEST (MessageThreadSlack, OnlyJucesPluginMessageThreadGetsTheIdleSlackAndNoneWhileAnEditorIsOpen)
{
    const auto defaultSlack = slack::currentSlackNs();
    ASSERT_GT (defaultSlack, 0);

    // This test's main thread (as a host's or the Standalone's) and other JUCE threads keep theirs.
    EXPECT_FALSE (slack::applyOnThisThread());
    EXPECT_EQ (slack::currentSlackNs(), defaultSlack);

    SlackProbe other ("JUCE Timer");
    other.runOnce();
    EXPECT_FALSE (other.applied);
    EXPECT_EQ (other.after, other.before);

    SlackProbe pluginThread ("JUCE Plugin Message Thread");
    pluginThread.runOnce();
    EXPECT_TRUE (pluginThread.applied);
    EXPECT_EQ (pluginThread.after, slack::idleSlackNs);

    // While an editor is open the thread keeps its default; after the last one closes it idles
    // again.
    slack::editorOpened();
    slack::editorOpened();
    SlackProbe withEditor ("JUCE Plugin Message Thread");
    withEditor.runOnce();
    EXPECT_TRUE (withEditor.applied);
    EXPECT_EQ (withEditor.after, withEditor.before);

    slack::editorClosed();
    SlackProbe oneLeft ("JUCE Plugin Message Thread");
    oneLeft.runOnce();
    EXPECT_EQ (oneLeft.after, oneLeft.before);

    slack::editorClosed();
    SlackProbe closed ("JUCE Plugin Message Thread");
    closed.runOnce();
    EXPECT_EQ (closed.after, slack::idleSlackNs);

    // The posted calls reached this test's message thread, which is not JUCE's plug-in thread.
    runMessageLoopFor (20);
    EXPECT_EQ (slack::currentSlackNs(), defaultSlack);
}
#endif
