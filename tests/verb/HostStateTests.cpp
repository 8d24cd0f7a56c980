/*
 * Round-trips the reverb processor's state through getStateInformation and setStateInformation.
 * The tests check the block's envelope and XML layout and the restoring of every parameter. They
 * also cover choices read by name or by first-release number, the single PRESET element with its
 * modified flag, and defaults for missing or broken values. The rest are loads from a non-message
 * thread and duplicate attributes. Helpers take a processor's host block, parse it with
 * getXmlFromBinary, and wrap an edited document back into an envelope with copyXmlToBinary. Most
 * tests therefore edit createStateXml's document and load it again. Choice indices follow the list
 * Hall, Plate, Room, Bloom.
 */
#include "VerbTestSupport.h"

#include "framework/presets/PresetManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace verbtest;

namespace
{
/** A value for every parameter that differs from its default. */
void setEveryParameterAwayFromDefault (CorvanePluginProcessor& p)
{
    // The global enable is switched off through its normalised value; the others take plain values
    // through setPlain, with mode 2 being Room.
    p.globalEnableParam->setValueNotifyingHost (0.0f);
    setPlain (p, "input_gain", 0.5f);
    setPlain (p, "output_gain", 2.0f);
    setPlain (p, "paramGlobalMix", 0.35f);
    setPlain (p, "paramGlobalMixLock", 1.0f);
    setPlain (p, "reverbMode", 2.0f);
    setPlain (p, "reverbDecayTime", 11.5f);
    setPlain (p, "reverbDepth", 0.6f);
    setPlain (p, "reverbPreDelay", 133.0f);
    setPlain (p, "reverbPreDelaySync", 1.0f);
    setPlain (p, "reverbMod", -0.4f);
    setPlain (p, "reverbColor", 0.7f);
    setPlain (p, "duckAmount", 0.9f);
    setPlain (p, "duckShape", 0.1f);
}

// Normalised values in getParameters() order, comparable index by index between instances built by
// makeProcessor.
juce::Array<float> normalisedValues (CorvanePluginProcessor& p)
{
    juce::Array<float> values;

    for (auto* parameter : p.getParameters())
        values.add (parameter->getValue());

    return values;
}

juce::MemoryBlock hostState (CorvanePluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Wraps an edited document in the same magic, length and trailing-zero envelope the processor
// writes, so changed documents can be loaded through setStateInformation.
juce::MemoryBlock envelope (const juce::XmlElement& document)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (document, block);
    return block;
}

void load (CorvanePluginProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// The tag comparison is case-sensitive, so "preset" and "PRESET" are counted separately.
int countChildrenNamed (const juce::XmlElement& e, const juce::String& tag)
{
    int n = 0;
    for (auto* child : e.getChildIterator())
        n += child->getTagName() == tag ? 1 : 0;
    return n;
}
} // namespace

TEST (ReverbHostState, FreshStateDocumentAndEnvelope)
{
    auto processor = makeProcessor();
    const auto block = hostState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // At least the 8 header bytes, the trailing zero and some text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length counts only the text: the size minus 8 header bytes minus the zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // JUCE's default XML text: declaration first, one element per line.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // The two-space indent shows each PARAM on its own line under the root.
    EXPECT_TRUE (text.contains ("\r\n  <PARAM"));

    const auto document = documentOf (block);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "Tarmel");
    EXPECT_EQ (document->getStringAttribute ("pluginName"), "Lumidra Verb");
    EXPECT_EQ (document->getStringAttribute ("pluginVersion"), "66817");
    // One PARAM element per parameter.
    EXPECT_EQ (countChildrenNamed (*document, "PARAM"), processor->getParameters().size());
    // The default mode is saved by name, Hall.
    EXPECT_EQ (document->getChildByAttribute ("id", "reverbMode")->getStringAttribute ("value"), "Hall");

    // A block that held something before holds exactly the state afterwards.
    juce::MemoryBlock reused (20000, true);
    // A zero-filled 20000-byte block must come back equal to the fresh block, so
    // getStateInformation replaces both contents and size rather than writing into what is already
    // there.
    processor->getStateInformation (reused);
    EXPECT_EQ (reused, block);

    // The PRESET element comes after every PARAM.
    auto* preset = document->getChildElement (document->getNumChildElements() - 1);
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->getTagName(), "PRESET");
    EXPECT_EQ (preset->getStringAttribute ("group"), "Factory Presets");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Default");
    EXPECT_EQ (preset->getStringAttribute ("modified"), "0");
}

TEST (ReverbHostState, RestoresEveryParameterInAFreshInstance)
{
    auto source = makeProcessor();
    setEveryParameterAwayFromDefault (*source);
    const auto block = hostState (*source);

    // Choices travel by name.
    EXPECT_EQ (documentOf (block)->getChildByAttribute ("id", "reverbMode")->getStringAttribute ("value"), "Room");

    // A separate instance at its defaults, so every matching value has to come from the block.
    auto restored = makeProcessor();
    load (*restored, block);

    const auto expected = normalisedValues (*source);
    const auto actual = normalisedValues (*restored);
    ASSERT_EQ (actual.size(), expected.size());

    // Within 1e-6 on the normalised scale, naming the parameter on failure.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6f) << restored->getParameters()[i]->getName (100);

    // Saving the restored instance gives the same parameters again.
    const auto again = documentOf (hostState (*restored));
    const auto original = documentOf (block);

    // Compared as text, so each value must survive a second save unchanged.
    for (auto* param : original->getChildWithTagNameIterator ("PARAM"))
        EXPECT_EQ (again->getChildByAttribute ("id", param->getStringAttribute ("id"))->getStringAttribute ("value"),
                   param->getStringAttribute ("value")) << param->getStringAttribute ("id");
}

TEST (ReverbHostState, ChoiceNamesReadInAnyCaseAndUnknownNamesSelectTheFirstChoice)
{
    auto processor = makeProcessor();
    // Form 0 gives the host document with its version attribute, so mode values are read as names.
    auto document = processor->createStateXml (0);
    auto* mode = document->getChildByAttribute ("id", "reverbMode");

    struct Case { const char* text; int expectedIndex; };

    // "room" and "BLOOM" match whatever their case; "Cathedral" matches no choice and falls to
    // index 0, Hall.
    for (const auto& c : { Case { "room", 2 }, Case { "BLOOM", 3 }, Case { "Plate", 1 }, Case { "Cathedral", 0 } })
    {
        // Each case starts from Plate, index 1.
        setPlain (*processor, "reverbMode", 1.0f);
        mode->setAttribute ("value", c.text);
        load (*processor, envelope (*document));
        EXPECT_EQ (getPlain (*processor, "reverbMode"), (float) c.expectedIndex) << c.text;
    }
}

TEST (ReverbHostState, VersionlessStatesTranslateFirstReleaseModeNumbers)
{
    auto processor = makeProcessor();
    auto& mode = parameter (*processor, "reverbMode");

    // Modes in list order: Hall (first release 2), Plate (0), Room (3), Bloom (none).
    struct Case { const char* text; const char* translated; int expectedIndex; };

    // A direct call with form 0 and version 0 (no version) translates the text. "2" becomes "0"
    // (Hall), and "2.6" rounds to 3 and becomes "2" (Room). "1" has no first-release mode and
    // stays. "7" stays, and the load then ends at the last index, 3. A name becomes "1".
    for (const auto& c : { Case { "2", "0", 0 }, Case { "0", "1", 1 }, Case { "3", "2", 2 }, Case { "2.6", "2", 2 },
                           Case { "1", "1", 1 }, Case { "7", "7", 3 }, Case { "Room", "1", 1 } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (processor->valueTextFromState (mode, c.text, 0, 0), c.translated);

        auto document = processor->createStateXml (0);
        // Without pluginVersion the load takes the version-less path the direct call checks.
        document->removeAttribute ("pluginVersion");
        document->getChildByAttribute ("id", "reverbMode")->setAttribute ("value", c.text);
        // Each load starts from Bloom, index 3.
        setPlain (*processor, "reverbMode", 3.0f);
        load (*processor, envelope (*document));
        EXPECT_EQ (getPlain (*processor, "reverbMode"), (float) c.expectedIndex);
    }

    // With a version the base reads names, for the mode and in presets alike.
    EXPECT_EQ (processor->valueTextFromState (mode, "room", 1, 66817), "2");
    EXPECT_EQ (processor->valueTextFromState (mode, "2", 0, 66817), "2");

    // Other parameters are never translated.
    EXPECT_EQ (processor->valueTextFromState (parameter (*processor, "reverbDepth"), "2", 0, 0), "2");
}

TEST (ReverbHostState, ExactlyOnePresetElementAfterSavesThatFollowALoad)
{
    auto processor = makeProcessor();
    const auto first = hostState (*processor);
    // Loading a block that already holds a PRESET element; the saves after it must replace that
    // element rather than add another.
    load (*processor, first);

    for (int save = 0; save < 2; ++save)
    {
        const auto document = documentOf (hostState (*processor));
        EXPECT_EQ (countChildrenNamed (*document, "PRESET"), 1);
        EXPECT_EQ (document->getChildElement (document->getNumChildElements() - 1)->getTagName(), "PRESET");
    }

    // A lower-case "preset" left in the tree by a load is replaced as well.
    auto document = processor->createStateXml (0);
    // A lower-case preset element appended as the last child.
    document->createNewChildElement ("preset")->setAttribute ("name", "Default");
    load (*processor, envelope (*document));
    const auto saved = documentOf (hostState (*processor));
    // Either spelling counts, and only one element in total is allowed.
    EXPECT_EQ (countChildrenNamed (*saved, "PRESET") + countChildrenNamed (*saved, "preset"), 1);
}

TEST (ReverbHostState, MissingOrBrokenValuesTakeTheDefault)
{
    auto processor = makeProcessor();
    setEveryParameterAwayFromDefault (*processor);
    // The document starts with every value away from its default, so a parameter that ends at its
    // default shows the broken entry was rejected, not left over.
    auto document = processor->createStateXml (0);

    document->removeChildElement (document->getChildByAttribute ("id", "reverbPreDelaySync"), true);
    document->getChildByAttribute ("id", "reverbDepth")->removeAttribute ("value");
    document->getChildByAttribute ("id", "input_gain")->setAttribute ("value", " ");
    // Exponents too long for JUCE's own number reader, and trailing text after a number.
    document->getChildByAttribute ("id", "duckShape")->setAttribute ("value", "1e99999999999999");
    document->getChildByAttribute ("id", "reverbMod")->setAttribute ("value", "-2e-99999999999999");
    document->getChildByAttribute ("id", "reverbDecayTime")->setAttribute ("value", " 12.5 seconds");
    document->getChildByAttribute ("id", "duckAmount")->setAttribute ("value", "nan");
    document->getChildByAttribute ("id", "output_gain")->setAttribute ("value", "-inf");
    // Only "PARAM" elements set parameters; a second one for a parameter does not override the
    // first.
    auto* stray = document->createNewChildElement ("Extra");
    stray->setAttribute ("id", "reverbColor");
    stray->setAttribute ("value", "0.1");
    // A second PARAM for reverbPreDelay at the end asks for 400; the first, 133, must win.
    document->createNewChildElement ("PARAM")->setAttribute ("id", "reverbPreDelay");
    document->getChildElement (document->getNumChildElements() - 1)->setAttribute ("value", "400");

    // The document holds the enable off; switching it on first shows that the load sets it.
    processor->globalEnableParam->setValueNotifyingHost (1.0f);
    load (*processor, envelope (*document));

    // Sync is off and decay reads the leading number of " 12.5 seconds". Each broken value is back
    // at its default: duckShape 0.4, depth 1, gains 1, duck amount 0.
    EXPECT_EQ (getPlain (*processor, "reverbPreDelaySync"), 0.0f);
    EXPECT_NEAR (getPlain (*processor, "reverbDecayTime"), 12.5f, 1e-4f);
    EXPECT_NEAR (getPlain (*processor, "duckShape"), 0.4f, 1e-6f);
    EXPECT_NEAR (getPlain (*processor, "reverbMod"), 0.0f, 1e-6f);
    EXPECT_EQ (getPlain (*processor, "reverbDepth"), 1.0f);
    EXPECT_NEAR (getPlain (*processor, "input_gain"), 1.0f, 1e-6f);
    EXPECT_EQ (getPlain (*processor, "duckAmount"), 0.0f);
    EXPECT_NEAR (getPlain (*processor, "output_gain"), 1.0f, 1e-6f);
    EXPECT_NEAR (getPlain (*processor, "reverbPreDelay"), 133.0f, 1e-3f);
    EXPECT_FALSE (processor->globalEnableParam->get());
    // reverbColor keeps the PARAM's 0.7; the value of 0.1 on the "Extra" element is ignored.
    EXPECT_NEAR (getPlain (*processor, "reverbColor"), 0.7f, 1e-6f);

    // None of the overflowing, NaN or infinite texts may leave a non-finite value.
    for (auto* p : processor->getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (100);
}

TEST (ReverbHostState, RestoresTheCurrentPresetAndItsModifiedFlag)
{
    auto source = makeProcessor();
    setPlain (*source, "reverbDecayTime", 21.0f);
    // Writes a preset file, which is deleted at the end of the test.
    source->presetManager->savePreset ("Long Tail");
    ASSERT_EQ (source->presetManager->getCurrentPreset().name, "Long Tail");
    setPlain (*source, "reverbDepth", 0.2f);   // modified since
    // Runs message-thread work queued by the change before the state is read.
    lumidra::test::runMessageLoopFor (20);

    const auto block = hostState (*source);
    const auto saved = documentOf (block);
    auto* presetElement = saved->getChildByName ("PRESET");
    ASSERT_NE (presetElement, nullptr);
    EXPECT_EQ (presetElement->getStringAttribute ("name"), "Long Tail");
    // The change to depth after saving the preset is recorded as modified.
    EXPECT_EQ (presetElement->getStringAttribute ("modified"), "1");

    auto restored = makeProcessor();
    load (*restored, block);
    EXPECT_EQ (restored->presetManager->getCurrentPreset().name, "Long Tail");
    // The restored instance takes the preset's name and its modified flag from the block.
    EXPECT_TRUE (restored->presetManager->isPresetModified());
    EXPECT_NEAR (getPlain (*restored, "reverbDepth"), 0.2f, 1e-6f);

    // Without "modified" the preset counts as modified; a preset that no longer exists leaves
    // the current one alone while the parameters still load.
    auto document = documentOf (block);
    auto* element = document->getChildByName ("PRESET");
    // Without the attribute, the load counts the preset as modified.
    element->removeAttribute ("modified");
    auto fresh = makeProcessor();
    load (*fresh, envelope (*document));
    EXPECT_EQ (fresh->presetManager->getCurrentPreset().name, "Long Tail");
    EXPECT_TRUE (fresh->presetManager->isPresetModified());

    // A preset name with no file behind it: the current preset stays Default while decay, 21,
    // still loads.
    element->setAttribute ("name", "Gone Preset");
    element->setAttribute ("modified", "0");
    auto other = makeProcessor();
    load (*other, envelope (*document));
    EXPECT_EQ (other->presetManager->getCurrentPreset().name, "Default");
    EXPECT_NEAR (getPlain (*other, "reverbDecayTime"), 21.0f, 1e-3f);

    // Deletes the file savePreset wrote, so later runs do not find the preset.
    juce::File (source->presetManager->findPreset ("", "Long Tail").file).deleteFile();
}

TEST (ReverbHostState, HostStateMayArriveOnAHostThread)
{
    // Linux wrappers may call the state functions on a thread of their own while JUCE's message
    // loop runs elsewhere.
    auto source = makeProcessor();
    setEveryParameterAwayFromDefault (*source);
    const auto block = hostState (*source);

    auto restored = makeProcessor();
    std::atomic<bool> done { false };
    // The load runs on its own thread while this thread pumps the message loop for up to 5000 ms.
    std::thread hostThread ([&] { load (*restored, block); done = true; });

    EXPECT_TRUE (lumidra::test::runMessageLoopUntil ([&] { return done.load(); }, 5000));
    hostThread.join();
    // 30 ms more, so messages posted by the load run before the checks.
    lumidra::test::runMessageLoopFor (30);

    const auto expected = normalisedValues (*source);
    const auto actual = normalisedValues (*restored);

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6f) << restored->getParameters()[i]->getName (100);

    // The source was at Default, so the restored preset is Default too.
    EXPECT_EQ (restored->presetManager->getCurrentPreset().name, "Default");
}

TEST (ReverbHostState, DuplicateAttributesLoadAsTheFirstAndSaveAsLoaded)
{
    auto processor = makeProcessor();
    // reverbDepth's default saves as "1.0". A string replace gives its PARAM two value attributes,
    // because setAttribute would only overwrite the first.
    const auto text = processor->createStateXml (0)->toString()
                          .replace ("id=\"reverbDepth\" value=\"1.0\"", "id=\"reverbDepth\" value=\"0.25\" value=\"0.75\"");
    // Fails early if the saved text differs and the replace found nothing.
    ASSERT_TRUE (text.contains ("value=\"0.25\" value=\"0.75\""));

    // The envelope is written by hand (magic, text length, text and zero) because the duplicate
    // attribute exists only in the text.
    juce::MemoryBlock block;
    {
        // The stream lives in its own scope, so it is finished with the block before the load.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        out.writeByte (0);
    }

    load (*processor, block);
    // The first of the duplicate attributes is the one read.
    EXPECT_NEAR (getPlain (*processor, "reverbDepth"), 0.25f, 1e-6f);

    // Saving and reloading keeps 0.25, so the save holds the loaded value.
    load (*processor, hostState (*processor));
    EXPECT_NEAR (getPlain (*processor, "reverbDepth"), 0.25f, 1e-6f);
}

TEST (ReverbHostState, VersionAttributeIsReadLikeAtoi)
{
    auto processor = makeProcessor();

    // "2" is a first-release number (Hall) for version-less states and a plain index otherwise.
    struct Case { const char* version; int expectedIndex; };

    // The version is read like atoi. "66817" and " 7abc" (leading space skipped, digits up to the
    // first letter) give non-zero versions, so "2" is a plain index, Room. "0", "x" and "" give 0,
    // a version-less state, where "2" is the first-release Hall, index 0.
    for (const auto& c : { Case { "66817", 2 }, Case { " 7abc", 2 }, Case { "0", 0 }, Case { "x", 0 }, Case { "", 0 } })
    {
        auto document = processor->createStateXml (0);
        document->setAttribute ("pluginVersion", c.version);
        document->getChildByAttribute ("id", "reverbMode")->setAttribute ("value", "2");
        // Each load starts from Bloom, so the expected index has to come from the load.
        setPlain (*processor, "reverbMode", 3.0f);
        load (*processor, envelope (*document));
        EXPECT_EQ (getPlain (*processor, "reverbMode"), (float) c.expectedIndex) << "version '" << c.version << "'";
    }
}
