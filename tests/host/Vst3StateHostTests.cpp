// Crafted component states through real VST3 host paths: JUCE's VST3 hosting hands the
// component's bytes to the bundle as a stream; the bundle's layer checks them before the
// wrapper decodes them. A host on the plain VST3 interfaces (Vst3PlainHost) reaches the
// component through every interface it has and hands states over in streams of every kind.

#include "HostHarness.h"
#include "Vst3PlainHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

using namespace lumidra::host;

namespace juce
{
/** States in failure messages: their size and a hash of their bytes, not gtest's first bytes. */
inline void PrintTo (const MemoryBlock& block, std::ostream* out)
{
    uint64_t hash = 14695981039346656037ull;

    for (size_t i = 0; i < block.getSize(); ++i)
        hash = (hash ^ (uint8_t) block[i]) * 1099511628211ull;

    *out << block.getSize() << " bytes, FNV-1a " << std::hex << hash << std::dec;
}
} // namespace juce

namespace
{
class Vst3StateGuard : public ::testing::TestWithParam<PluginUnderTest> {};

const juce::String trailerMagic = "JUCEPrivateData";
constexpr size_t trailerSize = 15 + 8;

/** JUCE's host keeps the component's state as base 64 in an XML document. */
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

juce::MemoryBlock hostStateWith (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock result;

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return result;

    auto* child = xml->getChildByName ("IComponent");
    child->deleteAllTextElements();
    child->addTextElement (component.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

bool endsWithTrailer (const juce::MemoryBlock& state)
{
    return state.getSize() > trailerSize
           && std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - 15, trailerMagic.toRawUTF8(), 15) == 0;
}

juce::MemoryBlock withDeclaredSize (juce::MemoryBlock state, uint64_t size)
{
    auto* at = static_cast<uint8_t*> (state.getData()) + state.getSize() - trailerSize;

    for (int i = 0; i < 8; ++i)
        at[i] = (uint8_t) (size >> (8 * i));

    return state;
}

uint64_t declaredSizeOf (const juce::MemoryBlock& state)
{
    const auto* at = static_cast<const uint8_t*> (state.getData()) + state.getSize() - trailerSize;
    uint64_t size = 0;

    for (int i = 0; i < 8; ++i)
        size |= (uint64_t) at[i] << (8 * i);

    return size;
}

/** The state with its private section replaced (the size before the trailer follows). */
juce::MemoryBlock withPrivateSection (const juce::MemoryBlock& state, const std::vector<uint8_t>& section)
{
    const auto processorPart = state.getSize() - trailerSize - (size_t) declaredSizeOf (state);
    juce::MemoryBlock result (state.getData(), processorPart);
    result.append (section.data(), section.size());
    uint8_t size[8];

    for (int i = 0; i < 8; ++i)
        size[i] = (uint8_t) ((uint64_t) section.size() >> (8 * i));

    result.append (size, 8);
    result.append (trailerMagic.toRawUTF8(), 15);
    return result;
}

std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;

    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());

    return values;
}

void expectValues (juce::AudioPluginInstance& instance, const std::vector<float>& expected, const char* what)
{
    const auto& parameters = instance.getParameters();
    ASSERT_EQ ((size_t) parameters.size(), expected.size());

    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1.0e-4f) << what << ": " << parameters[i]->getName (100);
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    process (instance, whiteNoise (512, 1, 0.5f), { 512 });
    pumpMessages (200);
}
} // namespace

TEST_P (Vst3StateGuard, CraftedComponentStatesLeaveTheValuesAndAValidOneRestores)
{
    auto source = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (source, nullptr);

    for (auto* p : source->getParameters())
        if (p->isAutomatable() && ! p->isDiscrete())
            p->setValueNotifyingHost (0.3f + 0.4f * p->getValue());

    process (*source, whiteNoise (512, 1, 0.5f), { 512 });
    pumpMessages (200);

    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto valid = componentStateOf (hostState);
    ASSERT_TRUE (endsWithTrailer (valid)) << "the wrapper's trailer is what the crafted states aim at";

    const auto n = (uint64_t) valid.getSize();
    juce::MemoryBlock trailerAlone (8, true);
    trailerAlone.append (trailerMagic.toRawUTF8(), 15);

    struct Case { const char* name; juce::MemoryBlock component; };
    const Case crafted[] = {
        { "trailer size huge", withDeclaredSize (valid, (uint64_t) 1 << 62) },
        { "trailer size -1", withDeclaredSize (valid, ~(uint64_t) 0) },
        { "trailer size larger than the data", withDeclaredSize (valid, n) },
        { "trailer size one byte too large", withDeclaredSize (valid, n - 30) },
        { "trailer size wrapping to a small length", withDeclaredSize (valid, ~(uint64_t) 0 - 30) },
        { "zero-size trailer alone", trailerAlone },
        { "private section asking for 2^31 children", withPrivateSection (valid, { 'J', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
    };

    // Each on an instance of its own: a state the wrapper misread would change the values.
    for (const auto& c : crafted)
    {
        auto target = createInstance (GetParam(), 48000.0, 512);
        ASSERT_NE (target, nullptr);
        const auto before = valuesOf (*target);
        ASSERT_NE (before, valuesOf (*source));

        restore (*target, hostStateWith (hostState, c.component));
        expectValues (*target, before, c.name);
    }

    auto target = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (target, nullptr);
    restore (*target, hostState);
    expectValues (*target, valuesOf (*source), "valid state");

    // Saved again, the restored instance's component state is the same bytes.
    juce::MemoryBlock again;
    target->getStateInformation (again);
    EXPECT_EQ (componentStateOf (again), valid);
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3StateGuard, ::testing::ValuesIn (pluginsInFormat ("VST3")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3StateGuard);

//==============================================================================
namespace
{
using namespace Steinberg;
namespace vst3 = lumidra::host::vst3;

/** An object of the bundle, initialised as a host does (with no host context) and terminated
    when this goes. */
class Initialised
{
public:
    explicit Initialised (IPtr<FUnknown> created)
        : object (std::move (created)), base (vst3::query<IPluginBase> (object, IPluginBase_iid))
    {
        if (base != nullptr)
            base->initialize (nullptr);
    }

    ~Initialised()
    {
        if (base != nullptr)
            base->terminate();
    }

    FUnknown* get() const noexcept   { return object; }

    template <typename Interface>
    IPtr<Interface> as (const TUID iid) const   { return vst3::query<Interface> (object, iid); }

private:
    IPtr<FUnknown> object;
    IPtr<IPluginBase> base;
};

struct NamedInterface
{
    const char* name;
    const TUID& iid;
};

/** Every interface JUCE's VST3 wrapper answers for its audio component, as a host names them. */
const NamedInterface componentInterfaces[] = {
    { "FUnknown", FUnknown_iid },
    { "IPluginBase", IPluginBase_iid },
    { "IComponent", Vst::IComponent_iid },
    { "IAudioProcessor", Vst::IAudioProcessor_iid },
    { "IUnitInfo", Vst::IUnitInfo_iid },
    { "IConnectionPoint", Vst::IConnectionPoint_iid },
    { "IProcessContextRequirements", Vst::IProcessContextRequirements_iid },
};

class Vst3PlainHostState : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    void SetUp() override
    {
        module = std::make_unique<vst3::Module> (juce::File (GetParam().location));
        ASSERT_NE (module->factory(), nullptr) << module->error();
        ASSERT_TRUE (module->findClass (kVstAudioEffectClass, componentId));
        ASSERT_TRUE (module->findClass (kVstComponentControllerClass, controllerId));
    }

    std::unique_ptr<Initialised> create (const TUID classId, const TUID iid) const
    {
        auto object = module->create (classId, iid);
        return object != nullptr ? std::make_unique<Initialised> (std::move (object)) : nullptr;
    }

    /** The edit controller connected to the component, as a host pairs them: each told of the
        other's connection point. */
    struct Pair
    {
        IPtr<Vst::IConnectionPoint> component, controller;

        ~Pair()
        {
            if (component != nullptr && controller != nullptr)
            {
                controller->disconnect (component);
                component->disconnect (controller);
            }
        }
    };

    static std::unique_ptr<Pair> connect (const Initialised& component, const Initialised& controller)
    {
        auto pair = std::make_unique<Pair>();
        pair->component = component.as<Vst::IConnectionPoint> (Vst::IConnectionPoint_iid);
        pair->controller = controller.as<Vst::IConnectionPoint> (Vst::IConnectionPoint_iid);

        if (pair->component == nullptr || pair->controller == nullptr)
            return nullptr;

        pair->component->connect (pair->controller);
        pair->controller->connect (pair->component);
        return pair;
    }

    /** A component state whose values are away from the defaults, set through the edit
        controller as a host's generic editor does. */
    juce::MemoryBlock changedState() const
    {
        const auto component = create (componentId, Vst::IComponent_iid);
        const auto controllerObject = create (controllerId, Vst::IEditController_iid);

        if (component == nullptr || controllerObject == nullptr)
            return {};

        const auto pair = connect (*component, *controllerObject);
        const auto controller = controllerObject->as<Vst::IEditController> (Vst::IEditController_iid);

        if (pair == nullptr || controller == nullptr)
            return {};

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kCanAutomate) != 0
                && (info.flags & Vst::ParameterInfo::kIsBypass) == 0 && info.stepCount == 0)
                controller->setParamNormalized (info.id, 0.3 + 0.4 * controller->getParamNormalized (info.id));
        }

        return vst3::stateOf (*component->as<Vst::IComponent> (Vst::IComponent_iid));
    }

    std::unique_ptr<vst3::Module> module;
    TUID componentId {}, controllerId {};
};

/** A state the check refuses but the wrapper would take whole: the private section is a tree
    with no type, which the wrapper reads as no tree at all and then loads the values before it. */
juce::MemoryBlock craftedFrom (const juce::MemoryBlock& valid)
{
    return withPrivateSection (valid, { 0 });
}
} // namespace

TEST_P (Vst3PlainHostState, EveryInterfaceOfTheComponentLeadsToTheCheckedState)
{
    const auto changed = changedState();
    ASSERT_TRUE (endsWithTrailer (changed));
    const auto crafted = craftedFrom (changed);

    // A host may create the component through any of its interfaces and reach IComponent from
    // any other: each way ends at the same check.
    for (const auto& created : componentInterfaces)
    {
        SCOPED_TRACE (std::string ("created as ") + created.name);
        const auto instance = create (componentId, created.iid);
        ASSERT_NE (instance, nullptr);
        juce::MemoryBlock before;

        for (const auto& via : componentInterfaces)
        {
            const auto component = vst3::query<Vst::IComponent> (vst3::query<FUnknown> (instance->get(), via.iid), Vst::IComponent_iid);
            ASSERT_NE (component, nullptr) << "from " << via.name;

            if (before.isEmpty())
                before = vst3::stateOf (*component);

            ASSERT_NE (before, changed);
            EXPECT_EQ (vst3::restore (*component, crafted), kResultFalse) << "from " << via.name;
            EXPECT_EQ (vst3::stateOf (*component), before) << "from " << via.name;
        }

        const auto component = instance->as<Vst::IComponent> (Vst::IComponent_iid);
        EXPECT_EQ (vst3::restore (*component, changed), kResultOk);
        EXPECT_EQ (vst3::stateOf (*component), changed);
    }
}

TEST_P (Vst3PlainHostState, EveryQueryOnTheComponentAnswersWithOneIdentity)
{
    for (const auto& created : componentInterfaces)
    {
        SCOPED_TRACE (std::string ("created as ") + created.name);
        const auto instance = create (componentId, created.iid);
        ASSERT_NE (instance, nullptr);
        const auto* identity = vst3::identityOf (instance->get());
        ASSERT_NE (identity, nullptr);

        for (const auto& from : componentInterfaces)
        {
            const auto start = vst3::query<FUnknown> (instance->get(), from.iid);
            ASSERT_NE (start, nullptr) << from.name;

            // COM: the same interface from anywhere is the same pointer, and every interface's
            // FUnknown is the object's.
            for (const auto& wanted : componentInterfaces)
            {
                const auto reached = vst3::query<FUnknown> (start, wanted.iid);
                ASSERT_NE (reached, nullptr) << wanted.name << " from " << from.name;
                EXPECT_EQ (reached.get(), vst3::query<FUnknown> (instance->get(), wanted.iid).get()) << wanted.name << " from " << from.name;
                EXPECT_EQ (vst3::identityOf (reached), identity) << wanted.name << " from " << from.name;
            }

            // The class IDs are no interfaces of ours; a query naming one leads nowhere else.
            for (const auto* classId : { &componentId, &controllerId })
            {
                if (const auto reached = vst3::query<FUnknown> (start, *classId))
                {
                    EXPECT_EQ (vst3::identityOf (reached), identity) << "a class ID from " << from.name;
                }
            }

            // The component is no edit controller (whose state the controller would read).
            EXPECT_EQ (vst3::query<FUnknown> (start, Vst::IEditController_iid), nullptr) << from.name;
        }
    }
}

TEST_P (Vst3PlainHostState, TheEditControllerIsNoWayToTheComponentsState)
{
    // Two classes: the controller is not the component, and neither is created as the other.
    TUID named {};
    const auto component = create (componentId, Vst::IComponent_iid);
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->as<Vst::IComponent> (Vst::IComponent_iid)->getControllerClassId (named), kResultOk);
    EXPECT_EQ (std::memcmp (named, controllerId, sizeof (TUID)), 0);
    EXPECT_NE (std::memcmp (componentId, controllerId, sizeof (TUID)), 0);
    EXPECT_EQ (module->create (controllerId, Vst::IComponent_iid), nullptr);
    EXPECT_EQ (module->create (componentId, Vst::IEditController_iid), nullptr);

    // Connected, the controller answers no component, and a state handed to it leaves the
    // component's values.
    const auto controllerObject = create (controllerId, Vst::IEditController_iid);
    ASSERT_NE (controllerObject, nullptr);
    const auto pair = connect (*component, *controllerObject);
    ASSERT_NE (pair, nullptr);

    for (const auto* wanted : { &Vst::IComponent_iid, &Vst::IAudioProcessor_iid })
        EXPECT_EQ (controllerObject->as<FUnknown> (*wanted), nullptr);

    auto& audio = *component->as<Vst::IComponent> (Vst::IComponent_iid);
    const auto before = vst3::stateOf (audio);
    const auto changed = changedState();
    ASSERT_NE (changed, before);

    for (const auto& state : { changed, craftedFrom (changed) })
    {
        vst3::MemoryStream stream (vst3::MemoryStream::Kind::seekable, state);
        controllerObject->as<Vst::IEditController> (Vst::IEditController_iid)->setComponentState (&stream);
        EXPECT_EQ (vst3::stateOf (audio), before);
    }
}

TEST_P (Vst3PlainHostState, AStreamThatCannotSeekLoadsFromWhereItStands)
{
    const auto changed = changedState();
    ASSERT_TRUE (endsWithTrailer (changed));

    struct Case { const char* name; vst3::MemoryStream::Kind kind; bool leftAtEnd; juce::MemoryBlock state; Steinberg::tresult expected; };
    const Case cases[] = {
        { "seekable", vst3::MemoryStream::Kind::seekable, false, changed, kResultOk },
        // As the wrapper does, a stream that can seek is read from its start.
        { "seekable, left at its end by the host", vst3::MemoryStream::Kind::seekable, true, changed, kResultOk },
        { "forward only", vst3::MemoryStream::Kind::forwardOnly, false, changed, kResultOk },
        { "forward only, crafted", vst3::MemoryStream::Kind::forwardOnly, false, craftedFrom (changed), kResultFalse },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto instance = create (componentId, Vst::IComponent_iid);
        ASSERT_NE (instance, nullptr);
        auto& component = *instance->as<Vst::IComponent> (Vst::IComponent_iid);
        const auto before = vst3::stateOf (component);

        vst3::MemoryStream stream (c.kind, c.state);

        if (c.leftAtEnd)
            stream.moveTo (c.state.getSize());

        EXPECT_EQ (component.setState (&stream), c.expected);
        EXPECT_EQ (vst3::stateOf (component), c.expected == kResultOk ? changed : before);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3PlainHostState, ::testing::ValuesIn (pluginsInFormat ("VST3")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3PlainHostState);
