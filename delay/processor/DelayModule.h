#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qzfx
{
class Chorus;
class Delay;
class Downsampler;
class Gain;
class Graph;
class IIRFilter;
class Phaser;
class PitchShifter;
class Reverser;
class StereoGain;
class Waveshaper;
}

/** The delay's member of the delay processor: its front-panel parameters (rate as a note value,
    in ms or at a custom tempo, rate type, feedback, ping-pong and the two cutoffs after the
    delays), the note-value table through which the delay time follows a tempo, and the nodes of
    its subgraph "DelayModule.graph".

    addParameters runs once on the message thread while the processor builds its parameter
    layout; the module listens to seven of its parameters (all but `delayFeedback`, which reaches
    the nodes through mappers) and is called on whatever thread changes one. All pointers are
    non-owning: the parameters belong to the parameter tree, the nodes to the graphs. */
class DelayModule : public juce::AudioProcessorParameter::Listener
{
public:
    /** Note kinds of addNoteValue. */
    enum NoteKind : int
    {
        triplet = 0,
        plain = 1,
        dotted = 2
    };

    DelayModule() = default;
    ~DelayModule() override = default;

    /** Fills the note-value table and adds the eight parameters to the layout, keeping a pointer
        to each. Call once, before the parameter tree exists. */
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    /** Appends "numerator/denominator" (+ "t" or "d") and its length in sixteenths, in single
        precision: numerator / denominator x 16, triplets x 0.6666667, dotted x 1.5. */
    void addNoteValue (int numerator, int denominator, int kind);

    /** Builds "DelayModule.graph" (forward path, reverse path, effects chain, widener), names
        every node, leaves each at its own defaults and ends by forwarding the front panel into
        the time, ping-pong and filter parameters. Message thread, after addParameters and after
        the parameter tree exists; the caller adds the returned graph to its own. */
    qzfx::Graph* buildGraph();

    /** Copies the current value of the front-panel parameter with this index (the value passed
        is not used) into the nodes: rate, tempo and rate type into "delay", "delayR" and
        "reverser" (delays at least 0.1 ms, the reverser at least 1 ms), ping-pong into both
        delays, each cutoff into its filter after the delays, bypassing the low-pass above
        19999 Hz and the high-pass below 20.1 Hz. Other indexes, and any call before the graph
        exists, do nothing.

        The two cutoffs never rewrite each other: the filters run effective cutoffs computed
        from both front-panel values (effectiveCutoffs), so what the host shows, what the state
        holds and what the filters run always agree, whichever thread moved which cutoff. The
        editor's handles push each other instead. Any thread; never waits. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** How long the echoes last after the input stops, at the delay nodes' current time and
        feedback: until a full-scale input's echoes have fallen to the loop's silence level
        (-160 dB, after which the output is exact silence), plus what the running reverser,
        chorus and widener add to when they end; at most 60 s; 0 before the graph exists. Any thread (takes the processing lock briefly). */
    double getEchoTailSeconds() const;

    /** The cutoffs the filters after the delays run for these front-panel values: the values
        themselves while the high-pass is at or below the low-pass; crossed, both filters meet
        halfway between them on the logarithmic frequency axis the handles are drawn on, so
        either control still moves the sound. */
    struct Cutoffs { float lowPass, highPass; };
    static Cutoffs effectiveCutoffs (float lowPassHz, float highPassHz) noexcept;

    /** The seven parameters the module listens to, in the order it checks them (null before
        addParameters). */
    std::array<juce::RangedAudioParameter*, 7> listenedParameters() const;

    //==============================================================================
    // The nodes of "DelayModule.graph", null until the graph is built.
    qzfx::Graph* graph = nullptr;
    qzfx::Reverser* reverser = nullptr;
    qzfx::Delay* delay = nullptr;
    qzfx::Delay* delayR = nullptr;
    qzfx::StereoGain* delayStereoGainL = nullptr;
    qzfx::StereoGain* delayStereoGainR = nullptr;
    qzfx::Gain* forwardGain = nullptr;
    qzfx::Gain* reverseGain = nullptr;
    qzfx::Graph* delayFXGraph = nullptr;
    qzfx::Waveshaper* delaySaturation = nullptr;
    qzfx::IIRFilter* delayPostLPF = nullptr;
    qzfx::IIRFilter* delayPostHPF = nullptr;
    qzfx::IIRFilter* delayEQBand[3] {};
    qzfx::Chorus* delayChorus = nullptr;
    qzfx::Phaser* delayPhaser = nullptr;
    qzfx::Downsampler* downsampler = nullptr;
    qzfx::Graph* widenerGraph = nullptr;
    qzfx::PitchShifter* widenerPitch1 = nullptr;
    qzfx::PitchShifter* widenerPitch2 = nullptr;
    qzfx::StereoGain* widenerGain1 = nullptr;
    qzfx::StereoGain* widenerGain2 = nullptr;
    qzfx::IIRFilter* widenerLPF = nullptr;
    qzfx::Gain* widenerLevel = nullptr;
    qzfx::Gain* delayGain = nullptr;

    //==============================================================================
    // The front-panel parameters, null until addParameters.
    juce::AudioParameterChoice* delayRateSync = nullptr;
    juce::AudioParameterFloat* delayRateMS = nullptr;
    juce::AudioParameterFloat* delayRateBPM = nullptr;
    juce::AudioParameterChoice* delayRateType = nullptr;
    juce::AudioParameterFloat* delayFeedback = nullptr;
    juce::AudioParameterBool* delayPingPong = nullptr;
    juce::AudioParameterFloat* delayLPFCutoff = nullptr;
    juce::AudioParameterFloat* delayHPFCutoff = nullptr;

    /** `delayFeedback`, `delayLPFCutoff`, `delayHPFCutoff`, in this order: the processor registers
        them as mapper sources. */
    juce::Array<juce::AudioParameterFloat*> mapperSourceParameters;

    /** The choices of `delayRateSync`, "1/16t" to "2/1". */
    juce::StringArray noteNames;
    /** noteLengths[i]: the length of noteNames[i] in sixteenth notes. */
    juce::Array<float> noteLengths;

private:
    /** "delay", "delayR", "reverser": the nodes whose time follows the front panel. */
    std::array<juce::AudioProcessor*, 3> timeNodes() const;
    /** Writes both filters from both current cutoffs. */
    void writeCutoffFilters();

    /** Cutoff changes not yet written by the thread that is writing the filters (0: nobody is
        writing). The first thread to count up writes; others leave their change to it. */
    std::atomic<int> cutoffChanges { 0 };

    JUCE_DECLARE_NON_COPYABLE (DelayModule)
};
