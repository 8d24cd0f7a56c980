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
// component, through whichever interface the host asks for, it hands out a proxy instead. The
// proxy answers every interface of the wrapper's component itself (IComponent and its bases, the
// audio processor, unit info, connection point, process context requirements), forwarding every
// call but setState unchanged, so that no query from any of them reaches the wrapper's object and
// one identity answers them all. The wrapper's edit controller is its own object: it has no route
// to the component and reads no component state.
//
// The factory also refuses the arguments the wrapper's would take on trust (a null class or
// interface ID, a class index outside its list) before the wrapper sees them.
//
// Threads: GetPluginFactory, and references to the factory taken and released, on any threads at
// once (the entry and every release of the factory under one lock); instances created and
// released on any threads at once (each creation, and the release that ends a component, under
// lumidra::InstanceLifetimeLock); the factory's other calls on the host's thread that loads the
// module and creates instances; the component's calls on
// whichever thread the host makes them (the SDK asks for its UI thread; process on its audio
// thread): the proxy keeps no state but its reference count and the wrapper's interfaces, fixed at
// creation, and setState reads and checks the stream on the calling thread before the wrapper runs
// there.

#undef GetPluginFactory

#include "framework/input/Vst3StateCheck.h"
#include "framework/threads/InstanceLifetimeLock.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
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

private:
    std::atomic<uint32> count { 1 };
};

/** The checked state, as a stream the wrapper reads in one piece (it knows the size, as it
    does of a host's memory stream) and can seek to its start (the wrapper refuses a stream that
    cannot, which some hosts' streams cannot). Lives on the stack of setState: the wrapper keeps no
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

/** The whole of a host's state stream, as the wrapper reads it (in pieces: hosts' reported
    sizes are not to be trusted): from its start where the stream can seek there, as the wrapper
    does, and from where it stands where it cannot (a host may hand over a stream that reads only
    forwards). False when nothing can be read or the state is larger than any the wrapper takes. */
bool readWhole (IBStream& state, std::vector<char>& bytes)
{
    state.seek (0, IBStream::kIBSeekSet, nullptr);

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

/** One of an object's interfaces, with a reference, or null when it has none. */
template <typename Interface>
Interface* interfaceOf (FUnknown& object, const TUID iid) noexcept
{
    void* found = nullptr;
    return object.queryInterface (iid, &found) == kResultOk ? static_cast<Interface*> (found) : nullptr;
}

/** The wrapper's audio component with its state checked before the wrapper decodes it.

    It stands in for the wrapper's object in every interface that object answers, forwarding each
    call, so that one identity answers every query from any of them (as COM asks) and no query
    leads a host to the wrapper's own component, whose setState would read a state unchecked. An
    interface the wrapper answers with a separate object (the processor it hands to its edit
    controller through the connection point) passes unchanged; one it would answer with the
    component itself but this layer does not know is refused. */
class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public Vst::IUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
{
public:
    /** Takes over the reference to the wrapper's component. */
    explicit GuardedComponent (Vst::IComponent* wrapped) noexcept
        : inner (wrapped),
          processor (interfaceOf<Vst::IAudioProcessor> (*wrapped, Vst::IAudioProcessor_iid)),
          units (interfaceOf<Vst::IUnitInfo> (*wrapped, Vst::IUnitInfo_iid)),
          connection (interfaceOf<Vst::IConnectionPoint> (*wrapped, Vst::IConnectionPoint_iid)),
          requirements (interfaceOf<Vst::IProcessContextRequirements> (*wrapped, Vst::IProcessContextRequirements_iid))
    {
        // Compared only: the references above keep the object alive.
        if (auto* identity = interfaceOf<FUnknown> (*wrapped, FUnknown_iid))
        {
            innerIdentity = identity;
            identity->release();
        }
    }

    /** Under the instance lifetime lock: the last of these references ends the wrapper's
        component, and with the last component JUCE's set-up and message thread. */
    virtual ~GuardedComponent()
    {
        const lumidra::InstanceLifetimeLock lifetime;

        for (FUnknown* wrapped : { static_cast<FUnknown*> (requirements), static_cast<FUnknown*> (connection),
                                   static_cast<FUnknown*> (units), static_cast<FUnknown*> (processor),
                                   static_cast<FUnknown*> (inner) })
            if (wrapped != nullptr)
                wrapped->release();
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (wanted == nullptr)
            return (*obj = nullptr, kInvalidArgument);

        if ((*obj = ownInterface (wanted)) != nullptr)
        {
            addRef();
            return kResultOk;
        }

        return separateInterface (wanted, obj);
    }

    uint32 PLUGIN_API addRef() override    { return references.add(); }
    uint32 PLUGIN_API release() override   { return references.release (this); }

    // IComponent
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

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return processor->getBusArrangement (dir, index, arrangement);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override   { return processor->canProcessSampleSize (symbolicSampleSize); }
    uint32 PLUGIN_API getLatencySamples() override                                { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override        { return processor->setupProcessing (setup); }
    tresult PLUGIN_API setProcessing (TBool state) override                       { return processor->setProcessing (state); }
    tresult PLUGIN_API process (Vst::ProcessData& data) override                  { return processor->process (data); }
    uint32 PLUGIN_API getTailSamples() override                                   { return processor->getTailSamples(); }

    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override                                     { return units->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override   { return units->getUnitInfo (unitIndex, info); }
    int32 PLUGIN_API getProgramListCount() override                              { return units->getProgramListCount(); }

    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return units->getProgramListInfo (listIndex, info);
    }

    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return units->getProgramName (listId, programIndex, name);
    }

    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex,
                                       Vst::CString attributeId, Vst::String128 attributeValue) override
    {
        return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
    }

    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        return units->hasProgramPitchNames (listId, programIndex);
    }

    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex,
                                            int16 midiPitch, Vst::String128 name) override
    {
        return units->getProgramPitchName (listId, programIndex, midiPitch, name);
    }

    Vst::UnitID PLUGIN_API getSelectedUnit() override               { return units->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override     { return units->selectUnit (unitId); }

    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                     int32 channel, Vst::UnitID& unitId) override
    {
        return units->getUnitByBus (type, dir, busIndex, channel, unitId);
    }

    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return units->setUnitProgramData (listOrUnitId, programIndex, data);
    }

    // IConnectionPoint: the edit controller keeps this object as its peer.
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override      { return connection->connect (other); }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override   { return connection->disconnect (other); }
    tresult PLUGIN_API notify (Vst::IMessage* message) override             { return connection->notify (message); }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override   { return requirements->getProcessContextRequirements(); }

private:
    /** The interface of this object that stands for the wrapper's, or null. */
    void* ownInterface (const TUID wanted) noexcept
    {
        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IPluginBase_iid) || sameIid (wanted, Vst::IComponent_iid))
            return static_cast<Vst::IComponent*> (this);

        if (processor != nullptr && sameIid (wanted, Vst::IAudioProcessor_iid))
            return static_cast<Vst::IAudioProcessor*> (this);

        if (units != nullptr && sameIid (wanted, Vst::IUnitInfo_iid))
            return static_cast<Vst::IUnitInfo*> (this);

        if (connection != nullptr && sameIid (wanted, Vst::IConnectionPoint_iid))
            return static_cast<Vst::IConnectionPoint*> (this);

        if (requirements != nullptr && sameIid (wanted, Vst::IProcessContextRequirements_iid))
            return static_cast<Vst::IProcessContextRequirements*> (this);

        return nullptr;
    }

    /** What the wrapper answers for any other interface, unless that is its component itself. */
    tresult separateInterface (const TUID wanted, void** obj) noexcept
    {
        auto* found = interfaceOf<FUnknown> (*inner, wanted);

        if (found == nullptr)
            return kNoInterface;

        // The wrapper's private objects answer no query at all: only the component answers
        // with the component's identity.
        auto* identity = interfaceOf<FUnknown> (*found, FUnknown_iid);
        const auto isTheComponent = innerIdentity == nullptr || identity == innerIdentity;

        if (identity != nullptr)
            identity->release();

        if (isTheComponent)
        {
            found->release();
            return kNoInterface;
        }

        *obj = found;
        return kResultOk;
    }

    RefCount<GuardedComponent> references;
    Vst::IComponent* const inner;
    Vst::IAudioProcessor* const processor;
    Vst::IUnitInfo* const units;
    Vst::IConnectionPoint* const connection;
    Vst::IProcessContextRequirements* const requirements;
    const FUnknown* innerIdentity = nullptr;
};

class GuardedFactory;

/** Held by every call of the entry and by every release of our factory. The wrapper's entry
    hands out its one factory with no lock of its own (and counts a reference a call), so a
    request that met the wrapper's factory while its last release ran would get a factory being
    destroyed. Under this lock, the last release of ours (and so of the wrapper's) and any
    request are one after the other. */
std::mutex factoryLock;
GuardedFactory* theFactory = nullptr;   // the factory handed out, while it has references

/** The wrapper's factory, with the audio component it creates guarded. */
class GuardedFactory final : public IPluginFactory3
{
public:
    /** Takes over the reference to the wrapper's factory. */
    explicit GuardedFactory (IPluginFactory* wrapped) noexcept
        : inner (wrapped),
          inner2 (interfaceOf<IPluginFactory2> (*wrapped, IPluginFactory2_iid)),
          inner3 (interfaceOf<IPluginFactory3> (*wrapped, IPluginFactory3_iid))
    {
    }

    /** Under factoryLock (release). */
    virtual ~GuardedFactory()
    {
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

    // A caller of addRef holds a reference already, so the count is above 0 and no last release
    // runs meanwhile; only the entry adds one to a factory nobody may hold, under the lock.
    uint32 PLUGIN_API addRef() override   { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const std::lock_guard<std::mutex> lock (factoryLock);
        const auto left = --references;

        if (left == 0)
        {
            if (theFactory == this)
                theFactory = nullptr;

            delete this;
        }

        return left;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override   { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override                          { return inner->countClasses(); }

    // The wrapper takes the index on trust (reading outside its list of classes).
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        return isClassIndex (index, info) ? inner->getClassInfo (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (inner2 == nullptr)
            return kNotImplemented;

        return isClassIndex (index, info) ? inner2->getClassInfo2 (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (inner3 == nullptr)
            return kNotImplemented;

        return isClassIndex (index, info) ? inner3->getClassInfoUnicode (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        // The wrapper copies the interface ID before it looks at either.
        if (cid == nullptr || wanted == nullptr)
            return kInvalidArgument;

        // The wrapper's creation counts JUCE's set-up up (and down again at its end) and may
        // start the message thread: one instance at a time.
        const lumidra::InstanceLifetimeLock lifetime;

        if (! isAudioComponent (cid))
            return inner->createInstance (cid, wanted, obj);

        // Whatever interface the host asks for, the object it gets is our proxy.
        void* created = nullptr;
        const auto result = inner->createInstance (cid, Vst::IComponent_iid, &created);

        if (result != kResultOk || created == nullptr)
            return result != kResultOk ? result : kNoInterface;

        auto* guarded = new (std::nothrow) GuardedComponent (static_cast<Vst::IComponent*> (created));

        if (guarded == nullptr)
        {
            static_cast<Vst::IComponent*> (created)->release();
            return kOutOfMemory;
        }

        const auto answer = guarded->queryInterface (wanted, obj);
        guarded->release();
        return answer;
    }

private:
    bool isClassIndex (int32 index, const void* info) const noexcept
    {
        return info != nullptr && index >= 0 && index < inner->countClasses();
    }

    /** Whether the class is the audio component (the edit controller is the wrapper's own: it
        reads no component state, and answers no query with the component). */
    bool isAudioComponent (FIDString cid) const noexcept
    {
        for (int32 i = 0, n = inner->countClasses(); i < n; ++i)
        {
            PClassInfo info {};

            if (inner->getClassInfo (i, &info) == kResultOk && sameIid (cid, info.cid)
                && std::strncmp (info.category, kVstAudioEffectClass, PClassInfo::kCategorySize) == 0)
                return true;
        }

        return false;
    }

    std::atomic<uint32> references { 1 };
    IPluginFactory* const inner;
    IPluginFactory2* const inner2;
    IPluginFactory3* const inner3;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard<std::mutex> lock (factoryLock);

    // One factory at a time, as the wrapper's entry hands out: a set factory has references (its
    // last release clears it under this lock), and the wrapper's is gone when it is unset.
    if (theFactory != nullptr)
    {
        theFactory->addRef();
        return theFactory;
    }

    auto* wrapped = juce_GetPluginFactory();

    if (wrapped == nullptr)
        return nullptr;

    theFactory = new (std::nothrow) GuardedFactory (wrapped);

    if (theFactory == nullptr)
        wrapped->release();

    return theFactory;
}
