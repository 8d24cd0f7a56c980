/*
 * Opens a plug-in bundle's shared module the way a VST3 host does and serves its states through an
 * in-memory stream. Module's constructor runs dlopen, ModuleEntry and GetPluginFactory in that
 * order, stopping at the first failure with a message in failure; its destructor undoes only the
 * steps that succeeded, in reverse. findClass and create work through the factory taken at
 * construction. MemoryStream keeps one byte block and one position shared by read, write, seek and
 * tell, and stateOf and restore wrap getState and setState around such a stream on the stack.
 */
#include "Vst3PlainHost.h"

#include <cstring>
#include <dlfcn.h>

namespace lumidra::host::vst3
{
using namespace Steinberg;

namespace
{
bool sameId (const void* a, const void* b) noexcept
{
    // Both IDs must be non-null; all sizeof (TUID) bytes are compared.
    return a != nullptr && b != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0;
}

/** The module of a Linux bundle, named after it as the SDK's layout asks. */
juce::File moduleIn (const juce::File& bundle)
{
    // For "Foo.vst3" this gives "Foo.vst3/Contents/x86_64-linux/Foo.so".
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}
} // namespace

Module::Module (const juce::File& bundle, Factory factoryToTake)
{
    const auto file = moduleIn (bundle);
    // RTLD_NOW resolves every symbol here, so an unresolved one fails the open; RTLD_LOCAL keeps
    // the module's symbols out of later lookups by other modules.
    handle = dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        failure = "cannot open " + file.getFullPathName() + ": " + juce::String (dlerror());
        return;
    }

    using EntryFunction = bool (*) (void*);
    const auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
    const auto factoryEntry = reinterpret_cast<EntryPoint> (dlsym (handle, "GetPluginFactory"));

    // Short-circuiting means ModuleEntry runs only when both symbols exist; its result goes into
    // entered, which decides whether the destructor calls ModuleExit.
    if (entry == nullptr || factoryEntry == nullptr || ! (entered = entry (handle)))
    {
        failure = "no VST3 entry points in " + file.getFullPathName();
        return;
    }

    // Kept even with Factory::notTaken, so entryPoint() still works then.
    getFactory = factoryEntry;

    if (factoryToTake == Factory::taken && (pluginFactory = getFactory()) == nullptr)
        failure = "no factory from " + file.getFullPathName();
}

Module::~Module()
{
    // The factory is released before ModuleExit runs and the module is closed only afterwards.
    if (pluginFactory != nullptr)
        pluginFactory->release();

    if (entered)
        if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
            exit();

    if (handle != nullptr)
        dlclose (handle);
}

bool Module::findClass (const char* category, TUID classId) const
{
    // Without a factory n is 0, so the result is false; the first class of a matching category
    // wins.
    for (int32 i = 0, n = pluginFactory != nullptr ? pluginFactory->countClasses() : 0; i < n; ++i)
    {
        PClassInfo info {};

        if (pluginFactory->getClassInfo (i, &info) == kResultOk
            && std::strncmp (info.category, category, PClassInfo::kCategorySize) == 0)
        {
            std::memcpy (classId, info.cid, sizeof (TUID));
            return true;
        }
    }

    return false;
}

IPtr<FUnknown> Module::create (const TUID classId, const TUID interfaceId, tresult* result) const
{
    void* created = nullptr;
    // create calls the factory directly, so it needs a Module whose factory was taken.
    const auto answer = pluginFactory->createInstance (reinterpret_cast<FIDString> (classId),
                                                       reinterpret_cast<FIDString> (interfaceId), &created);

    if (result != nullptr)
        *result = answer;

    // Any interface is its object's FUnknown by single inheritance.
    return answer == kResultOk && created != nullptr ? owned (static_cast<FUnknown*> (created)) : IPtr<FUnknown> {};
}

const void* identityOf (FUnknown* object)
{
    // The IPtr drops its reference on return, so the pointer stays valid only while object lives.
    return query<FUnknown> (object, FUnknown_iid).get();
}

//==============================================================================
tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    // ISizeableStream is offered only by seekable streams, so a forward-only stream has no size to
    // a component.
    if (sameId (iid, FUnknown_iid) || sameId (iid, IBStream_iid))
        *obj = static_cast<IBStream*> (this);
    else if (kind == Kind::seekable && sameId (iid, ISizeableStream_iid))
        *obj = static_cast<ISizeableStream*> (this);
    else
        return (*obj = nullptr, kNoInterface);

    // references start at 1 for the stack object, so a component's balanced addRef and release
    // never bring it to 0.
    addRef();
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Reads clamp to what is left: with 10 bytes at position 8, asking for 5 gives 2; at the end 0
    // bytes are read and the call still succeeds.
    const auto n = buffer != nullptr && numBytes > 0 ? juce::jmin ((size_t) numBytes, bytes.getSize() - position) : 0;

    if (n > 0)
        std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, n);

    position += n;

    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (buffer == nullptr || numBytes < 0)
        return kInvalidArgument;

    // position never exceeds the size (seek and moveTo clamp it), so growing the block leaves no
    // gap before the written bytes.
    if (position + (size_t) numBytes > bytes.getSize())
        bytes.setSize (position + (size_t) numBytes);

    bytes.copyFrom (buffer, (int) position, (size_t) numBytes);
    position += (size_t) numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    if (kind == Kind::forwardOnly)
        return kResultFalse;

    // With 100 bytes at position 40, kIBSeekCur by -50 reaches -10 and is refused; kIBSeekEnd by 0
    // lands at 100.
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.getSize();

    if (mode < kIBSeekSet || mode > kIBSeekEnd || base + pos < 0 || base + pos > (int64) bytes.getSize())
        return kInvalidArgument;

    position = (size_t) (base + pos);

    if (result != nullptr)
        *result = (int64) position;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (kind == Kind::forwardOnly)
        return kResultFalse;

    if (pos == nullptr)
        return kInvalidArgument;

    *pos = (int64) position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = (int64) bytes.getSize();
    return kResultOk;
}

//==============================================================================
juce::MemoryBlock stateOf (Vst::IComponent& component)
{
    MemoryStream stream (MemoryStream::Kind::seekable);
    // A failed getState gives an empty block, not a partial one.
    return component.getState (&stream) == kResultOk ? stream.data() : juce::MemoryBlock();
}

tresult restore (Vst::IComponent& component, const juce::MemoryBlock& state, MemoryStream::Kind kind)
{
    MemoryStream stream (kind, state);
    return component.setState (&stream);
}

} // namespace lumidra::host::vst3
