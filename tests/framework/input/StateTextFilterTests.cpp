/*
 * Tests the filter that cuts a host's state text down to what a restore reads before any whole
 * parse: the root, the first "PARAM" of each known id and the first preset element, each without
 * content, or nothing at all when it cannot read the text the way the whole parse would. Each
 * fixture case restores a processor twice, through setStateInformation and from the whole text
 * parsed by parseXmlBytes, and requires the same values and the same saved state. A random test
 * compares what a restore would read from the filter's output and from the whole text. A memory
 * test bounds what a padded state allocates.
 */
#include "../presets/PresetTestProcessor.h"

#include "framework/input/StateTextFilter.h"
#include "framework/input/XmlParsing.h"
#include "support/StateEnvelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
using P = PresetTestProcessor;

std::string parameter (const std::string& id, const std::string& value)
{
    // The id and value go in unescaped, so a case can put raw markup such as "3>" inside the
    // quotes.
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

/** Values unlike the start values of every processor below, and a preset of the user folder. */
const std::string ownParameters = parameter ("globalEnable", "1") + parameter ("level", "7") + parameter ("shape", "Soft")
                                  + parameter ("bright", "1") + parameter ("lock", "1") + parameter ("held", "0.5");
// Names the preset that SetUp writes to the user folder, so restoring this element can select it
// by name.
const std::string warmPreset = "<PRESET group=\"User Presets\" name=\"Warm\" modified=\"0\"/>";
const std::string rootStart = "<Tarmel pluginName=\"Preset Test\" pluginVersion=\"66817\">";

/** A host state document as JUCE writes it, around `body`. */
std::string document (const std::string& body)
{
    // The CRLF line breaks and the declaration are what the filter must skip; its output keeps
    // neither, as the first test's expected text shows.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + rootStart + "\r\n" + body + "\r\n</Tarmel>\r\n";
}

std::string repeated (const std::string& s, int times)
{
    std::string result;
    // Reserving the final size saves reallocations; times is taken as non-negative, and nested()
    // passes 63 or 64.
    result.reserve (s.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += s;

    return result;
}

/** `count` parameters of no version of ours. */
std::string unknownParameters (int count)
{
    std::string result;
    // Each element is 33 bytes plus its index's digits, so 40 per element covers indexes up to
    // 999,999 (299,999 gives 39 bytes).
    result.reserve ((size_t) count * 40);

    for (int i = 0; i < count; ++i)
        result += "<PARAM id=\"unknown" + std::to_string (i) + "\" value=\"0.5\"/>";

    return result;
}

StateTextFilter filterFor (P& processor)
{
    std::vector<std::string> ids;

    // Only parameters that carry an ID can be named in a state, so only they become ids the filter
    // keeps.
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            ids.push_back (withId->paramID.toStdString());

    // The depth of 64 matches the limit restoreWhole passes to parseXmlBytes, so the nesting cases
    // land on the same side of the limit on both paths.
    return StateTextFilter ("PARAM", std::move (ids), "PRESET", 64);
}

/** What a restore left: the values and the state saved afterwards. */
struct Restored
{
    std::vector<float> values;
    juce::MemoryBlock saved;
};

class HostStateFilter : public PresetFolders
{
protected:
    void SetUp() override
    {
        PresetFolders::SetUp();
        // The preset must exist on disk before any restore, or a kept preset element could not
        // select it.
        writePreset (userFolder().getChildFile ("Warm.Tarmelpr"), 2.0f);
    }

    /** A processor away from every default. */
    static std::unique_ptr<P> makeStartedProcessor()
    {
        auto p = std::make_unique<P>();
        // Moving every value off its default lets a case tell a restore that applied nothing from
        // one that applied something: applies compares against these start values.
        p->set (P::level, 0.3f);
        p->set (P::shape, 1.0f);
        p->set (P::bright, 1.0f);
        p->set (P::held, 0.9f);
        return p;
    }

    static Restored result (P& p)
    {
        // The values are taken before getStateInformation runs, so they show what the restore
        // itself left.
        Restored r { p.values(), {} };
        p.getStateInformation (r.saved);
        return r;
    }

    /** Through the host's call. */
    static Restored restoreFromHost (const std::string& text)
    {
        auto p = makeStartedProcessor();
        // Wraps the text in the same envelope a host hands back, so the processor's own restore
        // path runs, filter included.
        const auto block = lumidra::test::stateEnvelope (text);
        p->setStateInformation (block.data(), (int) block.size());
        return result (*p);
    }

    /** The reference: the whole text parsed by the shared guard, the document loaded as it is. */
    static Restored restoreWhole (const std::string& text)
    {
        auto p = makeStartedProcessor();

        // When the parse refuses the text, the processor is left at its start values, which is
        // what a case with applies false expects on both paths.
        if (auto parsed = parseXmlBytes (text.data(), text.size(), nullptr, 64))
            p->loadStateXml (*parsed, 0);

        return result (*p);
    }

    static std::vector<float> startValues()
    {
        // A fresh processor set up the same way gives the values a restore that changes nothing
        // leaves.
        return makeStartedProcessor()->values();
    }
};

std::string savedText (const juce::MemoryBlock& block)
{
    // Drops the first 8 bytes and the last byte of the block and keeps the text between, so the
    // block must hold at least 9 bytes.
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}
} // namespace

TEST (StateTextFilter, KeepsTheRootAndTheFirstOfEachIdAndOfTheSingleElementWithoutContent)
{
    // A small filter over its own names: elements "P" with ids "b" and "a", preset element "S".
    const StateTextFilter filter ("P", { "b", "a" }, "S", 64);
    const std::string text = "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<R a=\"1\">\r\n"
                             "  <P id=\"b\" v=\"1\"/><P id=\"a\" v=\"2\"><x/>t</P><P id=\"a\" v=\"3\"/><P v=\"4\"/>"
                             "<P id=\"c\"/><Q><P id=\"b\"/></Q>text &amp; more<![CDATA[<P id=\"a\"/>]]>"
                             "<s k=\"1\"><t/><!-- x --></s><S k=\"2\"/>\r\n</R>\r\n";

    // Tracing the text: the declaration, comment and line breaks go; P b and the first P a are
    // kept, and a's content is dropped; the second P a, the P with no id, P c and the P b inside Q
    // are not kept; text and CDATA go; "s" is taken as the preset in any case, emptied, and the
    // later "S" is not kept.
    const auto kept = filter.filter (text.data(), text.size());
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (*kept, "<R a=\"1\"><P id=\"b\" v=\"1\"/><P id=\"a\" v=\"2\"></P><s k=\"1\"></s></R>");
}

TEST_F (HostStateFilter, RestoresExactlyAsTheWholeTextWould)
{
    // The level parameter nested in an unknown element is not a child of the root, so neither path
    // may apply it.
    const std::string nestedOwn = "<Extra a=\"1\">text<PARAM id=\"level\" value=\"9\"/><deep><deeper/></deep></Extra>";
    // Builds levels opening and closing "e" tags; with the root that is levels + 1 deep, so 63
    // stays within the limit of 64 and 64 goes past it.
    const auto nested = [] (int levels) { return repeated ("<e>", levels) + repeated ("</e>", levels); };

    struct Case
    {
        const char* what;
        std::string text;
        bool filtered;      // read by the filter (else parsed whole)
        bool applies;       // changes the values at all
    };

    // Where filtered is false, the host path must still end where the whole parse ends: "a comment
    // after the root" is refused by the filter yet applied. "Another product's document" is
    // filtered, yet the processor applies none of it.
    const std::vector<Case> cases {
        { "a state as saved", document (ownParameters + warmPreset), true, true },
        { "unknown parameters around ours", document (unknownParameters (50) + ownParameters + unknownParameters (50) + warmPreset), true, true },
        { "quotes holding '>' and \"/>\"",
          document ("<PARAM id=\"x\" value=\"a>b/>c\"/><OTHER a='>' b=\"/>\"><PARAM id='level' value='1'/></OTHER>"
                    + parameter ("level", "3>") + ownParameters), true, true },
        { "comments between parameters, one holding a parameter",
          document ("<!-- " + parameter ("level", "9") + " -->" + parameter ("shape", "Medium") + "<!---->" + ownParameters), true, true },
        { "duplicate ids: the first counts", document (parameter ("level", "2") + ownParameters + parameter ("shape", "Hard")), true, true },
        { "unknown elements with children and text", document (nestedOwn + ownParameters + nestedOwn), true, true },
        { "CDATA holding markup", document ("<![CDATA[" + parameter ("level", "9") + "]]>" + ownParameters + "<x><![CDATA[</x>]]></x>"), true, true },
        { "ids written with references",
          document ("<PARAM id=\"le&#118;el\" value=\"4\"/><PARAM id=\"sh&#x61;pe\" value=\"Hard\"/><PARAM id=\"x&amp;y\" value=\"1\"/>"
                    "<PARAM id=\"&LT;bright&gt;\" value=\"0\"/>" + ownParameters), true, true },
        { "a reference to an undeclared entity", document ("<OTHER a=\"&nbsp;\"/>" + ownParameters), false, false },
        { "an undeclared entity read on into a comment", document (ownParameters + "<x>&x<!--;<?p?>b--></x>"), false, false },
        { "text cut off inside an unknown element", "<?xml version=\"1.0\"?>" + rootStart + ownParameters + "<OTHER><a>", false, false },
        { "text cut off inside a quoted value", (rootStart + ownParameters + "<OTHER a=\"x></Tarmel>"), false, false },
        { "duplicate PRESET elements, the first in lower case",
          document (ownParameters + "<preset group=\"User Presets\" name=\"Warm\" modified=\"1\"/><PRESET group=\"Factory Presets\" name=\"Default\"/>"), true, true },
        { "a PRESET with content and an id",
          document (ownParameters + "<PRESET group=\"User Presets\" name=\"Warm\" id=\"level\"><x a=\"1\"/></PRESET>"), true, true },
        { "a kept parameter with content", document ("<PARAM id=\"level\" value=\"6\"><junk a=\"1\"/>text</PARAM>" + ownParameters), true, true },
        { "end tags that do not match (JUCE's parser takes any)", document ("<a><b></a></b>" + ownParameters), false, false },
        { "a blank after '<' (JUCE's parser allows it)", document ("< PARAM id=\"level\" value=\"1\"/>" + ownParameters), false, false },
        { "an unquoted value (JUCE's parser ends the element there)", document ("<OTHER a=1/>" + ownParameters), false, false },
        { "nesting at the limit", document (nested (63) + ownParameters), true, true },
        { "nesting beyond the limit", document (nested (64) + ownParameters), false, false },
        { "an element after the root", document (ownParameters) + "<x/>", false, false },
        { "a comment after the root", document (ownParameters) + "<!-- x -->", false, true },
        { "a processing instruction inside the root", document ("<?x?>" + ownParameters), false, false },
        { "a document type", "<!DOCTYPE Tarmel>" + document (ownParameters), false, false },
        { "another product's document",
          "<Tarmel pluginName=\"Lumidra Delay\" pluginVersion=\"66817\">" + ownParameters + "</Tarmel>", true, false },
        { "no declaration, single quotes, blanks in tags",
          "<Tarmel pluginName='Preset Test'  pluginVersion = '66817' ><PARAM  id = 'level'\tvalue='3' /><PARAM id='held' value='0.1'></PARAM></Tarmel>",
          true, true },
        { "a blank in an end tag (the parser allows it)", document ("<x></x >" + ownParameters), false, true },
        { "no version: choices by index", "<Tarmel pluginName=\"Preset Test\">" + parameter ("shape", "2") + parameter ("level", "1") + "</Tarmel>", true, true },
        { "a reference beyond Unicode", document ("<OTHER a=\"&#x110000;\"/>" + ownParameters), false, false },
        { "a name starting beyond ASCII", document ("<\xc2\xb7x/>" + ownParameters), false, false },
        { "an empty root", rootStart.substr (0, rootStart.size() - 1) + "/>", false, true },
        { "a byte-order mark", "\xef\xbb\xbf" + document (ownParameters), false, true },
        { "text that is not UTF-8", document ("<OTHER a=\"\xff\"/>" + ownParameters), false, false },
    };

    // This processor only supplies the parameter ids for the filter.
    auto reference = std::make_unique<P>();
    const auto filter = filterFor (*reference);
    const auto start = startValues();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto kept = filter.filter (c.text.data(), c.text.size());
        EXPECT_EQ (kept.has_value(), c.filtered);

        if (kept.has_value())
        {
            // Text the filter keeps holds no comment, CDATA or document type, and no unknown
            // element or parameter.
            EXPECT_EQ (kept->find ("<!"), std::string::npos);
            EXPECT_EQ (kept->find ("OTHER"), std::string::npos);
            EXPECT_EQ (kept->find ("unknown"), std::string::npos);
        }

        const auto fromHost = restoreFromHost (c.text);
        const auto whole = restoreWhole (c.text);
        EXPECT_EQ (fromHost.values, whole.values);
        // Comparing the saved state as well as the values also checks which preset each path
        // selected.
        EXPECT_EQ (savedText (fromHost.saved), savedText (whole.saved));
        EXPECT_EQ (fromHost.values != start, c.applies);
    }
}

TEST_F (HostStateFilter, TheFirstParameterAndPresetCount)
{
    // The restored values and preset themselves, not only agreement with the whole parse.
    const auto restored = restoreFromHost (document (unknownParameters (10) + parameter ("level", "2") + "<!-- -->"
                                                     + "<PARAM id=\"le&#x76;el\" value=\"9\"/>" + ownParameters
                                                     + warmPreset + "<PRESET group=\"Factory Presets\" name=\"Default\"/>"));
    // The first level, "2", counts; the later level written with a character reference and the one
    // in ownParameters do not.
    EXPECT_FLOAT_EQ (restored.values[P::level], 0.2f);
    EXPECT_FLOAT_EQ (restored.values[P::shape], 0.0f);
    EXPECT_FLOAT_EQ (restored.values[P::held], 0.5f);

    const auto saved = savedText (restored.saved);
    // The user preset comes first, so it is the one selected rather than the factory one.
    EXPECT_NE (saved.find ("name=\"Warm\""), std::string::npos);
    EXPECT_EQ (saved.find ("unknown"), std::string::npos);
}

TEST_F (HostStateFilter, APaddedStateRestoresWithinBoundedMemory)
{
    // The bounds below can only be checked where allocations on this thread are measured.
    if (! allocatedBytesAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    // 600,000 parameters of no version of ours around our own: about 24 MB of text.
    const auto padded = lumidra::test::stateEnvelope (document (unknownParameters (300000) + ownParameters + unknownParameters (300000) + warmPreset));
    // Each padding element is about 39 bytes, so 600,000 of them make roughly 23 MB, well past
    // this floor.
    ASSERT_GT (padded.size(), 20'000'000u);

    auto processor = makeStartedProcessor();
    // Counts only what setStateInformation allocates on this thread, text and envelope excluded.
    const auto before = threadAllocatedBytes();
    processor->setStateInformation (padded.data(), (int) padded.size());
    const auto filteredBytes = threadAllocatedBytes() - before;

    // The values and preset read from amid the padding show the filter found our elements.
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.7f);
    EXPECT_FLOAT_EQ (processor->value (P::held), 0.5f);
    EXPECT_EQ (processor->presets().getCurrentPreset().name, "Warm");

    // The whole parse of a tenth of that state asks for more than the text it copies; the
    // filtered restore of the whole of it stays far below.
    const auto tenth = document (unknownParameters (30000) + ownParameters + unknownParameters (30000) + warmPreset);
    auto other = makeStartedProcessor();
    const auto beforeWhole = threadAllocatedBytes();
    {
        auto parsed = parseXmlBytes (tenth.data(), tenth.size(), nullptr, 64);
        ASSERT_NE (parsed, nullptr);
        other->loadStateXml (*parsed, 0);
    }
    const auto wholeBytes = threadAllocatedBytes() - beforeWhole;

    // The whole parse allocates more than its input's size. The filtered restore of ten times that
    // text must stay under 1 MB and under a tenth of the whole parse's count.
    EXPECT_GT (wholeBytes, (long long) tenth.size());
    EXPECT_LT (filteredBytes, 1'000'000);
    EXPECT_LT (filteredBytes * 10, wholeBytes);
    // Recorded in the test report so the measured figures can be followed from run to run.
    RecordProperty ("filteredBytes", std::to_string (filteredBytes));
    RecordProperty ("wholeBytesForATenth", std::to_string (wholeBytes));
}

namespace
{
/** What loadStateXml takes from a parsed document, as text: the root's tag and attributes, each
    first "PARAM" of one of `ids` with all its attributes, the first "PRESET" (any case) with its
    attributes (a restore reads no content of either). */
std::string whatARestoreReads (const juce::XmlElement* root, const std::vector<std::string>& ids)
{
    // A refused document maps to one fixed text, so the comparison holds only when both sides
    // refuse.
    if (root == nullptr)
        return "refused";

    const auto attributes = [] (const juce::XmlElement& e)
    {
        std::string s;

        for (int i = 0; i < e.getNumAttributes(); ++i)
            s += " " + e.getAttributeName (i).toStdString() + "=[" + e.getAttributeValue (i).toStdString() + "]";

        return s;
    };

    auto result = root->getTagName().toStdString() + attributes (*root) + "\n";
    std::vector<std::string> seen;
    bool preset = false;

    // Only direct children of the root count, as for the restore itself.
    for (auto* child : root->getChildIterator())
    {
        // The parser has decoded references by now, so an id written "le&#118;el" compares as
        // "level".
        const auto id = child->getStringAttribute ("id").toStdString();

        // The parameter tag must match exactly, while the preset is matched in any case.
        if (child->getTagName() == "PARAM")
        {
            if (std::find (ids.begin(), ids.end(), id) != ids.end() && std::find (seen.begin(), seen.end(), id) == seen.end())
            {
                seen.push_back (id);
                result += "PARAM" + attributes (*child) + "\n";
            }
        }
        else if (child->hasTagName ("PRESET") && ! preset)
        {
            preset = true;
            // The tag is kept as written, so a lowercase preset on one side and an uppercase one
            // on the other would differ.
            result += child->getTagName().toStdString() + attributes (*child) + "\n";
        }
    }

    return result;
}
} // namespace

TEST (StateTextFilter, RandomDocumentsKeepWhatTheWholeTextGives)
{
    // Documents built from pieces that are well-formed, lenient (read by the parser in its own
    // way) or broken, sometimes cut short or with a byte changed.
    const std::vector<std::string> ids { "level", "shape", "bright" };
    const std::vector<std::string> pieces {
        "<PARAM id=\"level\" value=\"1\"/>", "<PARAM id=\"shape\" value=\"Hard\"/>", "<PARAM id='bright' value='0' />",
        "<PARAM id=\"unknown\" value=\"2\"/>", "<PARAM value=\"3\"/>", "<PARAM id=\"le&#118;el\" value=\"4\"/>",
        "<PARAM id=\"sh&#X61;pe\"  value=\"5\"></PARAM>", "<PARAM id=\"level\" value=\"6\" id=\"shape\"/>",
        "<PARAM id=\"level\" value=\"7\">x<y/><![CDATA[</PARAM>]]></PARAM>", "<PARAM id=\"&amp;level\" value=\"8\"/>",
        "<PARAM id=\"brigh&#x74;\" value=\"&quot;9&apos;\"/>", "<param id=\"level\" value=\"10\"/>",
        "<PRESET group=\"a\" name=\"b\"/>", "<preset name=\"c\" id=\"level\"><q r=\"1\"/></preset>", "<PReSeT name=\"d\">",
        "</PReSeT>", "<!-- c -->", "<!-- <PARAM id=\"level\" value=\"11\"/> -->", "<![CDATA[<x>]]>", "text &amp; more",
        "&nbsp;", "&#0;", "&#x41;", "&#65", "<OTHER a=\">\" b='/>'>", "</OTHER>", "<x>", "</x>", "<x/>", "<?pi?>",
        "< PARAM id=\"level\" value=\"12\"/>", "<a b=1/>", "\xc3\xa9", "<\xc3\xa9/>", "<PARAM id=\"level\" value=\"13\"",
        "\r\n  ", "<![CDATA[", "-->", "<!DOCTYPE x>", "</x >", "<x\ta = \"1\"\n/>", "\"", "'", ">", "<", "&",
    };

    // A fixed seed makes each run build the same 20,000 documents, so a failure repeats.
    juce::Random random (20261214);
    // A depth of 8 on both the filter and the whole parse lets random nesting reach the limit.
    const StateTextFilter filter ("PARAM", ids, "PRESET", 8);
    int filtered = 0, applied = 0;
    const int documents = 20000;

    for (int n = 0; n < documents; ++n)
    {
        // One document in three starts with no declaration.
        std::string text = random.nextInt (3) == 0 ? "" : "<?xml version=\"1.0\"?>\r\n";

        if (random.nextInt (8) == 0)
            text += "<!-- before -->";

        text += "<Tarmel pluginName=\"Preset Test\" v='1'>";

        // Zero to eleven pieces between the root's tags, chosen with repeats.
        for (int i = random.nextInt (12); --i >= 0;)
            text += pieces[(size_t) random.nextInt ((int) pieces.size())];

        text += "</Tarmel>";

        // Most endings are a plain line break. The others add a comment or a second top-level
        // element, cut the text at a random point, or replace one byte with a value from 1 to 255.
        switch (random.nextInt (10))
        {
            case 0:  text += "\r\n<!-- after -->"; break;
            case 1:  text += "<x/>"; break;
            case 2:  text.resize ((size_t) random.nextInt ((int) text.size())); break;
            case 3:  text[(size_t) random.nextInt ((int) text.size())] = (char) random.nextInt ({ 1, 256 }); break;
            default: text += "\r\n"; break;
        }

        // A cut at position 0 leaves nothing to parse.
        if (text.empty())
            continue;

        const auto whole = parseXmlBytes (text.data(), text.size(), nullptr, 8);
        const auto kept = filter.filter (text.data(), text.size());

        // A refusal is always allowed here; only what the filter does keep is compared.
        if (! kept.has_value())
            continue;

        ++filtered;
        const auto parsedKept = parseXmlBytes (kept->data(), kept->size(), nullptr, 8);
        // Every kept text must parse again, as checked after the loop.
        applied += parsedKept != nullptr ? 1 : 0;
        // The failure message shows the document and the filter's output.
        ASSERT_EQ (whatARestoreReads (parsedKept.get(), ids), whatARestoreReads (whole.get(), ids)) << text << "\n" << *kept;
    }

    // Enough of them take the filter's path to mean something.
    EXPECT_GT (filtered, documents / 10);
    // Each output the filter produced parsed again, so none was accepted and then lost.
    EXPECT_EQ (applied, filtered);
}
