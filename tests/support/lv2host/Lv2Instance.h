#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumidra::lv2host
{
/** The URID map every instance of the process shares (as a host's). Any thread. */
struct UridMap
{
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id);

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names { "" };
};

UridMap& urids();

/** One property of a saved state: its type's URI and its bytes. */
struct StateValue
{
    std::string type;
    std::string bytes;
    uint32_t flags = 0;
};

using State = std::map<std::string, StateValue>;

/** A value the plug-in reported on its notify port (a patch:Set): the type's URI and the number. */
struct Reported
{
    std::string type;
    double value = 0.0;
};

/** One plug-in instance with its ports connected to buffers of its own, run by a small lilv host
    (48 kHz unless told, stereo, a worker that runs its jobs at once on the calling thread).
    Everything on the thread that made it, as a simple host does. */
class Instance
{
public:
    /** With offerMaxBlockLength false the host gives no bufsz:maxBlockLength option. */
    Instance (LilvWorld* world, const LilvPlugin* plugin, int blockSize, double sampleRate = 48000.0,
              bool offerMaxBlockLength = true);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const noexcept   { return instance != nullptr; }
    /** The lilv instance, for a UI's instance and data access. */
    LilvInstance* getLilvInstance() const noexcept   { return instance; }
    size_t numInputs() const noexcept   { return audioIn.size(); }
    const std::vector<std::vector<float>>& outputs() const noexcept   { return audioOut; }

    /** Sets a control input port by its symbol; unknown symbols are ignored. */
    void setControl (LilvWorld* world, const LilvPlugin* plugin, const std::string& symbol, float value);

    /** Queues a patch:Set of a float property for the next block (the JUCE wrapper's parameters). */
    void setProperty (const std::string& propertyUri, float value);

    /** Queues a patch:Get of every property (no property named) for the next block, in place of
        any queued patch:Set. */
    void requestProperties();

    /** From now on, each block's patch:Set messages on the notify port are kept for takeReports()
        (off by default: the CPU bench times run()). */
    void keepReports()   { keepingReports = true; }

    /** The patch:Set messages the plug-in wrote since the last call, by property URI (the last
        of each); an entry "<unknown>" counts messages this host could not read or events out of
        time order. */
    std::map<std::string, Reported> takeReports();

    /** One block: input from the given source (stereo, or its mean for a mono input). */
    void run (const float* left, const float* right);

    /** One block of silence. */
    void runSilence();

    /** The host's deactivate and activate, as when it takes the plug-in out of its chain and puts
        it back (the constructor activates, the destructor deactivates an active instance). */
    void deactivate();
    void activate();

    /** The plug-in's state through its state interface, and back. */
    State saveState();
    bool restoreState (const State& state);

private:
    void clearAtomIn();
    void readReports();
    /** Replaces the queued events with one patch message (with no property when it is 0). */
    void queueMessage (LV2_URID type, LV2_URID property, float value);
    LV2_Worker_Status runWork (uint32_t size, const void* data);

    int blockSize;
    int32_t minBlock = 1, maxBlock = 0, sequenceSize = 0;
    LV2_URID atomChunk = 0, atomSequence = 0;
    float rateOption;
    std::vector<LV2_Options_Option> options;
    LV2_Worker_Schedule schedule {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {}, scheduleFeature {};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;
    std::vector<uint64_t> atomIn, atomOut;
    bool active = false;
    bool pendingEvents = false;
    bool keepingReports = false;
    std::map<std::string, Reported> reports;
};
} // namespace lumidra::lv2host
