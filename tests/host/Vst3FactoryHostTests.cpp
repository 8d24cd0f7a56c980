// The bundles' VST3 factory as a host on the plain interfaces meets it: arguments the SDK forbids
// are refused for every class, and any number of threads may take and release the factory at once.

#include "HostHarness.h"
#include "Vst3PlainHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace lumidra::host;
using namespace Steinberg;
namespace vst3 = lumidra::host::vst3;

namespace
{
class Vst3PlainHostFactory : public ::testing::TestWithParam<PluginUnderTest> {};

/** Where a refused call must leave the result: not what a caller put there before. */
void* const stale = reinterpret_cast<void*> (std::uintptr_t { 0x5a5a5a5a });
} // namespace

TEST_P (Vst3PlainHostFactory, ArgumentsTheSdkForbidsAreRefusedForEveryClass)
{
    vst3::Module module (juce::File (GetParam().location));
    auto* factory = module.factory();
    ASSERT_NE (factory, nullptr) << module.error();

    TUID componentId {}, controllerId {}, unknownId {};
    ASSERT_TRUE (module.findClass (kVstAudioEffectClass, componentId));
    ASSERT_TRUE (module.findClass (kVstComponentControllerClass, controllerId));
    std::memset (unknownId, 0x5a, sizeof (TUID));

    const auto id = [] (const TUID& tuid) { return reinterpret_cast<FIDString> (tuid); };

    struct Case
    {
        const char* name;
        FIDString classId, interfaceId;
    };

    // The wrapper copies the interface ID before it checks either (a crash for every class but
    // the audio component's, which the layer creates itself).
    const Case creations[] = {
        { "audio component, null interface", id (componentId), nullptr },
        { "edit controller, null interface", id (controllerId), nullptr },
        { "unknown class, null interface", id (unknownId), nullptr },
        { "null class, IComponent", nullptr, id (Vst::IComponent_iid) },
        { "null class, IEditController", nullptr, id (Vst::IEditController_iid) },
        { "null class, null interface", nullptr, nullptr },
    };

    for (const auto& c : creations)
    {
        void* created = stale;
        EXPECT_EQ (factory->createInstance (c.classId, c.interfaceId, &created), kInvalidArgument) << c.name;
        EXPECT_EQ (created, nullptr) << c.name;
    }

    for (const auto* classId : { &componentId, &controllerId, &unknownId })
        EXPECT_EQ (factory->createInstance (id (*classId), id (FUnknown_iid), nullptr), kInvalidArgument);

    // The wrapper takes a class index on trust too.
    const auto classes = factory->countClasses();
    auto factory2 = vst3::query<IPluginFactory2> (factory, IPluginFactory2_iid);
    auto factory3 = vst3::query<IPluginFactory3> (factory, IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (const auto index : { (int32) -1, classes, classes + 1000, std::numeric_limits<int32>::max(), std::numeric_limits<int32>::min() })
    {
        PClassInfo info {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_EQ (factory->getClassInfo (index, &info), kInvalidArgument) << index;
        EXPECT_EQ (factory2->getClassInfo2 (index, &info2), kInvalidArgument) << index;
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &infoW), kInvalidArgument) << index;
    }

    for (int32 index = 0; index < classes; ++index)
    {
        EXPECT_EQ (factory->getClassInfo (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory2->getClassInfo2 (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, nullptr), kInvalidArgument);
    }

    // Nothing refused left a mark: both classes are created as before.
    EXPECT_NE (module.create (componentId, Vst::IComponent_iid), nullptr);
    EXPECT_NE (module.create (controllerId, Vst::IEditController_iid), nullptr);
    EXPECT_EQ (module.create (unknownId, FUnknown_iid), nullptr);
}

TEST_P (Vst3PlainHostFactory, ThreadsTakingAndReleasingTheFactoryAtOnceEachGetALiveOne)
{
    // Each round takes the factory, uses it and lets it go; with no other holder, most rounds
    // free it and the next request makes it anew, which used to meet the wrapper's factory while
    // another thread's release was destroying it (a double free or a use after free).
    vst3::Module module (juce::File (GetParam().location), vst3::Module::Factory::notTaken);
    const auto getFactory = module.entryPoint();
    ASSERT_NE (getFactory, nullptr) << module.error();

    PFactoryInfo expected {};
    int32 classes = 0;
    {
        auto* factory = getFactory();
        ASSERT_NE (factory, nullptr);
        ASSERT_EQ (factory->getFactoryInfo (&expected), kResultOk);
        classes = factory->countClasses();
        ASSERT_GT (classes, 0);

        if (factory->release() != 0)
            GTEST_SKIP() << "something else in this process holds the factory: no round would free it";
    }

    constexpr int threadCount = 4, rounds = 20000;
    std::atomic<int> started { 0 }, completed { 0 }, wrong { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back ([&]
        {
            // All at once: each waits for the others before its first round.
            ++started;

            while (started.load() < threadCount)
                std::this_thread::yield();

            for (int round = 0; round < rounds; ++round)
            {
                auto* factory = getFactory();

                if (factory == nullptr)
                {
                    ++wrong;
                    continue;
                }

                // A second reference through a query, released in the other order now and then.
                auto* factory2 = vst3::query<IPluginFactory2> (factory, IPluginFactory2_iid).take();
                PFactoryInfo info {};

                if (factory2 == nullptr || factory->countClasses() != classes || factory->getFactoryInfo (&info) != kResultOk
                    || std::memcmp (&info, &expected, sizeof (info)) != 0)
                    ++wrong;

                if (factory2 != nullptr && round % 2 == 0)
                    factory2->release();

                factory->release();

                if (factory2 != nullptr && round % 2 != 0)
                    factory2->release();

                ++completed;
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (completed.load(), threadCount * rounds);
    EXPECT_EQ (wrong.load(), 0);

    // Still the one factory, made anew after the last release.
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->countClasses(), classes);
    EXPECT_EQ (factory->release(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3PlainHostFactory, ::testing::ValuesIn (pluginsInFormat ("VST3")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (Vst3PlainHostFactory);
