// A thin layer of ours around the entry point of JUCE 7.0.5's VST3 wrapper, compiled into each
// VST3 bundle only (cmake/Plugins.cmake renames the wrapper's GetPluginFactory, and this takes
// its name).
//
// Why: the wrapper's IComponent::setState takes the 64-bit size before the state's
// "JUCEPrivateData" trailer on trust and then reads its private section as a ValueTree, whose
// reader trusts the counts written in it; a crafted state (a session or preset from anywhere)
// makes it read outside the buffer, hand our processor a wrapped length or allocate gigabytes.
// The layer reads the state first, refuses one that lumidra::isSoundVst3State finds unsafe
// (kResultFalse; the plug-in keeps its values) and hands any other to the wrapper unchanged.
//
// How: the factory the host gets forwards everything to the wrapper's; when it creates the audio
// component, it wraps it in a proxy that answers FUnknown, IPluginBase and IComponent itself
// (forwarding every call but setState unchanged) and hands every other interface (the audio
// processor, connection point, unit info) to the wrapper's object. Hosts reach the component's
// state through IComponent, as the SDK defines it; the edit controller is the wrapper's own.
//
// Threads: GetPluginFactory and the factory's calls on the host's thread that loads the module
// and creates instances; the component's calls on whichever thread the host makes them (the
// SDK asks for its UI thread): the proxy keeps no state but its reference count, and setState
// reads and checks the stream on the calling thread before the wrapper runs there.

#undef GetPluginFactory

#include "framework/Vst3StateCheck.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juce_GetPluginFactory();

namespace
{
using namespace Steinberg;

bool sameIid (const void* a, const TUID b) noexcept
{
    return a != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0;
}

/** Reference counting as COM asks: the object deletes itself with its last reference. */
template <typename Owner>
class RefCount
{
public:
    uint32 add() noexcept   { return ++count; }

    uint32 release (Owner* owner) noexcept
    {
        const auto left = --count;

        if (left == 0)
            delete owner;

        return left;
    }

    /** A new reference, unless the last one is already gone. */
    bool addIfAlive() noexcept
    {
        auto n = count.load();

        while (n != 0)
            if (count.compare_exchange_weak (n, n + 1))
                return true;

        return false;
    }

private:
    std::atomic<uint32> count { 1 };
};

/** The checked state, as a stream the wrapper reads in one piece (it knows the size, as it
    does of a host's memory stream). Lives on the stack of setState: the wrapper keeps no
    reference to a state stream past the call. */
class StateCopy final : public IBStream, public ISizeableStream
{
public:
    explicit StateCopy (const std::vector<char>& bytesIn) noexcept : bytes (bytesIn) {}
    virtual ~StateCopy() = default;

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IBStream_iid))
            *obj = static_cast<IBStream*> (this);
        else if (sameIid (wanted, ISizeableStream_iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
            return (*obj = nullptr, kNoInterface);

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override    { return ++references; }
    uint32 PLUGIN_API release() override   { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = buffer != nullptr && numBytes > 0 ? std::min ((size_t) numBytes, bytes.size() - position) : 0;

        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, n);

        position += n;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;

        return kResultOk;
    }

    tresult PLUGIN_API write (void*, int32, int32*) override   { return kNotImplemented; }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();

        if (mode < kIBSeekSet || mode > kIBSeekEnd || pos < -base || pos > (int64) bytes.size() - base)
            return kInvalidArgument;

        position = (size_t) (base + pos);

        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = (int64) position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override   { return (size = (int64) bytes.size(), kResultOk); }
    tresult PLUGIN_API setStreamSize (int64) override         { return kNotImplemented; }

private:
    const std::vector<char>& bytes;
    size_t position = 0;
    std::atomic<uint32> references { 1 };
};

/** The whole of a host's state stream, from its start, as the wrapper reads it (in pieces:
    hosts' reported sizes are not to be trusted); false when it cannot be read, is empty or
    is larger than any state the wrapper takes. */
bool readWhole (IBStream& state, std::vector<char>& bytes)
{
    if (state.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
        return false;

    constexpr int32 pieceSize = 64 * 1024;

    for (;;)
    {
        const auto used = bytes.size();

        if (used > lumidra::maximumVst3StateSize)
            return false;

        bytes.resize (used + (size_t) pieceSize);
        int32 numRead = 0;
        state.read (bytes.data() + used, pieceSize, &numRead);
        bytes.resize (used + (size_t) std::clamp (numRead, 0, pieceSize));

        if (numRead <= 0)
            return ! bytes.empty();
    }
}

/** The wrapper's audio component with its state checked before the wrapper decodes it. */
class GuardedComponent final : public Vst::IComponent
{
public:
    /** Takes over the reference to the wrapper's component. */
    explicit GuardedComponent (Vst::IComponent* wrapped) noexcept : inner (wrapped) {}
    virtual ~GuardedComponent()   { inner->release(); }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IPluginBase_iid) || sameIid (wanted, Vst::IComponent_iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }

        return inner->queryInterface (wanted, obj);
    }

    uint32 PLUGIN_API addRef() override    { return references.add(); }
    uint32 PLUGIN_API release() override   { return references.release (this); }

    tresult PLUGIN_API initialize (FUnknown* context) override   { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override                      { return inner->terminate(); }

    tresult PLUGIN_API getControllerClassId (TUID classId) override   { return inner->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override          { return inner->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override   { return inner->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return inner->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return inner->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override      { return inner->setActive (state); }
    tresult PLUGIN_API getState (IBStream* state) override   { return inner->getState (state); }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            std::vector<char> bytes;

            if (! readWhole (*state, bytes) || ! lumidra::isSoundVst3State (bytes.data(), bytes.size()))
                return kResultFalse;

            StateCopy copy (bytes);
            return inner->setState (&copy);
        }
        catch (...)
        {
            return kResultFalse;
        }
    }

private:
    RefCount<GuardedComponent> references;
    Vst::IComponent* const inner;
};

class GuardedFactory;
std::mutex factoryLock;
GuardedFactory* theFactory = nullptr;

/** The wrapper's factory, with the audio component it creates guarded. */
class GuardedFactory final : public IPluginFactory3
{
public:
    /** Takes over the reference to the wrapper's factory. */
    explicit GuardedFactory (IPluginFactory* wrapped) noexcept : inner (wrapped)
    {
        void* found = nullptr;

        if (inner->queryInterface (IPluginFactory2_iid, &found) == kResultOk)
            inner2 = static_cast<IPluginFactory2*> (found);

        if (inner->queryInterface (IPluginFactory3_iid, &(found = nullptr)) == kResultOk)
            inner3 = static_cast<IPluginFactory3*> (found);
    }

    virtual ~GuardedFactory()
    {
        {
            const std::lock_guard<std::mutex> lock (factoryLock);

            if (theFactory == this)
                theFactory = nullptr;
        }

        for (FUnknown* wrapped : { static_cast<FUnknown*> (inner3), static_cast<FUnknown*> (inner2), static_cast<FUnknown*> (inner) })
            if (wrapped != nullptr)
                wrapped->release();
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IPluginFactory_iid)
            || (inner2 != nullptr && sameIid (wanted, IPluginFactory2_iid))
            || (inner3 != nullptr && sameIid (wanted, IPluginFactory3_iid)))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override    { return references.add(); }
    uint32 PLUGIN_API release() override   { return references.release (this); }
    bool addRefIfAlive() noexcept          { return references.addIfAlive(); }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override               { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override                                      { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override      { return inner->getClassInfo (index, info); }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString wanted, void** obj) override
    {
        const auto result = inner->createInstance (cid, wanted, obj);

        // Only a host asking for the component (or its base interfaces) is handed our proxy; one
        // asking for another interface gets the wrapper's object as before.
        if (result != kResultOk || obj == nullptr || *obj == nullptr
            || ! (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IPluginBase_iid) || sameIid (wanted, Vst::IComponent_iid)))
            return result;

        // Each of those three is the object's FUnknown by single inheritance.
        auto* created = static_cast<FUnknown*> (*obj);
        void* component = nullptr;

        if (created->queryInterface (Vst::IComponent_iid, &component) != kResultOk || component == nullptr)
            return result;

        created->release();
        auto* guarded = new (std::nothrow) GuardedComponent (static_cast<Vst::IComponent*> (component));

        if (guarded == nullptr)
        {
            static_cast<Vst::IComponent*> (component)->release();
            *obj = nullptr;
            return kOutOfMemory;
        }

        *obj = static_cast<Vst::IComponent*> (guarded);
        return kResultOk;
    }

private:
    RefCount<GuardedFactory> references;
    IPluginFactory* const inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard<std::mutex> lock (factoryLock);

    // The wrapper's own entry hands out one factory too, counting a reference a call.
    if (theFactory != nullptr && theFactory->addRefIfAlive())
        return theFactory;

    auto* wrapped = juce_GetPluginFactory();

    if (wrapped == nullptr)
        return nullptr;

    theFactory = new (std::nothrow) GuardedFactory (wrapped);

    if (theFactory == nullptr)
        wrapped->release();

    return theFactory;
}
