// The built LV2 bundles as LV2 hosts meet them: through a small lilv host of our own, each test in
// a process of its own (CTest runs them one by one), with a private home.

#include "XClientWindows.h"
#include "lv2host/Lv2Instance.h"
#include "support/standalone/PrivateXServer.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using lumidra::lv2host::Instance;
using lumidra::lv2host::State;

namespace
{
constexpr int blockSize = 256;
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

struct PlugIn
{
    const char* name;
    const char* uri;
    const char* bundle;
    const char* modeParameter;
};

const PlugIn verb { "Verb", "https://ketrel-audio.example/plugins/lumidra-verb", LUMIDRA_VERB_LV2_BUNDLE, "reverbMode" };
const PlugIn delay { "Delay", "https://ketrel-audio.example/plugins/lumidra-delay", LUMIDRA_DELAY_LV2_BUNDLE, "delayMode" };

/** A lilv world that knows one bundle. */
class World
{
public:
    explicit World (const PlugIn& p) : plugIn (p)
    {
        world = lilv_world_new();
        auto* bundleUri = lilv_new_file_uri (world, nullptr, p.bundle);
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        auto* uri = lilv_new_uri (world, p.uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        // lilv reads a plug-in's data files when first asked about it.
        if (plugin != nullptr)
            lilv_plugin_get_num_ports (plugin);
    }

    ~World()   { lilv_world_free (world); }

    std::unique_ptr<Instance> instantiate (bool offerMaxBlockLength = true)
    {
        return std::make_unique<Instance> (world, plugin, blockSize, 48000.0, offerMaxBlockLength);
    }

    /** Objects of a subject's property, as nodes the caller frees with lilv_nodes_free. */
    LilvNodes* find (const LilvNode* subject, const char* property)
    {
        auto* predicate = lilv_new_uri (world, property);
        auto* nodes = lilv_world_find_nodes (world, subject, predicate, nullptr);
        lilv_node_free (predicate);
        return nodes;
    }

    bool declares (const char* property, const char* object)
    {
        auto* subject = lilv_new_uri (world, plugIn.uri);
        auto* predicate = lilv_new_uri (world, property);
        auto* value = lilv_new_uri (world, object);
        const auto found = lilv_world_ask (world, subject, predicate, value);
        lilv_node_free (subject);
        lilv_node_free (predicate);
        lilv_node_free (value);
        return found;
    }

    const PlugIn& plugIn;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

//==============================================================================
// JUCE's LV2 wrapper keeps the host state as one string: its own base-64 form ("<bytes>.<text>",
// six bits a character, least significant first) of the binary XML envelope (magic, length,
// the document, a closing zero).
constexpr const char* base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string decodeStateString (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};

    std::string bytes ((size_t) std::atoi (text.c_str()), '\0');
    size_t bit = 0;

    for (size_t i = dot + 1; i < text.size() && text[i] != 0; ++i, bit += 6)
    {
        const auto* found = std::strchr (base64Alphabet, text[i]);
        const auto value = found != nullptr ? (int) (found - base64Alphabet) : 0;

        for (int b = 0; b < 6; ++b)
            if (((value >> b) & 1) != 0 && (bit + (size_t) b) / 8 < bytes.size())
                bytes[(bit + (size_t) b) / 8] = (char) (bytes[(bit + (size_t) b) / 8] | (1 << ((bit + (size_t) b) % 8)));
    }

    return bytes.size() > 9 ? std::string (bytes.c_str() + 8) : std::string();
}

std::string encodeStateString (const std::string& document)
{
    std::string bytes (8, '\0');
    const auto magic = 0x21324356u, length = (unsigned) document.size();
    std::memcpy (&bytes[0], &magic, 4);
    std::memcpy (&bytes[4], &length, 4);
    bytes += document;
    bytes += '\0';

    auto text = std::to_string (bytes.size()) + ".";
    const auto numChars = (bytes.size() * 8 + 5) / 6;

    for (size_t c = 0; c < numChars; ++c)
    {
        int value = 0;
        for (int b = 0; b < 6; ++b)
        {
            const auto bit = c * 6 + (size_t) b;
            if (bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0)
                value |= 1 << b;
        }
        text += base64Alphabet[value];
    }

    return text;
}

std::string stateKey (const PlugIn& p)   { return std::string (p.uri) + ":StateString"; }

std::string documentOf (const PlugIn& p, const State& state)
{
    const auto found = state.find (stateKey (p));
    return found != state.end() ? decodeStateString (found->second.bytes) : std::string();
}

State withDocument (const PlugIn& p, State state, const std::string& document)
{
    auto text = encodeStateString (document);
    text += '\0';
    state[stateKey (p)].bytes = text;
    return state;
}

std::string unescape (std::string text)
{
    const std::pair<const char*, const char*> entities[] { { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&apos;", "'" }, { "&amp;", "&" } };
    for (const auto& [entity, plain] : entities)
        for (size_t at; (at = text.find (entity)) != std::string::npos;)
            text.replace (at, std::strlen (entity), plain);
    return text;
}

/** Every "PARAM" of a state document: id and value text, in order. */
std::vector<std::pair<std::string, std::string>> parametersOf (const std::string& document)
{
    static const std::regex param ("<PARAM\\s+id=\"([^\"]*)\"\\s+value=\"([^\"]*)\"\\s*/>");
    std::vector<std::pair<std::string, std::string>> result;

    for (std::sregex_iterator it (document.begin(), document.end(), param), end; it != end; ++it)
        result.emplace_back (unescape ((*it)[1]), unescape ((*it)[2]));

    return result;
}

std::string valueIn (const std::string& document, const std::string& id)
{
    for (const auto& [paramId, value] : parametersOf (document))
        if (paramId == id)
            return value;
    return "<missing>";
}

std::string nodeText (const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_string (node) : "";
}

/** Runs blocks paced in real time for the given wall time (the message thread's posted work
    runs meanwhile). */
void render (Instance& instance, double seconds)
{
    const auto period = std::chrono::duration<double> (blockSize / 48000.0);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;

    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double> (seconds))
    {
        instance.runSilence();
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (next);
    }
}

class Lv2PlugIn : public ::testing::TestWithParam<const PlugIn*> {};

std::string plugInName (const ::testing::TestParamInfo<const PlugIn*>& info)   { return info.param->name; }
} // namespace

//==============================================================================
TEST_P (Lv2PlugIn, EveryScalePointSelectsTheItemItsLabelNames)
{
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    const auto instance = world.instantiate();
    ASSERT_TRUE (instance->isValid());

    auto* subject = lilv_new_uri (world.world, GetParam()->uri);
    auto* parameters = world.find (subject, LV2_PATCH__writable);
    const auto prefix = std::string (GetParam()->uri) + ":";
    int parametersWithPoints = 0;

    LILV_FOREACH (nodes, p, parameters)
    {
        const auto* parameter = lilv_nodes_get (parameters, p);
        const auto uri = nodeText (parameter);
        auto* points = world.find (parameter, LV2_CORE__scalePoint);

        if (lilv_nodes_size (points) > 0)
            ++parametersWithPoints;

        LILV_FOREACH (nodes, q, points)
        {
            const auto* point = lilv_nodes_get (points, q);
            auto* labels = world.find (point, rdfsLabel);
            auto* values = world.find (point, rdfValue);
            ASSERT_EQ (lilv_nodes_size (labels), 1u) << uri;
            ASSERT_EQ (lilv_nodes_size (values), 1u) << uri;
            const auto label = nodeText (lilv_nodes_get_first (labels));
            const auto value = lilv_node_as_float (lilv_nodes_get_first (values));

            instance->setProperty (uri, value);
            instance->runSilence();
            const auto stored = valueIn (documentOf (*GetParam(), instance->saveState()), uri.substr (prefix.size()));

            // Choices are stored by name; other discrete parameters by number (a switch's label
            // is its on or off state).
            char* end = nullptr;
            const auto number = std::strtod (stored.c_str(), &end);

            if (end != stored.c_str() && *end == 0)
            {
                const auto labelNumber = label == "On" ? 1.0 : label == "Off" ? 0.0 : std::strtod (label.c_str(), nullptr);
                EXPECT_EQ (number, labelNumber) << uri << ": the point \"" << label << "\" at " << value;
            }
            else
            {
                EXPECT_EQ (stored, label) << uri << ": the point \"" << label << "\" at " << value;
            }

            lilv_nodes_free (labels);
            lilv_nodes_free (values);
        }

        lilv_nodes_free (points);
    }

    EXPECT_GE (parametersWithPoints, 3);
    lilv_nodes_free (parameters);
    lilv_node_free (subject);
}

TEST_P (Lv2PlugIn, DeclaresTheBlockLengthItNeedsAndInstantiatesWithIt)
{
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);

    // JUCE's instantiation needs the host's largest block: the metadata says so, so hosts that
    // cannot give it refuse the plug-in instead of failing to instantiate it.
    EXPECT_TRUE (world.declares (LV2_OPTIONS__requiredOption, LV2_BUF_SIZE__maxBlockLength));
    EXPECT_TRUE (world.declares (LV2_OPTIONS__supportedOption, LV2_BUF_SIZE__maxBlockLength));

    {
        const auto instance = world.instantiate (true);
        ASSERT_TRUE (instance->isValid());
        instance->runSilence();
    }

    // A host that ignores the requirement gets no instance, and no crash.
    EXPECT_FALSE (world.instantiate (false)->isValid());
}

TEST_P (Lv2PlugIn, RestoreKeepsOnlyItsOwnParameters)
{
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    const auto instance = world.instantiate();
    ASSERT_TRUE (instance->isValid());
    instance->runSilence();

    const auto saved = instance->saveState();
    const auto document = documentOf (*GetParam(), saved);
    const auto own = parametersOf (document);
    ASSERT_GT (own.size(), 10u);

    // Parameters of no version of ours, before and after our own, one repeating an id of ours
    // (the first element with an id counts) and an element of no known kind.
    std::string foreign;
    for (int i = 0; i < 20000; ++i)
        foreign += "<PARAM id=\"unknown" + std::to_string (i) + "\" value=\"0.5\"/>";

    const auto firstOwn = document.find ("<PARAM ");
    const auto end = document.rfind ("</");
    ASSERT_NE (firstOwn, std::string::npos);
    const auto [ownId, ownValue] = own.back();
    auto crafted = document.substr (0, firstOwn) + foreign + document.substr (firstOwn, end - firstOwn)
                   + "<PARAM id=\"" + ownId + "\" value=\"bogus\"/><OTHER id=\"x\" value=\"1\"/>" + foreign
                   + document.substr (end);

    ASSERT_TRUE (instance->restoreState (withDocument (*GetParam(), saved, crafted)));
    instance->runSilence();

    const auto again = documentOf (*GetParam(), instance->saveState());
    const auto kept = parametersOf (again);
    EXPECT_EQ (kept.size(), own.size());
    EXPECT_EQ (again.find ("unknown"), std::string::npos);
    EXPECT_EQ (again.find ("OTHER"), std::string::npos);
    EXPECT_EQ (valueIn (again, ownId), ownValue);
    EXPECT_LT (again.size(), document.size() + 200);
}

namespace
{
/** What dsp.ttl says of one parameter: its range type, default and menu (value to label). */
struct Declared
{
    std::string range;
    double defaultValue = 0.0;
    std::map<double, std::string> labels;
};

std::map<std::string, Declared> declaredParameters (World& world)
{
    std::map<std::string, Declared> result;
    auto* subject = lilv_new_uri (world.world, world.plugIn.uri);
    auto* parameters = world.find (subject, LV2_PATCH__writable);

    LILV_FOREACH (nodes, p, parameters)
    {
        const auto* parameter = lilv_nodes_get (parameters, p);
        auto& declared = result[nodeText (parameter)];
        auto* ranges = world.find (parameter, "http://www.w3.org/2000/01/rdf-schema#range");
        auto* defaults = world.find (parameter, LV2_CORE__default);
        auto* points = world.find (parameter, LV2_CORE__scalePoint);
        declared.range = nodeText (lilv_nodes_get_first (ranges));
        declared.defaultValue = lilv_node_as_float (lilv_nodes_get_first (defaults));

        LILV_FOREACH (nodes, q, points)
        {
            auto* labels = world.find (lilv_nodes_get (points, q), rdfsLabel);
            auto* values = world.find (lilv_nodes_get (points, q), rdfValue);
            declared.labels[lilv_node_as_float (lilv_nodes_get_first (values))] = nodeText (lilv_nodes_get_first (labels));
            lilv_nodes_free (labels);
            lilv_nodes_free (values);
        }

        lilv_nodes_free (ranges);
        lilv_nodes_free (defaults);
        lilv_nodes_free (points);
    }

    lilv_nodes_free (parameters);
    lilv_node_free (subject);
    return result;
}

/** Every declared parameter is reported once, in its declared type, with the value the state
    document holds (a choice by its name, a number as written). */
void expectReportsMatchState (const PlugIn& p, const std::map<std::string, Declared>& declared,
                              const std::map<std::string, lumidra::lv2host::Reported>& reports,
                              const std::string& document, const char* when)
{
    const auto prefix = std::string (p.uri) + ":";
    EXPECT_EQ (reports.count ("<unknown>"), 0u) << when;

    for (const auto& [uri, parameter] : declared)
    {
        SCOPED_TRACE (uri + " " + when);
        const auto found = reports.find (uri);
        ASSERT_NE (found, reports.end()) << "not reported";
        EXPECT_EQ (found->second.type, parameter.range);

        const auto stored = valueIn (document, uri.substr (prefix.size()));
        char* end = nullptr;
        const auto number = std::strtod (stored.c_str(), &end);

        if (end != stored.c_str() && *end == 0)
            EXPECT_NEAR (found->second.value, number, 1e-4 * std::max (1.0, std::abs (number)));
        else if (const auto label = parameter.labels.find (found->second.value); label != parameter.labels.end())
            EXPECT_EQ (label->second, stored);
        else
            ADD_FAILURE() << "reported " << found->second.value << ", no menu item there; the state holds " << stored;
    }
}
} // namespace

TEST_P (Lv2PlugIn, ReportsEveryParameterAfterActivationRestoreAndRequestAsTheStateHoldsIt)
{
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    const auto declared = declaredParameters (world);
    ASSERT_GT (declared.size(), 10u);

    const auto first = world.instantiate();
    ASSERT_TRUE (first->isValid());
    first->keepReports();
    first->runSilence();

    // After activation: the defaults dsp.ttl gives, and the fresh instance's state.
    auto reports = first->takeReports();
    expectReportsMatchState (*GetParam(), declared, reports, documentOf (*GetParam(), first->saveState()), "after activation");
    for (const auto& [uri, parameter] : declared)
        if (reports.count (uri) != 0)
            EXPECT_NEAR (reports[uri].value, parameter.defaultValue, 1e-4 * std::max (1.0, std::abs (parameter.defaultValue))) << uri;

    // Nothing changed, nothing reported; a value the host sets is not echoed back.
    first->runSilence();
    EXPECT_TRUE (first->takeReports().empty());

    // Another instance with other values: its state restored into the first.
    const auto second = world.instantiate();
    ASSERT_TRUE (second->isValid());
    const auto modeUri = std::string (GetParam()->uri) + ":" + GetParam()->modeParameter;
    second->setProperty (modeUri, 2.0f);
    second->runSilence();
    std::string changedFloat;
    for (const auto& [uri, parameter] : declared)
    {
        if (parameter.range != LV2_ATOM__Float || std::abs (parameter.defaultValue) > 1e-3)
            continue;
        second->setProperty (uri, 0.25f);
        second->runSilence();
        changedFloat = uri;
        break;
    }
    const auto other = second->saveState();
    const auto otherDocument = documentOf (*GetParam(), other);
    ASSERT_NE (valueIn (otherDocument, GetParam()->modeParameter), valueIn (documentOf (*GetParam(), first->saveState()), GetParam()->modeParameter));

    first->setProperty (modeUri, 1.0f);
    first->runSilence();
    EXPECT_EQ (first->takeReports().count (modeUri), 0u);

    ASSERT_TRUE (first->restoreState (other));
    first->runSilence();
    expectReportsMatchState (*GetParam(), declared, first->takeReports(), otherDocument, "after a restore");
    if (! changedFloat.empty())
        EXPECT_NE (valueIn (otherDocument, changedFloat.substr (std::strlen (GetParam()->uri) + 1)), "0");

    // A host's patch:Get (Ardour asks so when it shows a plug-in) is answered with every value.
    first->requestProperties();
    first->runSilence();
    expectReportsMatchState (*GetParam(), declared, first->takeReports(), documentOf (*GetParam(), first->saveState()), "on request");

    // The host sets a value in the block that carries the activation's report, and takes what
    // the block reports as newer than what it sent: with its own value where nothing came, it
    // then sees the plug-in's state.
    first->deactivate();
    first->activate();
    first->setProperty (modeUri, 0.0f);
    first->runSilence();
    reports = first->takeReports();
    reports.emplace (modeUri, lumidra::lv2host::Reported { declared.at (modeUri).range, 0.0 });
    expectReportsMatchState (*GetParam(), declared, reports, documentOf (*GetParam(), first->saveState()), "with a value set");
    EXPECT_EQ (reports[modeUri].value, 0.0);
}

TEST (Lv2Units, ParametersDeclareTheUnitTheirPlainValueIsIn)
{
    // A gain is stored as a linear factor and a percentage as a fraction: a unit would make hosts
    // print the plain value with the wrong symbol, so they have none.
    constexpr const char* none = "";
    const struct { const PlugIn* plugIn; const char* parameter; const char* unit; } cases[] {
        { &verb, "reverbDecayTime", "s" }, { &verb, "reverbPreDelay", "ms" }, { &verb, "input_gain", none },
        { &verb, "output_gain", none }, { &verb, "paramGlobalMix", none }, { &verb, "reverbMode", none },
        { &delay, "delayRateMS", "ms" }, { &delay, "delayRateBPM", "bpm" }, { &delay, "delayLPFCutoff", "hz" },
        { &delay, "delayHPFCutoff", "hz" }, { &delay, "delayFeedback", none }, { &delay, "delayRateSync", none },
    };

    World verbWorld (verb), delayWorld (delay);

    for (const auto& c : cases)
    {
        auto& world = c.plugIn == &verb ? verbWorld : delayWorld;
        ASSERT_NE (world.plugin, nullptr);
        auto* parameter = lilv_new_uri (world.world, (std::string (c.plugIn->uri) + ":" + c.parameter).c_str());
        auto* units = world.find (parameter, "http://lv2plug.in/ns/extensions/units#unit");
        const auto expected = std::string (c.unit);

        EXPECT_EQ (lilv_nodes_size (units), expected.empty() ? 0u : 1u) << c.parameter;
        if (! expected.empty() && lilv_nodes_size (units) == 1)
            EXPECT_EQ (nodeText (lilv_nodes_get_first (units)), "http://lv2plug.in/ns/extensions/units#" + expected) << c.parameter;

        lilv_nodes_free (units);
        lilv_node_free (parameter);
    }
}

TEST_P (Lv2PlugIn, AStateStringTheWrapperWouldMisreadIsRefusedAndChangesNothing)
{
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    const auto instance = world.instantiate();
    ASSERT_TRUE (instance->isValid());

    // A state of other values, restored first: the refused ones must leave these.
    const auto modeUri = std::string (GetParam()->uri) + ":" + GetParam()->modeParameter;
    instance->setProperty (modeUri, 1.0f);
    instance->runSilence();
    const auto before = instance->saveState();
    const auto beforeDocument = documentOf (*GetParam(), before);
    ASSERT_FALSE (beforeDocument.empty());

    const auto sound = before.at (stateKey (*GetParam())).bytes;
    const auto dot = sound.find ('.');
    ASSERT_NE (dot, std::string::npos);

    // A negative or oversized count (the wrapper allocates it before reading: "-1" asks for all
    // of memory), a count its characters cannot hold, no count, signs and spaces, characters
    // outside the alphabet.
    const std::string crafted[] { "-1.A", "200000000.A", "4294967297." + sound.substr (dot + 1), "99999999999.A",
                                  ".AAAA", "AAAA", " 12.AAAA", "+" + sound, sound.substr (0, dot) + ".AA!A",
                                  std::to_string (std::atoi (sound.c_str()) + 64) + sound.substr (dot) };

    for (const auto& text : crafted)
    {
        auto state = before;
        state[stateKey (*GetParam())].bytes = text + std::string (1, '\0');
        EXPECT_FALSE (instance->restoreState (state)) << text;
        instance->runSilence();
        EXPECT_EQ (documentOf (*GetParam(), instance->saveState()), beforeDocument) << text;
    }

    // The sound string itself still restores.
    EXPECT_TRUE (instance->restoreState (before));
}

namespace
{
constexpr int numModes = 4;

/** An instance as a host bouncing offline runs it (freewheeling: no wall clock counts, and a
    mode's load and fades are made in the blocks' own time). Given a mode, it is chosen and its
    load and fades are over before the instance is returned. */
std::unique_ptr<Instance> bouncingInstance (World& world, std::optional<int> mode)
{
    auto instance = world.instantiate();

    if (instance->isValid())
    {
        instance->setControl (world.world, world.plugin, "freeWheeling", 1.0f);

        if (mode.has_value())
        {
            instance->setProperty (std::string (world.plugIn.uri) + ":" + world.plugIn.modeParameter, (float) *mode);

            for (int block = 0; block < 48000 / 2 / blockSize; ++block)
                instance->runSilence();
        }
    }

    return instance;
}

/** The output of a click (or silence) in the first block and silence after it, both channels one
    after the other. */
std::vector<float> renderClick (Instance& instance, int numBlocks, bool click = true)
{
    std::vector<float> first ((size_t) blockSize, 0.0f), output;
    first[0] = click ? 1.0f : 0.0f;

    for (int block = 0; block < numBlocks; ++block)
    {
        if (block == 0)
            instance.run (first.data(), first.data());
        else
            instance.runSilence();

        for (const auto& channel : instance.outputs())
            output.insert (output.end(), channel.begin(), channel.end());
    }

    return output;
}

/** How an output departs from the expected one: the samples that differ, the largest
    difference in dB of the expected output's peak, and that peak. */
struct Difference
{
    size_t samples = 0;
    double db = -1000.0;
    float peak = 0.0f;
};

Difference compare (const std::vector<float>& output, const std::vector<float>& expected)
{
    Difference d;
    float largest = 0.0f;

    for (size_t i = 0; i < std::min (output.size(), expected.size()); ++i)
    {
        d.peak = std::max (d.peak, std::abs (expected[i]));
        largest = std::max (largest, std::abs (output[i] - expected[i]));
        d.samples += output[i] != expected[i] ? 1 : 0;
    }

    d.samples += std::max (output.size(), expected.size()) - std::min (output.size(), expected.size());

    if (largest > 0.0f && d.peak > 0.0f)
        d.db = 20.0 * std::log10 (largest / d.peak);

    return d;
}
} // namespace

TEST_P (Lv2PlugIn, AfterDeactivationAndActivationNothingPlayedBeforeIsHeard)
{
    // LV2 asks activate to reset everything that depends on past audio: a host that takes the
    // plug-in out of its chain and back must hear none of what it played before. A click and
    // part of its tail (the delay's first echo is due shortly after), a re-activation, then a
    // click: in every mode it renders the same bits as an instance that heard only silence
    // before its re-activation, and in the default mode as a fresh instance. Also when the mode
    // was chosen just before the deactivation, its fade still under way.
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    const auto modeUri = std::string (GetParam()->uri) + ":" + GetParam()->modeParameter;
    constexpr int tailBlocks = 48000 * 45 / 100 / blockSize, comparedBlocks = 48000 * 2 / blockSize;

    for (int mode = 0; mode < numModes; ++mode)
    {
        for (const bool chosenLate : { false, true })
        {
            if (chosenLate && mode == 0)
                continue;

            SCOPED_TRACE ("mode " + std::to_string (mode) + (chosenLate ? ", chosen just before the deactivation" : ""));
            const auto played = bouncingInstance (world, chosenLate ? std::nullopt : std::optional<int> (mode));
            const auto quiet = bouncingInstance (world, mode);
            ASSERT_TRUE (played->isValid());
            ASSERT_TRUE (quiet->isValid());

            renderClick (*played, tailBlocks - 2);
            if (chosenLate)
                played->setProperty (modeUri, (float) mode);
            renderClick (*played, 2, false);
            renderClick (*quiet, tailBlocks, false);

            for (auto* instance : { played.get(), quiet.get() })
            {
                instance->deactivate();
                instance->activate();
            }

            const auto afterPlaying = renderClick (*played, comparedBlocks);
            const auto afterSilence = compare (afterPlaying, renderClick (*quiet, comparedBlocks));
            ASSERT_GT (afterSilence.peak, 0.01f) << "the click is not heard";
            EXPECT_EQ (afterSilence.samples, 0u) << "what played before is heard, at up to " << afterSilence.db << " dB";

            if (mode == 0)
            {
                const auto fresh = bouncingInstance (world, std::nullopt);
                ASSERT_TRUE (fresh->isValid());
                const auto afterFresh = compare (afterPlaying, renderClick (*fresh, comparedBlocks));
                EXPECT_EQ (afterFresh.samples, 0u) << "a fresh instance differs by up to " << afterFresh.db << " dB";
            }
        }
    }
}

namespace
{
/** A state to restore: the mode and parameters (plain values) a host sets, one a block, then
    settled and saved. */
State settledState (World& world, int mode, const std::vector<std::pair<const char*, float>>& parameters)
{
    auto instance = bouncingInstance (world, mode);

    for (const auto& [id, value] : parameters)
    {
        instance->setProperty (std::string (world.plugIn.uri) + ":" + id, value);
        instance->runSilence();
    }

    for (int block = 0; block < 48000 / 2 / blockSize; ++block)
        instance->runSilence();

    return instance->saveState();
}

/** An instance as a host loading a project makes it: instantiated, the state restored before
    its first block, bounced. */
std::unique_ptr<Instance> restoredInstance (World& world, const State& state)
{
    auto instance = world.instantiate();

    if (instance->isValid())
    {
        instance->setControl (world.world, world.plugin, "freeWheeling", 1.0f);
        instance->restoreState (state);
    }

    return instance;
}

/** The first sample (of either channel, counted within its channel) at which two renders of
    channels one after the other differ, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t channelLength)
{
    long first = -1;

    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i] && (first < 0 || (long) (i % channelLength) < first))
            first = (long) (i % channelLength);

    return first;
}
} // namespace

TEST (Lv2Reactivation, ARestartedInstancePlaysAsAFreshOneInTheSameState)
{
    // A host that takes a plug-in out of its chain and back (deactivate, activate) hears it as
    // an instance it has just loaded with the same state: every smoothed value (mix, feedback,
    // a mode's gains) already at its value in the first sample, every mode's own counts and
    // phases from their start, so the two render the same bits. The fresh instance is
    // restored before its first block, as a host loads a project: it too plays the restored
    // values from its first sample, with no glide from the defaults.
    const struct
    {
        const char* name;
        const PlugIn* plugIn;
        int mode;
        std::vector<std::pair<const char*, float>> parameters;
    } cases[] {
        { "Delay, mix 50 %", &delay, 0, { { "paramGlobalMix", 0.5f } } },
        { "Delay, feedback 80 %", &delay, 0, { { "delayFeedback", 0.8f } } },
        { "Delay, Tape", &delay, 1, {} },
        { "Delay, Reverse", &delay, 2, {} },
        { "Delay, Lo-Fi", &delay, 3, {} },
        { "Delay, Tape, mix 40 %, feedback 70 %", &delay, 1, { { "paramGlobalMix", 0.4f }, { "delayFeedback", 0.7f } } },
        { "Verb, mix 50 %", &verb, 0, { { "paramGlobalMix", 0.5f } } },
        { "Verb, third mode, mix 30 %, decay 1.5 s", &verb, 2, { { "paramGlobalMix", 0.3f }, { "reverbDecayTime", 1.5f } } },
    };

    constexpr int playedBlocks = 48000 * 3 / 10 / blockSize, comparedBlocks = 48000 * 2 / blockSize;
    std::map<const PlugIn*, std::unique_ptr<World>> worlds;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& world = worlds[c.plugIn];
        if (world == nullptr)
            world = std::make_unique<World> (*c.plugIn);
        ASSERT_NE (world->plugin, nullptr);

        const auto state = settledState (*world, c.mode, c.parameters);
        const auto restarted = restoredInstance (*world, state);
        const auto fresh = restoredInstance (*world, state);
        ASSERT_TRUE (restarted->isValid());
        ASSERT_TRUE (fresh->isValid());

        renderClick (*restarted, playedBlocks);
        restarted->deactivate();
        restarted->activate();
        const auto afterRestart = renderClick (*restarted, comparedBlocks);
        const auto expected = renderClick (*fresh, comparedBlocks);

        const auto difference = compare (afterRestart, expected);
        ASSERT_GT (difference.peak, 0.01f) << "the click is not heard";
        EXPECT_EQ (difference.samples, 0u) << "restarted and fresh differ by up to " << difference.db << " dB, from sample "
                                           << firstDifference (afterRestart, expected, (size_t) (comparedBlocks * blockSize));
    }
}

namespace
{
/** What the process holds, leaving out what the C library keeps for later use on its own: the
    stacks of ended threads (kept for the next threads) and the heaps it makes for threads
    (arenas, kept for ever once made). How many of either there are depends on how the ends and
    starts of threads interleave, which the machine's load decides: a thread that starts while
    another is still ending finds no stack or heap to take over and gets new ones. */
struct HeldMemory
{
    /** Resident anonymous memory. */
    long long residentAnonymous = 0;
    /** Anonymous mappings of a large page or more that can be read or written (the plug-ins'
        DSP chunks, large allocations), other than threads' stacks and the C library's heaps. */
    long long largeAnonymousMappings = 0;
    /** Bytes the C library's allocator has handed out and not had back, in every heap. */
    long long allocated = 0;
    /** The process's threads: a thread left behind keeps its stack. */
    int threads = 0;
};

int threadCount()
{
    int count = 0;
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Threads:", 0) == 0)
            count = std::atoi (line.c_str() + 8);

    return count;
}

HeldMemory heldMemory()
{
    HeldMemory m;
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("RssAnon:", 0) == 0)
            m.residentAnonymous = std::atoll (line.c_str() + 8) * 1024;

    struct Mapping
    {
        unsigned long long start = 0, end = 0;
        std::string perms;
        bool anonymous = false;
        unsigned long long size() const   { return end - start; }
    };

    std::vector<Mapping> mappings;
    std::ifstream maps ("/proc/self/maps");

    // "start-end perms offset dev inode [path]": anonymous when the inode is 0 and no path.
    for (std::string line; std::getline (maps, line);)
    {
        std::istringstream fields (line);
        std::string range, offset, device, path;
        Mapping mapping;
        long long inode = -1;
        fields >> range >> mapping.perms >> offset >> device >> inode >> path;
        const auto dash = range.find ('-');
        mapping.start = std::stoull (range.substr (0, dash), nullptr, 16);
        mapping.end = std::stoull (range.substr (dash + 1), nullptr, 16);
        mapping.anonymous = inode == 0 && path.empty();
        mappings.push_back (mapping);
    }

    // A thread's stack has a guard page (no access) right below it. A heap of the C library's
    // for threads starts on a multiple of its largest size (64 MB) and reserves, without access,
    // what it does not use of that size.
    constexpr unsigned long long heapSize = 64ull << 20, largestGuard = 1ull << 20;
    const auto isReservation = [] (const Mapping& x)   { return x.anonymous && x.perms.rfind ("---", 0) == 0; };

    for (size_t i = 0; i < mappings.size(); ++i)
    {
        const auto& x = mappings[i];

        if (! x.anonymous || isReservation (x) || x.size() < (2ull << 20))
            continue;

        const auto isStack = i > 0 && isReservation (mappings[i - 1]) && mappings[i - 1].end == x.start
                             && mappings[i - 1].size() <= largestGuard;
        const auto reserved = i + 1 < mappings.size() && isReservation (mappings[i + 1]) && mappings[i + 1].start == x.end
                                  ? mappings[i + 1].size() : 0ull;
        const auto isThreadHeap = x.start % heapSize == 0 && x.size() + reserved == heapSize;

        if (! isStack && ! isThreadHeap)
            m.largeAnonymousMappings += (long long) x.size();
    }

    const auto info = mallinfo2();
    m.allocated = (long long) (info.uordblks + info.hblkhd);
    m.threads = threadCount();
    return m;
}

/** The number of threads once it is at most the given one, or after a long wait what it is then
    (threads that end are gone shortly after; only a thread left running stays). */
int threadsOnceAtMost (int count)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (threadCount() > count && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return threadCount();
}
} // namespace

TEST_P (Lv2PlugIn, InstancesMadeAndFreedOverAndOverLeaveNoMemoryBehind)
{
    // As a host that reloads projects: make, activate, run a few blocks, free (lilv unloads the
    // plug-in's code with its last instance). What the first instance leaves may stay; every
    // later one must give back what it took and end its threads. A DSP chunk is 4 MB: one left
    // per instance would add 200 MB here. The allowances are for the C library's bookkeeping and
    // the pages of cached stacks a thread touched.
    World world (*GetParam());
    ASSERT_NE (world.plugin, nullptr);
    constexpr int cycles = 50;
    constexpr long long residentAllowance = 3 << 20, mappedAllowance = 16 << 20, allocatedAllowance = 3 << 20;
    const auto threadsBefore = threadCount();
    HeldMemory afterFirst, largest;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        {
            const auto instance = world.instantiate();
            ASSERT_TRUE (instance->isValid());

            for (int block = 0; block < 10; ++block)
                instance->runSilence();
        }

        // The instance's threads end after it is freed; until they have, their stacks and heaps
        // are still theirs.
        const auto threads = threadsOnceAtMost (cycle == 0 ? threadsBefore : afterFirst.threads);

        // What the C library keeps of freed blocks for its next allocations is not the
        // plug-in's: given back first, so that only what is still held counts.
        malloc_trim (0);
        auto now = heldMemory();
        now.threads = threads;

        if (cycle == 0)
            afterFirst = now;

        largest.residentAnonymous = std::max (largest.residentAnonymous, now.residentAnonymous);
        largest.largeAnonymousMappings = std::max (largest.largeAnonymousMappings, now.largeAnonymousMappings);
        largest.allocated = std::max (largest.allocated, now.allocated);
        largest.threads = std::max (largest.threads, now.threads);
    }

    EXPECT_LE (largest.threads, afterFirst.threads) << "threads: " << threadsBefore << " before the first instance, "
                                                    << afterFirst.threads << " after it, up to " << largest.threads << " after " << cycles;
    EXPECT_LE (largest.residentAnonymous - afterFirst.residentAnonymous, residentAllowance)
        << "resident: " << afterFirst.residentAnonymous / 1024 << " kB after the first instance, up to "
        << largest.residentAnonymous / 1024 << " kB after " << cycles;
    EXPECT_LE (largest.largeAnonymousMappings - afterFirst.largeAnonymousMappings, mappedAllowance)
        << "large mappings: " << afterFirst.largeAnonymousMappings / 1024 << " kB after the first instance, up to "
        << largest.largeAnonymousMappings / 1024 << " kB after " << cycles;
    EXPECT_LE (largest.allocated - afterFirst.allocated, allocatedAllowance)
        << "allocated: " << afterFirst.allocated / 1024 << " kB after the first instance, up to "
        << largest.allocated / 1024 << " kB after " << cycles;
}

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2PlugIn, ::testing::Values (&verb, &delay), plugInName);

//==============================================================================
namespace
{
/** The process's standard output and error go to files while it lives. */
class CapturedOutput
{
public:
    CapturedOutput()
    {
        std::fflush (stdout);
        std::fflush (stderr);
        savedOut = dup (1);
        savedErr = dup (2);
        const int out = open (outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        const int err = open (errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2 (out, 1);
        dup2 (err, 2);
        close (out);
        close (err);
    }

    /** Restores the streams and returns what each received. */
    std::pair<std::string, std::string> finish()
    {
        std::fflush (stdout);
        std::fflush (stderr);
        dup2 (savedOut, 1);
        dup2 (savedErr, 2);
        close (savedOut);
        close (savedErr);
        return { read (outPath), read (errPath) };
    }

private:
    static std::string read (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove (path.c_str());
        return text.str();
    }

    std::string outPath = "lv2-stdout-" + std::to_string (getpid()) + ".txt";
    std::string errPath = "lv2-stderr-" + std::to_string (getpid()) + ".txt";
    int savedOut = -1, savedErr = -1;
};

/** Creates, renders, switches every mode, saves, restores into a fresh instance and destroys. */
void exercise (const PlugIn& p)
{
    World world (p);
    ASSERT_NE (world.plugin, nullptr);
    const auto parameter = std::string (p.uri) + ":" + p.modeParameter;
    State saved;

    {
        const auto instance = world.instantiate();
        ASSERT_TRUE (instance->isValid());
        render (*instance, 0.2);

        for (float mode : { 1.0f, 2.0f, 3.0f, 0.0f })
        {
            instance->setProperty (parameter, mode);
            render (*instance, 0.3);
        }

        saved = instance->saveState();
    }

    const auto restored = world.instantiate();
    ASSERT_TRUE (restored->isValid());
    EXPECT_TRUE (restored->restoreState (saved));
    render (*restored, 0.3);
}
} // namespace

TEST (Lv2Console, NothingReachesTheHostsStandardOutput)
{
    unsetenv ("LUMIDRA_VERBOSE");
    CapturedOutput captured;
    exercise (verb);
    exercise (delay);
    const auto [out, err] = captured.finish();

    EXPECT_EQ (out, "");
    // Normal operation is not reported: the host's terminal stays quiet.
    EXPECT_EQ (err, "");

    // Asked for, the diagnostics are written, to the error stream.
    setenv ("LUMIDRA_VERBOSE", "1", 1);
    CapturedOutput verbose;
    exercise (verb);
    const auto [verboseOut, verboseErr] = verbose.finish();
    unsetenv ("LUMIDRA_VERBOSE");

    EXPECT_EQ (verboseOut, "");
    EXPECT_NE (verboseErr.find ("Preparing IR took "), std::string::npos) << verboseErr;
}

//==============================================================================
TEST (Lv2Display, AHeadlessHostHoldsNoConnectionAndOutlivesItsXServer)
{
    auto server = std::make_unique<lumidra::test::PrivateXServer> (320, 240);
    ASSERT_FALSE (server->display.empty()) << "Xvfb did not start";
    setenv ("DISPLAY", server->display.c_str(), 1);

    World verbWorld (verb), delayWorld (delay);
    const auto verbInstance = verbWorld.instantiate();
    const auto delayInstance = delayWorld.instantiate();
    ASSERT_TRUE (verbInstance->isValid());
    ASSERT_TRUE (delayInstance->isValid());

    for (int i = 0; i < 10; ++i)
    {
        render (*verbInstance, 0.05);
        render (*delayInstance, 0.05);
    }

    // Each JUCE connection keeps a hidden window on the root; none is left.
    EXPECT_EQ (lumidra::test::countRootChildren (server->display), 0);

    verbInstance->saveState();
    server.reset();

    for (int i = 0; i < 10; ++i)
    {
        render (*verbInstance, 0.05);
        render (*delayInstance, 0.05);
    }

    const auto state = delayInstance->saveState();
    EXPECT_FALSE (documentOf (delay, state).empty());
}

TEST (Lv2Display, WithoutDisplayNothingStaysConnectedToTheDefaultServer)
{
    // JUCE falls back to ":0" when DISPLAY is unset. In a child with network and mount namespaces
    // of its own (root only), ":0" is an Xvfb of the test's: after instantiation, rendering,
    // mode changes, saving and restoring, no connection of the plug-ins holds a window there.
    const auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        if (unshare (CLONE_NEWNS | CLONE_NEWNET) != 0
            || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit (77);

        // A socket folder of its own (the server runs without a lock file). Not a /tmp of its
        // own: the build, and so the bundles, may live under /tmp.
        mkdir ("/tmp/.X11-unix", 01777);
        if (mount ("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0)
            _exit (77);

        unsetenv ("DISPLAY");
        const auto server = fork();
        if (server == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = open ("/dev/null", O_WRONLY);
            dup2 (quiet, 2);
            // -noreset: a server resets when its last client leaves, and a connection made
            // during the reset fails (the readiness check is such a client).
            execlp ("Xvfb", "Xvfb", ":0", "-nolock", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24", (char*) nullptr);
            _exit (127);
        }

        int status = 1, windows = -1;
        for (int waited = 0; waited < 100 && (windows = lumidra::test::countRootChildren (":0")) < 0; ++waited)
            usleep (50000);

        if (windows == 0)
        {
            exercise (verb);
            exercise (delay);
            status = ::testing::Test::HasFailure() ? 2 : lumidra::test::countRootChildren (":0") == 0 ? 0 : 3;
        }

        kill (server, SIGTERM);
        waitpid (server, nullptr, 0);
        _exit (status);
    }

    int status = 0;
    waitpid (child, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 77)
        GTEST_SKIP() << "needs root for namespaces of its own";
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: no Xvfb at :0, 2: the plug-ins failed, 3: a connection stayed";
}

int main (int argc, char** argv)
{
    // A home of the test's own: the plug-ins keep settings and presets there.
    char pattern[] = "/tmp/lumidra-lv2-home-XXXXXX";
    if (auto* dir = mkdtemp (pattern))
    {
        setenv ("HOME", dir, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
    }

    // No test relies on a display it did not make; ":0" may be another program's server.
    setenv ("DISPLAY", ":65000", 1);

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    std::system (("rm -rf '" + std::string (pattern) + "'").c_str());
    return result;
}
