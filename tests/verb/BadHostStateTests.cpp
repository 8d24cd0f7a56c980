/*
 * Feeds the reverb processor's setStateInformation with blocks that are empty, cut short,
 * corrupted, random or crafted. Refused blocks must leave every parameter exactly as before, and
 * accepted ones must apply as a whole document with every value in range. The fixture builds two
 * valid states: S0 loaded in the processor, and S1 taken from a second instance. It compares
 * normalised parameter values against either snapshot. Helpers wrap raw text in the same header,
 * length and trailing zero the processor writes, so each case gets past the envelope to the check
 * it targets.
 */
#include "VerbTestSupport.h"

#include "framework/input/XmlParsing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace verbtest;

namespace
{
// Snapshot of every parameter's normalised value in getParameters() order; snapshots from two
// instances line up index by index because both come from makeProcessor.
juce::Array<float> normalisedValues (CorvanePluginProcessor& p)
{
    juce::Array<float> values;

    for (auto* parameter : p.getParameters())
        values.add (parameter->getValue());

    return values;
}

// Wraps text in the state envelope: a 4-byte magic number, a 4-byte little-endian length, the
// UTF-8 bytes and a zero. For "abc" that gives 12 bytes with a length field of 3. A non-negative
// lengthOverride replaces the real byte count so the length check itself can be probed.
juce::MemoryBlock blockFromText (const juce::String& text, int lengthOverride = -1)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The same magic number the processor's own state blocks start with (checked in the host state
    // tests), so a case is not refused at this first check.
    out.writeInt (0x21324356);
    out.writeInt (lengthOverride >= 0 ? lengthOverride : (int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    // Flushing brings everything written into the block before it is returned.
    out.flush();
    return block;
}

// Uses JUCE's own binary reader, independent of the processor's loader, to tell whether a
// corrupted block still holds a well-formed document.
bool parsesAsXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()) != nullptr;
}

/** A processor in a known state (S0) and a valid host state of different values (S1). */
struct ReverbBadHostState : ::testing::Test
{
    // S0 and S1 differ in decay and mode, and each sets a parameter the other leaves at its
    // default: duckShape in S0, mix and input gain in S1. A load that applied only some elements
    // would therefore match neither snapshot.
    void SetUp() override
    {
        processor = makeProcessor();
        setPlain (*processor, "reverbDecayTime", 7.0f);
        setPlain (*processor, "reverbMode", 1.0f);
        setPlain (*processor, "duckShape", 0.8f);
        processor->getStateInformation (initialState);
        initialValues = normalisedValues (*processor);

        auto other = makeProcessor();
        setPlain (*other, "reverbDecayTime", 30.0f);
        setPlain (*other, "reverbMode", 3.0f);
        setPlain (*other, "paramGlobalMix", 0.2f);
        setPlain (*other, "input_gain", 0.3f);
        other->getStateInformation (otherState);
        otherValues = normalisedValues (*other);
    }

    // Raw pointer and size form, so tests can pass null data and lengths cut anywhere inside a
    // block.
    void apply (const void* data, size_t size)
    {
        processor->setStateInformation (data, (int) size);
    }

    void apply (const juce::MemoryBlock& block)    { apply (block.getData(), block.getSize()); }

    // Reloads S0 after a case that applied S1, so the next case's isUnchanged check compares
    // against S0 again; the assertion fails the test if S0 no longer loads exactly.
    void restoreInitialState()
    {
        apply (initialState);
        ASSERT_TRUE (isUnchanged());
    }

    bool isUnchanged()          { return matches (initialValues); }
    bool isFullyApplied()       { return matches (otherValues); }

    /** Values written as text and read back may differ in the last bit. */
    bool matches (const juce::Array<float>& expected)
    {
        // Compares index by index within 1e-6 on the normalised 0..1 scale; both snapshots hold
        // one entry per parameter of identically built processors.
        const auto actual = normalisedValues (*processor);

        for (int i = 0; i < expected.size(); ++i)
            if (std::abs (actual[i] - expected[i]) > 1.0e-6f)
                return false;

        return true;
    }

    // isfinite rejects NaN and infinities before the 0..1 range test.
    bool allValuesValid()
    {
        for (auto* p : processor->getParameters())
            if (! (std::isfinite (p->getValue()) && p->getValue() >= 0.0f && p->getValue() <= 1.0f))
                return false;

        return true;
    }

    std::unique_ptr<CorvanePluginProcessor> processor;
    // Host blocks of S0 and S1; otherState is the base every corrupted case copies before changing
    // it.
    juce::MemoryBlock initialState, otherState;
    juce::Array<float> initialValues, otherValues;
};
} // namespace

TEST_F (ReverbBadHostState, RefusedBlocksChangeNothing)
{
    // Well-formed XML whose root is not the plug-in's root element, as another JUCE plug-in's
    // state would look.
    const juce::String foreignJuceState = "<PARAMETERS><PARAM id=\"input_gain\" value=\"0.1\"/></PARAMETERS>";
    // The right root tag and a parameter this plug-in has, but a different plugin name, so a
    // loader that checked only the tag would apply it.
    const juce::String otherProduct = "<Tarmel pluginName=\"Lumidra Delay\" pluginVersion=\"66817\">"
                                      "<PARAM id=\"input_gain\" value=\"0.1\"/><PARAM id=\"duckShape\" value=\"0.1\"/></Tarmel>";
    // An entity defined through itself, whose expansion would never end.
    const juce::String selfReferencingEntity = "<?xml version=\"1.0\"?><!DOCTYPE Tarmel [<!ENTITY a \"&a;\">]>"
                                               "<Tarmel><PARAM id=\"duckShape\" value=\"&a;\"/></Tarmel>";
    // 200000 nested open elements; the case list adds the closing root tag.
    const auto deeplyNested = "<Tarmel>" + juce::String::repeatedString ("<a>", 200000);

    // S1's document text alone: the 8 header bytes are skipped and the trailing zero dropped,
    // hence size minus 9.
    const auto valid = juce::String::fromUTF8 (static_cast<const char*> (otherState.getData()) + 8,
                                               (int) otherState.getSize() - 9);

    struct Case { const char* what; juce::MemoryBlock block; };
    // Every block below must be refused whole; cases built from otherState change it only where
    // named, so the rest of the document is still S1.
    std::vector<Case> cases {
        { "empty", {} },
        { "eight header bytes only", juce::MemoryBlock (otherState.getData(), 8) },
        { "another magic number", [&] { auto b = otherState; static_cast<char*> (b.getData())[0] ^= 1; return b; }() },
        { "a length of zero", blockFromText (valid, 0) },
        { "text that is not XML", blockFromText ("this is no XML at all") },
        { "an unclosed root", blockFromText ("<Tarmel pluginVersion=\"66817\"><PARAM id=\"duckShape\" value=\"0.1\"/>") },
        { "another plug-in's JUCE state", blockFromText (foreignJuceState) },
        { "the other product's state", blockFromText (otherProduct) },
        { "a DTD with a self-referencing entity", blockFromText (selfReferencingEntity) },
        { "200000 nested elements", blockFromText (deeplyNested + "</Tarmel>") },
        { "200000 nested elements that look self-closed", blockFromText ("<Tarmel>" + juce::String::repeatedString ("<a b=\"/>\">", 200000) + "</Tarmel>") },
        { "a hexadecimal reference cut off by the end", blockFromText ("<Tarmel><PARAM id=\"duckShape\" value=\"&#x3") },
        { "a processing instruction before text", blockFromText ("<?xml version=\"1.0\"?><Tarmel><?x?>a</Tarmel>") },
        { "an overlong zero in UTF-8", [&] {
              // Overwrites two bytes of a copy, inside its document text, with the two-byte
              // encoding of zero that UTF-8 forbids.
              auto b = otherState;
              auto* bytes = static_cast<juce::uint8*> (b.getData());
              bytes[60] = 0xc0;
              bytes[61] = 0x80;
              return b; }() },
        { "a UTF-16 surrogate in UTF-8", [&] {
              // Three-byte encoding of a UTF-16 surrogate, which UTF-8 forbids.
              auto b = otherState;
              auto* bytes = static_cast<juce::uint8*> (b.getData());
              bytes[60] = 0xed;
              bytes[61] = 0xa0;
              bytes[62] = 0x80;
              return b; }() },
        { "invalid UTF-8", [&] { auto b = otherState; static_cast<juce::uint8*> (b.getData())[60] = 0xff; return b; }() },
    };

    // No case restores S0 afterwards, so each case's check also shows that none of the earlier
    // ones changed anything.
    for (const auto& c : cases)
    {
        apply (c.block);
        EXPECT_TRUE (isUnchanged()) << c.what;
    }

    // Null data with size 0, then a size shorter than the 8-byte header.
    apply (nullptr, 0);
    EXPECT_TRUE (isUnchanged()) << "null data";
    apply (otherState.getData(), 5);
    EXPECT_TRUE (isUnchanged()) << "five bytes";
}

TEST_F (ReverbBadHostState, TruncatedBlocksApplyAllOrNothing)
{
    // Every length from the header to the whole block: either refused (the document does not
    // close) or the whole document applies.
    int applied = 0;

    // The length runs from 0 to the whole block inclusive; cuts below 8 bytes leave no complete
    // header.
    for (size_t length = 0; length <= otherState.getSize(); ++length)
    {
        apply (otherState.getData(), length);

        if (isFullyApplied())
        {
            ++applied;
            // Back to S0 so that a later cut is not compared against S1.
            restoreInitialState();
        }
        else
        {
            // The message shows up to the last 80 characters of the text the cut kept, header
            // excluded, to point at where the document broke off.
            ASSERT_TRUE (isUnchanged()) << "cut at " << length << " of " << otherState.getSize() << ": " << juce::String::fromUTF8 (static_cast<const char*> (otherState.getData()) + 8, juce::jmax (0, (int) length - 8)).getLastCharacters (80);
        }
    }

    // Only cuts in the trailing line break and closing zero still hold the whole document.
    EXPECT_GE (applied, 1);
    // Four covers the full length and cuts at size minus 1, 2 and 3, which drop only the zero, the
    // line feed and the carriage return.
    EXPECT_LE (applied, 4);
}

TEST_F (ReverbBadHostState, LengthFieldsBeyondTheBlockAreBoundedByIt)
{
    // S1's text is size minus 9 bytes long, so every length here claims more than the block holds;
    // 0x80000000 and 0xffffffff are negative when read as int.
    for (auto length : { (juce::uint32) otherState.getSize(), 0x7fffffffu, 0x80000000u, 0xffffffffu })
    {
        auto block = otherState;
        // The envelope's length is little-endian, so it is converted before being copied over
        // bytes 4 to 7.
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (block.getData()) + 4, &littleEndian, 4);

        apply (block);
        // Each oversized length must still let the document load in full.
        EXPECT_TRUE (isFullyApplied()) << length;
        restoreInitialState();
    }
}

TEST_F (ReverbBadHostState, BitFlipsNeverLeaveInvalidValues)
{
    // Fixed seed, so every run flips the same bits.
    juce::Random random (20261213);

    for (int trial = 0; trial < 400; ++trial)
    {
        auto block = otherState;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        // One to three flips, each at a random byte and bit anywhere in the block, header
        // included.
        const auto flips = 1 + random.nextInt (3);

        for (int f = 0; f < flips; ++f)
            bytes[random.nextInt ((int) block.getSize())] ^= (juce::uint8) (1 << random.nextInt (8));

        apply (block);

        // A block whose document does not parse changes nothing; one that parses applies as a
        // whole document (a flipped digit is just another value), never leaving a value out of
        // range.
        if (! parsesAsXml (block))
        {
            EXPECT_TRUE (isUnchanged()) << "trial " << trial;
        }

        // Checked on every trial, including those whose document parses and may apply changed
        // values.
        EXPECT_TRUE (allValuesValid()) << "trial " << trial;
        restoreInitialState();
    }
}

TEST_F (ReverbBadHostState, RandomBlocksNeverChangeTheState)
{
    juce::Random random (42);

    for (int trial = 0; trial < 300; ++trial)
    {
        // Sizes from 0 to 4095 bytes of random content.
        juce::MemoryBlock block ((size_t) random.nextInt (4096));
        random.fillBitsRandomly (block.getData(), block.getSize());

        // Half of them carry the right magic number and a plausible length.
        if (trial % 2 == 0 && block.getSize() >= 8)
        {
            const auto magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
            // The length counts every byte after the header, including the last random byte where
            // the zero would go.
            const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 8);
            std::memcpy (block.getData(), &magic, 4);
            std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
        }

        apply (block);
        // Expected to be refused on every trial, including those that pass the envelope checks.
        EXPECT_TRUE (isUnchanged()) << "trial " << trial;
    }
}

TEST_F (ReverbBadHostState, ConstructsJuceReadsDifferentlyAreRefused)
{
    // After an attribute name without '=' JUCE's parser read the CDATA section as markup and looped
    // for ever on the processing instruction inside it; a reference beyond Unicode became an
    // overlong zero that ended the name early, so another product's state passed as ours.
    const juce::String cases[] = {
        "<a><x b<![CDATA[<?p?>c]]></a>",
        "<Tarmel pluginName=\"Lumidra Verb\"><x b<![CDATA[<?p?>c]]><PARAM id=\"duckShape\" value=\"0.1\"/></Tarmel>",
        "<Tarmel pluginName=\"Lumidra Verb&#x4000000;Other\"><PARAM id=\"duckShape\" value=\"0.1\"/></Tarmel>",
        "<Tarmel pluginName=\"Lumidra Verb\"><PARAM id=\"duckShape\" value=\"0.1&#0;\"/></Tarmel>",
        "<Tarmel pluginName=\"Lumidra Verb\"><PARAM id=\"duckShape\" value=\"&#xDC00;0.1\"/></Tarmel>",
    };

    // Each text gets a valid envelope, so any refusal has to come from the document itself.
    for (const auto& text : cases)
    {
        apply (blockFromText (text));
        EXPECT_TRUE (isUnchanged()) << text;
    }
}

TEST_F (ReverbBadHostState, OnlyTheAttributesOfTheFormatReachTheState)
{
    // JUCE's ValueTree reads a "base64:" attribute as a memory block of the size before the dot:
    // "-1.A" asked for all of memory (the host aborted), "200000000.A" for 200 MB at every save.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&lumidra::test::parameter (*processor, "reverbMode"));
    // The cast also checks that reverbMode is a choice parameter.
    ASSERT_NE (mode, nullptr);
    // Plate's index is looked up by name rather than assumed from list order.
    const auto plate = mode->choices.indexOf ("Plate");
    ASSERT_GE (plate, 0);

    // The root carries the two attributes the format defines. The cases add a base64 attribute on
    // the root, on a PARAM, on the PRESET, or on 1000 children inside a PRESET.
    const juce::String root = "<Tarmel pluginName=\"Lumidra Verb\" pluginVersion=\"66817\"";
    const juce::String cases[] = {
        root + " base64:x=\"-1.A\"><PARAM id=\"reverbMode\" value=\"Plate\"/></Tarmel>",
        root + " base64:x=\"200000000.A\"><PARAM id=\"reverbMode\" value=\"Plate\"/></Tarmel>",
        root + "><PARAM id=\"reverbMode\" value=\"Plate\" base64:x=\"-1.A\" extra=\"1\"/></Tarmel>",
        root + "><PARAM id=\"reverbMode\" value=\"Plate\"/><PRESET group=\"\" name=\"\" modified=\"1\" base64:x=\"-1.A\" id=\"p\"/></Tarmel>",
        root + "><PARAM id=\"reverbMode\" value=\"Plate\"/><PRESET name=\"x\">" + juce::String::repeatedString ("<c base64:x=\"-1.A\"/>", 1000)
             + "</PRESET></Tarmel>",
    };

    for (const auto& text : cases)
    {
        // Moves the mode away from Plate before each load, so reading Plate afterwards proves the
        // load applied.
        setPlain (*processor, "reverbMode", plate == 0 ? 1.0f : 0.0f);
        apply (blockFromText (text));
        EXPECT_EQ ((int) getPlain (*processor, "reverbMode"), plate) << text;

        // Nothing but our attributes is saved back, and the preset element has no content.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (document, nullptr);
        // Only pluginName and pluginVersion remain on the saved root.
        EXPECT_EQ (document->getNumAttributes(), 2);
        EXPECT_FALSE (document->toString().contains ("base64")) << text;
        EXPECT_FALSE (document->toString().contains ("extra")) << text;

        for (auto* child : document->getChildIterator())
        {
            EXPECT_EQ (child->getNumChildElements(), 0) << child->getTagName();
            // A PARAM keeps id and value; a PRESET keeps at most group, name and modified.
            EXPECT_LE (child->getNumAttributes(), child->hasTagName ("PRESET") ? 3 : 2) << child->toString();
        }
    }
}

TEST_F (ReverbBadHostState, PresetDocumentsWithForeignAttributesLoadTheirValues)
{
    // The preset form (mode 1) goes through the same copy: a shared preset file with a "base64:"
    // attribute loads its values and throws nothing into the editor or the host.
    const auto document = lumidra::parseXmlSafely ("<Tarmel pluginName=\"Lumidra Verb\" pluginVersion=\"66817\" base64:x=\"-1.A\">"
                                                   "<PARAM id=\"reverbDecayTime\" value=\"20\" base64:y=\"-1.A\"/></Tarmel>");
    ASSERT_NE (document, nullptr);
    // Mode 1 selects the preset form of the document.
    processor->loadStateXml (*document, 1);
    EXPECT_NEAR (getPlain (*processor, "reverbDecayTime"), 20.0f, 1.0e-4f);
    EXPECT_FALSE (processor->createStateXml (1)->toString().contains ("base64"));
}
