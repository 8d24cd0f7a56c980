/*
 * Tests `loadModeList`, which reads a per-type mode index from an embedded zip archive into
 * `ModeManager::Mode` entries. It also tests `qzfx::parseLeadingInteger`, whose results the
 * numeric fields below match. The fixture installs the test resources and opens the "xml.dat"
 * archive. Its load helper captures stderr around each call, so a test can check the diagnostics
 * along with the modes. Cases cover attribute reading, the algorithm lookup done only for the
 * reverb, missing, broken or too short indexes, a null archive, and copies of a mode sharing one
 * parsed algorithm document.
 */
#include "framework/embedded/EmbeddedArchives.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/processor/ModeList.h"
#include "fx/processor/TextParsing.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

namespace
{

class ModeListReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
        archive = openEmbeddedArchive ("xml.dat");
        // An `ASSERT` in `SetUp` stops the test when the archive cannot be opened.
        ASSERT_NE (archive, nullptr);
    }

    /** Loads a list and returns what was written to the error stream meanwhile. */
    juce::String load (const juce::String& type, juce::Array<ModeManager::Mode>& modes, juce::ZipFile* from = nullptr)
    {
        testing::internal::CaptureStderr();
        // A null `from` falls back to the fixture's archive.
        modes = loadModeList (from != nullptr ? from : archive.get(), type);
        // `GetCapturedStderr` ends the capture begun above, so each load is paired with exactly
        // one capture.
        return testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<juce::ZipFile> archive;
};

} // namespace

TEST_F (ModeListReading, ReverbIndexReadsEveryModeElementWithItsAttributes)
{
    juce::Array<ModeManager::Mode> modes;
    const auto log = load ("Reverb", modes);

    // A comment and a foreign element between modes; tags "mode" and "MODE" count as modes.
    ASSERT_EQ (modes.size(), 4);

    const auto& hall = modes.getReference (0);
    EXPECT_EQ (hall.name, "Hall");
    EXPECT_EQ (hall.xmlPath, "Reverb/hall.xml");
    EXPECT_EQ (hall.icon, "icon-hall");
    EXPECT_EQ (hall.category, "Rooms");
    EXPECT_EQ (hall.index, -1);
    // Read like the `ParseLeadingInteger` cases at the end of the file.
    EXPECT_EQ (hall.indexInV1_0, 3);
    ASSERT_NE (hall.algorithm, nullptr);
    EXPECT_EQ (hall.algorithm->getTagName(), "Algorithm");
    ASSERT_TRUE (hall.properties.contains ("pingpong"));
    EXPECT_TRUE (hall.properties["pingpong"].isInt());
    EXPECT_EQ ((int) hall.properties["pingpong"], 1);

    const auto& plate = modes.getReference (1);
    EXPECT_EQ (plate.name, "Plate");
    EXPECT_EQ (plate.xmlPath, "Reverb/plate.xml");
    EXPECT_EQ (plate.indexInV1_0, 7) << "\" 7abc\" reads as 7";
    EXPECT_EQ (plate.algorithm, nullptr) << "its algorithm entry does not exist";
    // "true" has no leading digits, so it reads as 0.
    EXPECT_EQ ((int) plate.properties["pingpong"], 0) << "\"true\" reads as 0";

    const auto& broken = modes.getReference (2);
    EXPECT_EQ (broken.indexInV1_0, 0) << "\"x\" reads as 0";
    EXPECT_EQ (broken.algorithm, nullptr) << "its algorithm document does not parse";
    EXPECT_EQ (broken.xmlPath, "Reverb/");
    EXPECT_FALSE (broken.properties.contains ("pingpong"));

    const auto& empty = modes.getReference (3);
    EXPECT_EQ (empty.name, "");
    // A mode element without attributes still yields an entry: an empty name, -1 and no
    // properties.
    EXPECT_EQ (empty.indexInV1_0, -1);
    EXPECT_EQ (empty.properties.size(), 0);

    // The unreadable algorithms are named in the diagnostics.
    EXPECT_TRUE (log.contains ("Algorithms/missing.xml")) << log;
    EXPECT_TRUE (log.contains ("Algorithms/broken.xml")) << log;
}

TEST_F (ModeListReading, DelayLooksUpNoAlgorithm)
{
    juce::Array<ModeManager::Mode> modes;
    const auto log = load ("Delay", modes);

    ASSERT_EQ (modes.size(), 2);
    EXPECT_EQ (modes[0].xmlPath, "Delay/tape.xml");
    EXPECT_EQ (modes[0].algorithm, nullptr) << "\"algo\" is ignored outside the reverb";
    EXPECT_EQ ((int) modes[0].properties["pingpong"], 0);
    // A negative value is kept as it is.
    EXPECT_EQ (modes[1].indexInV1_0, -2);
    EXPECT_TRUE (log.isEmpty()) << log;
}

TEST_F (ModeListReading, BadIndexesGiveDiagnosticsNotCrashes)
{
    // Each case names an index type, how many modes must come back, and a text that the one-line
    // diagnostic must contain.
    struct Case { const char* type; int expectedModes; const char* mentioned; };
    const Case cases[] = {
        { "Missing", 0, "modeindex_Missing.xml" },
        { "Broken",  0, "modeindex_Broken.xml" },
        { "Single",  1, "fewer than two" },
        { "reverb",  0, "modeindex_reverb.xml" },   // entry names are case-sensitive
    };

    for (const auto& c : cases)
    {
        juce::Array<ModeManager::Mode> modes;
        const auto log = load (c.type, modes);
        EXPECT_EQ (modes.size(), c.expectedModes) << c.type;
        EXPECT_TRUE (log.contains (c.mentioned)) << c.type << ": " << log;
        // After trimming the end, there must be no newline left, so the diagnostic is exactly one
        // line.
        EXPECT_EQ (log.trimEnd().indexOfChar ('\n'), -1) << "one line: " << log;
    }

    juce::Array<ModeManager::Mode> modes;
    testing::internal::CaptureStderr();
    // A null archive must give an empty list and some diagnostic rather than a crash.
    modes = loadModeList (nullptr, "Reverb");
    const auto captured = testing::internal::GetCapturedStderr();
    EXPECT_TRUE (modes.isEmpty());
    EXPECT_FALSE (captured.empty());
}

TEST_F (ModeListReading, CopiesShareTheAlgorithmDocument)
{
    juce::Array<ModeManager::Mode> modes;
    load ("Reverb", modes);
    ASSERT_NE (modes[0].algorithm, nullptr);

    // The mode is copied to the heap, the array is cleared, the copy is copied again, and the
    // first copy is destroyed. Equal pointers show that the algorithm document is shared rather
    // than copied, and it must outlive the copy it was parsed for.
    auto first = std::make_unique<ModeManager::Mode> (modes[0]);
    modes.clear();
    ModeManager::Mode copy (*first);
    EXPECT_EQ (copy.algorithm.get(), first->algorithm.get());
    first.reset();

    ASSERT_NE (copy.algorithm, nullptr);
    EXPECT_NE (copy.algorithm->getChildByName ("Node"), nullptr);
    EXPECT_EQ ((int) copy.properties["pingpong"], 1);
}

TEST (ParseLeadingInteger, ReadsLikeAtoi)
{
    struct Case { const char* text; int expected; };
    // Leading whitespace is skipped and a sign must touch the digits. Reading stops at the first
    // non-digit, and overflow clamps to the `int` limits.
    const Case cases[] = {
        { "3", 3 }, { " 7abc", 7 }, { "x", 0 }, { "", 0 }, { "-12", -12 }, { "+5", 5 },
        { "\t 42 ", 42 }, { "- 3", 0 }, { "1.9", 1 }, { "true", 0 },
        { "99999999999999999999", 2147483647 }, { "-99999999999999999999", (int) -2147483648LL },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qzfx::parseLeadingInteger (c.text), c.expected) << "'" << c.text << "'";
}
