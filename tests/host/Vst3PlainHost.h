#pragma once

// A host on the VST3 interfaces alone, without JUCE's hosting: it loads a bundle's module, creates
// its classes through whichever interface a test names and hands states over in the kinds of
// stream hosts use, so that a test sees exactly what a host calling the SDK's interfaces gets.
// Everything here is called on the test's thread.

#include <juce_core/juce_core.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <atomic>

namespace lumidra::host::vst3
{

/** A bundle's module, opened and entered as a host does (dlopen, ModuleEntry,
    GetPluginFactory), until destruction (the factory released, ModuleExit, dlclose). */
class Module
{
public:
    enum class Factory { taken, notTaken };

    /** Opens the module in a ".vst3" bundle, and takes its factory unless told not to; check
        factory() (or entryPoint()) for success, error() for why not. */
    explicit Module (const juce::File& bundle, Factory factoryToTake = Factory::taken);
    ~Module();

    Steinberg::IPluginFactory* factory() const noexcept   { return pluginFactory; }
    const juce::String& error() const noexcept            { return failure; }

    using EntryPoint = Steinberg::IPluginFactory* (PLUGIN_API*)();

    /** The module's GetPluginFactory, for a host that takes and releases factories itself
        (any thread, while this lives); null when the module did not open. */
    EntryPoint entryPoint() const noexcept   { return getFactory; }

    /** The ID of the bundle's first class of this category (kVstAudioEffectClass,
        kVstComponentControllerClass); false when it has none. */
    bool findClass (const char* category, Steinberg::TUID classId) const;

    /** An instance of the class through the interface asked for; null (with the factory's
        answer in result, when given) when the factory refuses. */
    Steinberg::IPtr<Steinberg::FUnknown> create (const Steinberg::TUID classId, const Steinberg::TUID interfaceId,
                                                 Steinberg::tresult* result = nullptr) const;

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

private:
    void* handle = nullptr;
    bool entered = false;
    EntryPoint getFactory = nullptr;
    Steinberg::IPluginFactory* pluginFactory = nullptr;
    juce::String failure;
};

/** The interface of an object, or null. */
template <typename Interface>
Steinberg::IPtr<Interface> query (Steinberg::FUnknown* object, const Steinberg::TUID interfaceId)
{
    void* found = nullptr;

    if (object == nullptr || object->queryInterface (interfaceId, &found) != Steinberg::kResultOk || found == nullptr)
        return {};

    return Steinberg::owned (static_cast<Interface*> (found));
}

/** The object's identity: the pointer its FUnknown query answers (compared, never called). */
const void* identityOf (Steinberg::FUnknown* object);

/** A host's state stream over bytes in memory. A seekable one is what most hosts hand over (it
    also tells its size, as hosts' memory streams do); a forward-only one refuses seek and tell
    and has no size, as a stream reading from a pipe or an archive entry may. */
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    enum class Kind { seekable, forwardOnly };

    explicit MemoryStream (Kind kindToUse, juce::MemoryBlock initialBytes = {}) noexcept
        : kind (kindToUse), bytes (std::move (initialBytes)) {}

    virtual ~MemoryStream() = default;

    const juce::MemoryBlock& data() const noexcept   { return bytes; }

    /** Moves the read and write position (as a host that wrote the stream may leave it). */
    void moveTo (size_t newPosition) noexcept        { position = juce::jmin (newPosition, bytes.getSize()); }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override    { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override   { return --references; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override   { return Steinberg::kNotImplemented; }

private:
    const Kind kind;
    juce::MemoryBlock bytes;
    size_t position = 0;
    std::atomic<Steinberg::uint32> references { 1 };   // lives on the test's stack
};

/** The component's state as a host saves it: getState into a seekable stream. */
juce::MemoryBlock stateOf (Steinberg::Vst::IComponent& component);

/** Hands the state to the component as a host restores it, through a stream of this kind. */
Steinberg::tresult restore (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& state,
                            MemoryStream::Kind kind = MemoryStream::Kind::seekable);

} // namespace lumidra::host::vst3
