// A thin layer of ours around the entry points of JUCE 7.0.5's LV2 wrapper, compiled into each LV2
// bundle only (cmake/Plugins.cmake renames the wrapper's lv2_descriptor and lv2ui_descriptor, and
// these take their names). It adds what the wrapper lacks:
//
// - Every parameter's value on the notify port, as a patch:Set in the type dsp.ttl declares (Int
//   for the discrete parameters, Float for the others): after activation, after a state restore
//   and in answer to a patch:Get. Values changed inside the plug-in (editor, mode or preset load)
//   reach the host through the wrapper's own reports, written as Float: those of discrete
//   parameters are turned into Int in place. A parameter the host sets in a block is not reported
//   in that block (the plug-in may apply it a block later: its old value would undo the host's).
// - Units: after the wrapper's Turtle writer (run by JUCE's LV2 helper at build time) has written
//   dsp.ttl, each parameter whose plain value is in a unit of the LV2 units vocabulary gets a
//   units:unit statement (seconds, milliseconds, hertz, BPM; the gains, stored as linear factors,
//   and the 0-1 fractions shown as percentages get none: a host would print their plain value with
//   the unit's symbol).
// - A check of the state string before the wrapper decodes it: the wrapper allocates the byte
//   count written before the dot unchecked ("-1.A" asks for all of memory and aborts the host).
//   A state that fails the check is refused and the plug-in keeps its values.
// - A reset at re-activation: the wrapper's activate and deactivate do nothing, so a plug-in that
//   comes back after a deactivation would play on what it heard before. As JUCE's VST3 wrapper does
//   around setActive, deactivate releases the processor and the next activate prepares it again
//   at the same rate and block size: that clears every line, tail, fade and worker job, and
//   restarts every count from the stream's first sample, as in a fresh instance. The first
//   activate (the wrapper prepares the processor when it instantiates it) changes nothing.
//   A fresh instance's state, restored after that preparation and before the first block, makes
//   the processor prepare itself again: a re-activated instance and a fresh one in the same
//   state both start every smoothed value, fade and crossfade at its value and render the same
//   bits (the modes' modulation restarts its phases and random values with every preparation).
//
// The instance handle a host gets is ours; the wrapper's own handle stays inside it, and the
// editor's instance-access feature is given the wrapper's handle.

#undef lv2_descriptor
#undef lv2ui_descriptor

#include "framework/hosts/CreatedProcessorCapture.h"
#include "framework/threads/InstanceLifetimeLock.h"

// The atom headers' own loops declare their variables in parentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
constexpr const char* pluginUri = JucePlugin_LV2URI;

/** The largest patch:Set this layer writes: frame time, object header and body, two properties
    (key and context each) with an URID and a number atom, each padded to 8 bytes. */
constexpr uint32_t reportSize = 8 + 8 + 8 + (8 + 16) + (8 + 16);

constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

const LV2_Descriptor& wrapped()
{
    return *juce_lv2_descriptor (0);
}

const LV2_State_Interface* wrappedState()
{
    static const auto* state = static_cast<const LV2_State_Interface*> (wrapped().extension_data (LV2_STATE__interface));
    return state;
}

/** Whether JUCE's base-64 form ("<byte count>.<characters>", six bits a character) is one it
    decodes safely: a plain decimal count no larger than its characters hold, and characters
    of its alphabet only. The text may end in zeros (hosts store the terminator). */
bool isSoundStateString (const char* text, size_t size) noexcept
{
    while (size > 0 && text[size - 1] == 0)
        --size;

    const auto* dot = static_cast<const char*> (std::memchr (text, '.', size));

    if (dot == nullptr || dot == text || dot - text > 9)
        return false;

    size_t declared = 0;

    for (const auto* c = text; c < dot; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;

        declared = declared * 10 + (size_t) (*c - '0');
    }

    static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto numChars = (size_t) (text + size - (dot + 1));

    // The decoder counts bits in an int.
    if (numChars > (size_t) 0x7fffffff / 6)
        return false;

    for (const auto* c = dot + 1; c < text + size; ++c)
        if (*c == 0 || std::memchr (alphabet, *c, sizeof (alphabet) - 1) == nullptr)
            return false;

    return declared <= (numChars * 6 + 7) / 8;
}

/** The value of an object's property, or null. */
const LV2_Atom* propertyOf (const LV2_Atom_Object* object, LV2_URID key) noexcept
{
    for (auto* p = lv2_atom_object_begin (&object->body); ! lv2_atom_object_is_end (&object->body, object->atom.size, p);
         p = lv2_atom_object_next (p))
        if (p->key == key)
            return &p->value;

    return nullptr;
}

struct Urids
{
    explicit Urids (const LV2_URID_Map& m)
        : atomSequence (map (m, LV2_ATOM__Sequence)),
          atomObject (map (m, LV2_ATOM__Object)),
          atomFloat (map (m, LV2_ATOM__Float)),
          atomInt (map (m, LV2_ATOM__Int)),
          atomUrid (map (m, LV2_ATOM__URID)),
          atomString (map (m, LV2_ATOM__String)),
          patchSet (map (m, LV2_PATCH__Set)),
          patchGet (map (m, LV2_PATCH__Get)),
          patchProperty (map (m, LV2_PATCH__property)),
          patchValue (map (m, LV2_PATCH__value)),
          stateString (map (m, (juce::String (pluginUri) + ":StateString").toRawUTF8())),
          program (map (m, (juce::String (pluginUri) + ":Program").toRawUTF8()))
    {
    }

    static LV2_URID map (const LV2_URID_Map& m, const char* uri)   { return m.map (m.handle, uri); }

    const LV2_URID atomSequence, atomObject, atomFloat, atomInt, atomUrid, atomString,
                   patchSet, patchGet, patchProperty, patchValue, stateString, program;
};

/** One instance: the wrapper's, and what the layer keeps beside it. Construction, activate,
    deactivate, restore and deletion on the host's instantiation or state threads (never while
    run() runs: LV2 keeps the instantiation class apart from the audio class); run() on its audio
    thread. */
class Instance
{
public:
    Instance (LV2_Handle juceHandle, juce::AudioProcessor& processorIn, const LV2_URID_Map& mapIn)
        : handle (juceHandle), processor (processorIn), map (mapIn), urids (map)
    {
        // The wrapper's port layout: the audio ports, then its control input and notify output.
        const auto numAudio = (uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
        controlPort = numAudio;
        notifyPort = numAudio + 1;

        for (auto* parameter : processor.getParameters())
        {
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
            const auto id = withId != nullptr ? withId->paramID : juce::String (parameter->getParameterIndex());
            const auto uri = juce::String (pluginUri) + ":" + juce::URL::addEscapeChars (id, true);
            const auto steps = parameter->getNumSteps();

            // As dsp.ttl declares them (tools/lv2turtle): discrete parameters with a menu are Int.
            const auto isInt = parameter->isDiscrete() && steps >= 2 && steps < 1000;
            parameters.push_back ({ parameter, dynamic_cast<juce::RangedAudioParameter*> (parameter),
                                    Urids::map (map, uri.toRawUTF8()), isInt });
        }

        for (size_t i = 0; i < parameters.size(); ++i)
            byUrid.emplace_back (parameters[i].urid, i);

        std::sort (byUrid.begin(), byUrid.end());
        lv2_atom_forge_init (&forge, &map);
    }

    void connect (uint32_t port, void* data)
    {
        if (port == controlPort)
            controlIn = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == notifyPort)
            notifyOut = static_cast<LV2_Atom_Sequence*> (data);

        wrapped().connect_port (handle, port, data);
    }

    void activate()
    {
        reportAll = true;

        // Prepared again as the wrapper prepared it at instantiation (the rate and block size it
        // gave then): everything that depends on past audio starts afresh. A reset alone would
        // leave a mode change's fade that was under way at the deactivation to go on.
        if (std::exchange (deactivated, false))
            processor.prepareToPlay (processor.getSampleRate(), processor.getBlockSize());

        if (wrapped().activate != nullptr)
            wrapped().activate (handle);
    }

    void deactivate()
    {
        if (wrapped().deactivate != nullptr)
            wrapped().deactivate (handle);

        processor.releaseResources();
        deactivated = true;
    }

    void run (uint32_t numSamples)
    {
        const auto capacity = notifyOut != nullptr ? notifyOut->atom.size : 0;
        readRequests();

        if (reportAll.exchange (false))
            for (auto& p : parameters)
                p.pending = true;

        wrapped().run (handle, numSamples);

        if (notifyOut == nullptr || notifyOut->atom.type != urids.atomSequence || notifyOut->atom.size > capacity)
            return;

        const auto lastTime = retypeWrappersReports();
        appendReports (capacity, lastTime);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              uint32_t flags, const LV2_Feature* const* features)
    {
        const auto* interface = wrappedState();

        if (interface == nullptr || interface->restore == nullptr)
            return LV2_STATE_ERR_UNKNOWN;

        size_t size = 0;
        uint32_t type = 0, valueFlags = 0;
        const auto* program = retrieve (state, urids.program, &size, &type, &valueFlags);

        // A program number is applied by the wrapper without the string.
        if (program == nullptr || type != urids.atomInt || size != sizeof (int32_t))
        {
            const auto* text = retrieve (state, urids.stateString, &size, &type, &valueFlags);

            if (text != nullptr && type == urids.atomString && ! isSoundStateString (static_cast<const char*> (text), size))
                return LV2_STATE_ERR_UNKNOWN;
        }

        const auto status = interface->restore (handle, retrieve, state, flags, features);
        reportAll = true;
        return status;
    }

    LV2_Handle handle;

private:
    struct Parameter
    {
        juce::AudioProcessorParameter* parameter;
        juce::RangedAudioParameter* ranged;
        LV2_URID urid;
        bool isInt;
        bool pending = true, setByHost = false;
    };

    /** The parameter a property names, or null. */
    Parameter* find (LV2_URID urid) noexcept
    {
        const auto it = std::lower_bound (byUrid.begin(), byUrid.end(), std::make_pair (urid, (size_t) 0));
        return it != byUrid.end() && it->first == urid ? &parameters[it->second] : nullptr;
    }

    /** The value as a host reads it: the plain value, whole for Int parameters. */
    static float plainValue (const Parameter& p) noexcept
    {
        const auto normalised = p.parameter->getValue();
        const auto plain = p.ranged != nullptr ? p.ranged->convertFrom0to1 (normalised) : normalised;
        return p.isInt ? std::round (plain) : plain;
    }

    /** Notes the host's requests (patch:Get) and its own settings, which need no report. */
    void readRequests() noexcept
    {
        if (controlIn == nullptr || controlIn->atom.type != urids.atomSequence)
            return;

        for (auto* event = lv2_atom_sequence_begin (&controlIn->body);
             ! lv2_atom_sequence_is_end (&controlIn->body, controlIn->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != urids.atomObject)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            const auto* property = propertyOf (object, urids.patchProperty);
            auto* named = property != nullptr && property->type == urids.atomUrid
                              ? find (reinterpret_cast<const LV2_Atom_URID*> (property)->body)
                              : nullptr;

            if (object->body.otype == urids.patchGet)
            {
                if (named != nullptr)
                    named->pending = true;
                else if (property == nullptr)
                    for (auto& p : parameters)
                        p.pending = true;
            }
            else if (object->body.otype == urids.patchSet && named != nullptr)
            {
                named->setByHost = true;
            }
        }
    }

    /** The wrapper reports changes as Float: those of Int parameters become Int (the same size).
        Returns the time of the last event. */
    int64_t retypeWrappersReports() noexcept
    {
        int64_t lastTime = 0;

        for (auto* event = lv2_atom_sequence_begin (&notifyOut->body);
             ! lv2_atom_sequence_is_end (&notifyOut->body, notifyOut->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            lastTime = std::max (lastTime, event->time.frames);

            if (event->body.type != urids.atomObject)
                continue;

            auto* object = reinterpret_cast<LV2_Atom_Object*> (&event->body);

            if (object->body.otype != urids.patchSet)
                continue;

            const auto* property = propertyOf (object, urids.patchProperty);
            const auto* value = propertyOf (object, urids.patchValue);

            if (property == nullptr || value == nullptr || property->type != urids.atomUrid
                || value->type != urids.atomFloat || value->size != sizeof (float))
                continue;

            if (const auto* p = find (reinterpret_cast<const LV2_Atom_URID*> (property)->body); p != nullptr && p->isInt)
            {
                auto* number = const_cast<LV2_Atom*> (value);
                const auto whole = (int32_t) std::lround (reinterpret_cast<LV2_Atom_Float*> (number)->body);
                number->type = urids.atomInt;
                reinterpret_cast<LV2_Atom_Int*> (number)->body = whole;
            }
        }

        return lastTime;
    }

    /** Reports what is pending, as far as the port's room goes; the rest waits for the next
        block. Changes made inside the plug-in reach the host through the wrapper's own reports. */
    void appendReports (uint32_t capacity, int64_t time) noexcept
    {
        for (auto& p : parameters)
        {
            const auto value = plainValue (p);

            // The host knows what it has just sent; the plug-in may apply it a block later, so
            // its value here may still be the old one.
            if (p.setByHost)
            {
                p.setByHost = false;
                p.pending = false;
            }

            if (! p.pending)
                continue;

            const auto used = lv2_atom_pad_size (notifyOut->atom.size);

            if (capacity < used + reportSize)
                return;

            auto* at = static_cast<uint8_t*> (LV2_ATOM_BODY (&notifyOut->atom)) + used;
            lv2_atom_forge_set_buffer (&forge, at, capacity - used);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_frame_time (&forge, time);
            lv2_atom_forge_object (&forge, &frame, 0, urids.patchSet);
            lv2_atom_forge_key (&forge, urids.patchProperty);
            lv2_atom_forge_urid (&forge, p.urid);
            lv2_atom_forge_key (&forge, urids.patchValue);

            if (p.isInt)
                lv2_atom_forge_int (&forge, (int32_t) value);
            else
                lv2_atom_forge_float (&forge, value);

            lv2_atom_forge_pop (&forge, &frame);
            notifyOut->atom.size = used + forge.offset;
            p.pending = false;
        }
    }

    juce::AudioProcessor& processor;
    LV2_URID_Map map;
    const Urids urids;
    std::vector<Parameter> parameters;
    std::vector<std::pair<LV2_URID, size_t>> byUrid;
    uint32_t controlPort = 0, notifyPort = 0;
    const LV2_Atom_Sequence* controlIn = nullptr;
    LV2_Atom_Sequence* notifyOut = nullptr;
    LV2_Atom_Forge forge {};
    std::atomic<bool> reportAll { true };
    /** Set by deactivate; the next activate prepares the processor again. */
    bool deactivated = false;
};

Instance& instanceOf (LV2_Handle h)   { return *static_cast<Instance*> (h); }

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*f)->data);

    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = findMap (features);

    if (map == nullptr)
        return nullptr;

    // The wrapper's instance counts JUCE's set-up up and shares the message thread, which the
    // last one ends: instances are made and ended one at a time.
    const lumidra::InstanceLifetimeLock lifetime;
    lumidra::CreatedProcessorCapture capture;
    auto* handle = wrapped().instantiate (&wrapped(), rate, bundle, features);

    if (handle == nullptr)
        return nullptr;

    if (capture.get() == nullptr)
    {
        wrapped().cleanup (handle);
        return nullptr;
    }

    try
    {
        return new Instance (handle, *capture.get(), *map);
    }
    catch (...)
    {
        wrapped().cleanup (handle);
        return nullptr;
    }
}

LV2_State_Status save (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle state,
                       uint32_t flags, const LV2_Feature* const* features)
{
    const auto* interface = wrappedState();

    if (interface == nullptr || interface->save == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    return interface->save (instanceOf (h).handle, store, state, flags, features);
}

LV2_State_Status restore (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                          uint32_t flags, const LV2_Feature* const* features)
{
    return instanceOf (h).restore (retrieve, state, flags, features);
}

//==============================================================================
/** The Turtle writer's extension data, as JUCE's helper reads it. */
struct TurtleRecall
{
    int (*doRecall) (const char* libraryPath);
};

/** The unit of the LV2 vocabulary a parameter's plain value is in, or null. */
const char* unitOf (const juce::RangedAudioParameter& parameter)
{
    const auto label = parameter.getLabel();
    const std::pair<const char*, const char*> units[] { { "s", "s" }, { "ms", "ms" }, { "Hz", "hz" }, { "kHz", "khz" }, { "BPM", "bpm" } };

    for (const auto& [symbol, unit] : units)
        if (label == symbol)
            return unit;

    // Only a value that is itself in decibels (a linear factor shown in dB is not).
    if (label == "dB" && parameter.getNormalisableRange().start < 0.0f)
        return "db";

    return nullptr;
}

int writeTurtleWithUnits (const char* libraryPath)
{
    const auto* recall = static_cast<const TurtleRecall*> (wrapped().extension_data (turtleRecallUri));

    if (recall == nullptr || recall->doRecall == nullptr)
        return 1;

    if (const auto result = recall->doRecall (libraryPath); result != 0)
        return result;

    const juce::ScopedJuceInitialiser_GUI scope;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const juce::String path (juce::CharPointer_UTF8 { libraryPath });
    const auto library = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);

    juce::String statements;

    for (auto* parameter : processor->getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        if (const auto* unit = ranged != nullptr ? unitOf (*ranged) : nullptr)
            statements << "plug:" << juce::URL::addEscapeChars (ranged->getParameterID(), true) << "\n"
                       << "\tunits:unit units:" << unit << " .\n\n";
    }

    // Appended: the same subjects, in statements of their own.
    juce::FileOutputStream dsp (library.getSiblingFile ("dsp.ttl"));
    return dsp.openedOk() && dsp.writeText (statements, false, false, nullptr) && (dsp.flush(), dsp.getStatus().wasOk()) ? 0 : 1;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    static const TurtleRecall recall { writeTurtleWithUnits };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return wrappedState() != nullptr ? &state : nullptr;

    if (std::strcmp (uri, turtleRecallUri) == 0)
        return wrapped().extension_data (uri) != nullptr ? &recall : nullptr;

    return wrapped().extension_data (uri);
}

const LV2_Descriptor descriptor {
    pluginUri,
    instantiate,
    [] (LV2_Handle h, uint32_t port, void* data) { instanceOf (h).connect (port, data); },
    [] (LV2_Handle h) { instanceOf (h).activate(); },
    [] (LV2_Handle h, uint32_t numSamples) { instanceOf (h).run (numSamples); },
    [] (LV2_Handle h) { instanceOf (h).deactivate(); },
    [] (LV2_Handle h)
    {
        const lumidra::InstanceLifetimeLock lifetime;
        std::unique_ptr<Instance> instance (&instanceOf (h));
        wrapped().cleanup (instance->handle);
    },
    extensionData
};

//==============================================================================
/** The editor reaches the wrapper's instance through instance-access: it gets the wrapper's
    handle in place of ours. */
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* plugin, const char* bundle, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    const auto* ui = juce_lv2ui_descriptor (0);
    std::vector<LV2_Feature> copies;
    std::vector<const LV2_Feature*> list;

    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        copies.push_back (**f);

    for (auto& copy : copies)
    {
        if (std::strcmp (copy.URI, LV2_INSTANCE_ACCESS_URI) == 0 && copy.data != nullptr)
            copy.data = instanceOf (copy.data).handle;

        list.push_back (&copy);
    }

    list.push_back (nullptr);
    return ui->instantiate (ui, plugin, bundle, write, controller, widget, list.data());
}
} // namespace

extern "C"
{
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 && juce_lv2_descriptor (0) != nullptr ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* ui = juce_lv2ui_descriptor (index);

    if (ui == nullptr)
        return nullptr;

    static const LV2UI_Descriptor withOurHandle { ui->URI, instantiateUi, ui->cleanup, ui->port_event, ui->extension_data };
    return &withOurHandle;
}
}
