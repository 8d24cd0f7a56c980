/*
 * A small lilv host for tests. One process-wide URID map is shared by every Instance. The
 * constructor builds the feature list (URID map and unmap, block-length, sequence-size and
 * sample-rate options, bounded block length, a worker schedule), instantiates the plug-in,
 * connects each port to a buffer of its own and activates it. Each run() fills the audio inputs
 * and resets the atom output to an empty Chunk. It then runs the plug-in, reads any patch:Set
 * replies into reports and calls the worker's end_run. Finally it empties the input sequence once
 * queued messages have gone out. saveState and restoreState pass state through a std::map keyed by
 * URI.
 */
#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace lumidra::lv2host
{
// Each new URI takes the next index of names, which begins with one placeholder, so the first URI
// gets 1 and 0 stays unused as LV2 requires. A URI mapped again gets its old id.
LV2_URID UridMap::map (const char* uri)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto it = ids.find (uri);
    if (it != ids.end())
        return it->second;
    names.emplace_back (uri);
    return ids[uri] = (LV2_URID) (names.size() - 1);
}

const char* UridMap::unmap (LV2_URID id)
{
    const std::lock_guard<std::mutex> guard (lock);
    return id < names.size() ? names[id].c_str() : nullptr;
}

// Built on first use; every instance and the state callbacks share it, so they agree on the same
// URIDs.
UridMap& urids()
{
    static UridMap map;
    return map;
}

//==============================================================================
Instance::Instance (LilvWorld* world, const LilvPlugin* plugin, int blockSizeIn, double sampleRate, bool offerMaxBlockLength)
    : blockSize (blockSizeIn), rateOption ((float) sampleRate)
{
    auto& map = urids();
    maxBlock = blockSize;
    // The options point at these members and at rateOption, so the object must keep its address
    // while the plug-in lives. 65536 bytes gives atom buffers of 8192 64-bit words.
    sequenceSize = 65536;
    // Mapped once, as a host does: a lookup per block would be the host's cost counted in the
    // plug-in's run().
    atomChunk = map.map (LV2_ATOM__Chunk);
    atomSequence = map.map (LV2_ATOM__Sequence);
    const auto atomInt = map.map (LV2_ATOM__Int);
    const auto atomFloat = map.map (LV2_ATOM__Float);
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock });
    if (offerMaxBlockLength)
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &maxBlock });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rateOption });
    // The zeroed entry ends the list, as the options feature expects.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    schedule.handle = this;
    // Jobs run at once: schedule_work calls the plug-in's work() on this thread before returning.
    schedule.schedule_work = [] (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        return static_cast<Instance*> (h)->runWork (size, data);
    };

    mapFeature = { LV2_URID__map, &map.mapFeature };
    unmapFeature = { LV2_URID__unmap, &map.unmapFeature };
    // Taken after the last push_back, so the pointer stays valid.
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    scheduleFeature = { LV2_WORKER__schedule, &schedule };
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, &scheduleFeature, nullptr };

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    // On failure no port is connected and isValid() is false; the destructor then does nothing.
    if (instance == nullptr)
        return;

    // Null when the plug-in offers no worker interface; run() and runWork check it.
    worker = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

    auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
    // Indexed by port number, so each control port points at its own slot. The vector is not
    // resized after this, which keeps those pointers valid.
    controls.resize (numPorts, 0.0f);

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& list = isInput ? audioIn : audioOut;
            // Growing the outer vector moves the inner vectors, which keeps their storage, so
            // ports connected earlier stay valid.
            list.emplace_back ((size_t) blockSize, 0.0f);
            lilv_instance_connect_port (instance, p, list.back().data());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            // A port with no default reads as NaN here and starts at 0.
            controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            auto& buffer = isInput ? atomIn : atomOut;
            // 64-bit words keep the atoms 8-byte aligned; sequenceSize/8 words hold sequenceSize
            // bytes.
            buffer.assign ((size_t) sequenceSize / 8, 0);
            lilv_instance_connect_port (instance, p, buffer.data());
        }
        else
        {
            lilv_instance_connect_port (instance, p, nullptr);
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);

    // Emptied before activation so the first run sees no events.
    clearAtomIn();
    activate();
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        deactivate();
        lilv_instance_free (instance);
    }
}

void Instance::deactivate()
{
    // exchange makes repeated calls no-ops: the plug-in is only deactivated when active, and
    // activate works the same way.
    if (std::exchange (active, false))
        lilv_instance_deactivate (instance);
}

void Instance::activate()
{
    if (! std::exchange (active, true))
        lilv_instance_activate (instance);
}

void Instance::setControl (LilvWorld* world, const LilvPlugin* plugin, const std::string& symbol, float value)
{
    auto* node = lilv_new_string (world, symbol.c_str());
    if (const auto* port = lilv_plugin_get_port_by_symbol (plugin, node))
        controls[lilv_port_get_index (plugin, port)] = value;
    lilv_node_free (node);
}

void Instance::setProperty (const std::string& propertyUri, float value)
{
    auto& map = urids();
    queueMessage (map.map (LV2_PATCH__Set), map.map (propertyUri.c_str()), value);
}

void Instance::requestProperties()
{
    queueMessage (urids().map (LV2_PATCH__Get), 0, 0.0f);
}

void Instance::queueMessage (LV2_URID type, LV2_URID property, float value)
{
    // Writing starts at the buffer's start, so a second message before run() replaces the first.
    // Without an atom input nothing is queued.
    if (atomIn.empty())
        return;

    auto& map = urids();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map.mapFeature);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * 8);
    LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
    // Unit 0 and frame 0: the message lands on the block's first sample.
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    lv2_atom_forge_frame_time (&forge, 0);
    lv2_atom_forge_object (&forge, &objectFrame, 0, type);

    if (property != 0)
    {
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
    }

    lv2_atom_forge_pop (&forge, &objectFrame);
    lv2_atom_forge_pop (&forge, &sequenceFrame);
    // run() empties the sequence after the next block, so the message is delivered once.
    pendingEvents = true;
}

std::map<std::string, Reported> Instance::takeReports()
{
    return std::exchange (reports, {});
}

void Instance::readReports()
{
    if (atomOut.empty() || ! keepingReports)
        return;

    auto& map = urids();
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());

    // If the plug-in wrote nothing, the buffer keeps the Chunk type that run() gave it, and there
    // is nothing to read.
    if (sequence->atom.type != atomSequence)
        return;

    const auto patchSet = map.map (LV2_PATCH__Set), property = map.map (LV2_PATCH__property),
               value = map.map (LV2_PATCH__value), atomObject = map.map (LV2_ATOM__Object),
               atomUrid = map.map (LV2_ATOM__URID), atomFloat = map.map (LV2_ATOM__Float),
               atomInt = map.map (LV2_ATOM__Int);
    int64_t lastTime = 0;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        // Events in time order, each inside the sequence the plug-in wrote.
        if (event->time.frames < lastTime)
            ++reports["<unknown>"].value;
        lastTime = event->time.frames;

        if (event->body.type != atomObject)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != patchSet)
            continue;

        const LV2_Atom* key = nullptr;
        const LV2_Atom* number = nullptr;
        // Looks up patch:property and patch:value; the trailing 0 ends the key list, and keys not
        // found leave their pointers null.
        lv2_atom_object_get (object, property, &key, value, &number, 0);

        if (key == nullptr || number == nullptr || key->type != atomUrid)
        {
            ++reports["<unknown>"].value;
            continue;
        }

        const auto* uri = map.unmap (reinterpret_cast<const LV2_Atom_URID*> (key)->body);
        // A URID this map never gave out is filed under "<unmapped>".
        auto& entry = reports[uri != nullptr ? uri : "<unmapped>"];
        entry.type = map.unmap (number->type) != nullptr ? map.unmap (number->type) : "";

        // Only Float and Int bodies are read; other types keep the entry's previous value.
        if (number->type == atomFloat)
            entry.value = reinterpret_cast<const LV2_Atom_Float*> (number)->body;
        else if (number->type == atomInt)
            entry.value = reinterpret_cast<const LV2_Atom_Int*> (number)->body;
    }
}

void Instance::run (const float* left, const float* right)
{
    for (size_t c = 0; c < audioIn.size(); ++c)
    {
        auto& in = audioIn[c];
        // A mono input gets the mean: left 1.0 and right 0.0 give 0.5. With two or more inputs the
        // first takes left and each other takes right. Both sources need blockSize samples.
        if (audioIn.size() == 1)
            for (int i = 0; i < blockSize; ++i)
                in[(size_t) i] = 0.5f * (left[i] + right[i]);
        else
            std::memcpy (in.data(), c == 0 ? left : right, sizeof (float) * (size_t) blockSize);
    }

    if (! atomOut.empty())
    {
        auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
        // The size is the capacity minus the header, 65536 - 8 = 65528 bytes, which tells the
        // plug-in how much it may write.
        out->size = (uint32_t) (atomOut.size() * 8 - sizeof (LV2_Atom));
        out->type = atomChunk;
    }

    lilv_instance_run (instance, (uint32_t) blockSize);
    // Reports are read right after the run, before end_run and before the input is emptied.
    readReports();

    if (worker != nullptr && worker->end_run != nullptr)
        worker->end_run (lilv_instance_get_handle (instance));

    if (pendingEvents)
    {
        // Emptied only after a block that carried queued events, so each message reaches the
        // plug-in in exactly one run.
        clearAtomIn();
        pendingEvents = false;
    }
}

void Instance::runSilence()
{
    const std::vector<float> silence ((size_t) blockSize, 0.0f);
    run (silence.data(), silence.data());
}

State Instance::saveState()
{
    State state;
    const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

    if (interface == nullptr || interface->save == nullptr)
        return state;

    // Copies each value's bytes into the State under its key's URI; storing the same key again
    // overwrites it.
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
    {
        auto& map = urids();
        auto& into = *static_cast<State*> (handle);
        into[map.unmap (key)] = { map.unmap (type), std::string (static_cast<const char*> (value), size), flags };
        return LV2_STATE_SUCCESS;
    };

    interface->save (lilv_instance_get_handle (instance), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return state;
}

bool Instance::restoreState (const State& state)
{
    const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

    if (interface == nullptr || interface->restore == nullptr)
        return false;

    // Maps the stored type URI back to a URID and returns a pointer into the State, which lives
    // for the whole restore call.
    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        auto& map = urids();
        const auto& from = *static_cast<const State*> (handle);
        const auto found = from.find (map.unmap (key));

        if (found == from.end())
            return nullptr;

        *size = found->second.bytes.size();
        *type = map.map (found->second.type.c_str());
        *flags = found->second.flags;
        return found->second.bytes.data();
    };

    // The const_cast only fits the void* handle; retrieve reads the State and never changes it.
    // True only on LV2_STATE_SUCCESS.
    return interface->restore (lilv_instance_get_handle (instance), retrieve, const_cast<State*> (&state), 0, features.data()) == LV2_STATE_SUCCESS;
}

void Instance::clearAtomIn()
{
    if (atomIn.empty())
        return;

    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
    // A size of just the body header (unit and pad) makes an empty sequence.
    sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
    sequence->atom.type = atomSequence;
    sequence->body.unit = 0;
    sequence->body.pad = 0;
}

LV2_Worker_Status Instance::runWork (uint32_t size, const void* data)
{
    if (worker == nullptr || worker->work == nullptr)
        return LV2_WORKER_ERR_UNKNOWN;

    // The response goes to work_response in the same call, so a job scheduled during run() has its
    // response delivered before run() returns.
    auto respond = [] (LV2_Worker_Respond_Handle h, uint32_t responseSize, const void* response)
    {
        auto* self = static_cast<Instance*> (h);
        if (self->worker->work_response != nullptr)
            self->worker->work_response (lilv_instance_get_handle (self->instance), responseSize, response);
        return LV2_WORKER_SUCCESS;
    };

    return worker->work (lilv_instance_get_handle (instance), respond, this, size, data);
}
} // namespace lumidra::lv2host
