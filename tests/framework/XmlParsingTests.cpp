#include "framework/XmlParsing.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

TEST (XmlParsing, RefusesBytesThatAreNotUtf8)
{
    const char valid[] = "\xEF\xBB\xBF<Doc name=\"caf\xC3\xA9\"/>";
    auto parsed = lumidra::parseXmlBytes (valid, sizeof (valid) - 1);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("caf\xC3\xA9")));

    // A lead byte without its continuation at the end; stray 0xFF bytes inside a declaration
    // (found by fuzzing: JUCE's parser read past the end of that text).
    const char truncated[] = "<Doc name=\"caf\xC3";
    const char stray[] = "<?xml version=\"1.0\" encoding=\"U\xFF\xFF\xFF\xFFTF-8\"?><Doc/>";
    EXPECT_EQ (lumidra::parseXmlBytes (truncated, sizeof (truncated) - 1), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes (stray, sizeof (stray) - 1), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes (nullptr, 10), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes ("plain text", 10), nullptr);
}

TEST (XmlParsing, RefusesProcessingInstructionsInsideTheRootInsteadOfHanging)
{
    struct Case { const char* text; bool parses; };
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><a><b/></a>", true },
        { "<?xml version=\"1.0\"?>\n<?style x?>\n<!-- note --><a>text<!-- c -->more</a>", true },
        { "<a><?x?>b</a>", false },          // JUCE 7.0.5 loops for ever on this one
        { "<??><s><??>n", false },
        { "<a attr=\"1\"/><?x?>", false },
    };

    for (const auto& c : cases)
    {
        // Parsed on a detached thread, so that a regression shows as a failure, not a hung suite.
        auto promise = std::make_shared<std::promise<bool>>();
        auto result = promise->get_future();
        std::thread ([promise, text = juce::String (c.text)] { promise->set_value (lumidra::parseXmlSafely (text) != nullptr); }).detach();
        ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready) << c.text;
        EXPECT_EQ (result.get(), c.parses) << c.text;
    }
}
