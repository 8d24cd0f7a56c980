#pragma once

#include "conv/ConvolutionEngine.h"
#include "conv/ImpulseResponse.h"
#include "fx/processor/ProcessorWithBypass.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qzfx
{

/** The convolution node: replaces its stereo input with the input convolved with the selected
    impulse response, with no added latency.

    "impulseResponse" chooses among a custom response (index 0, "Custom", read from an audio file)
    and the built-in responses read from an archive (indices 1 ..). A change made on the message
    thread switches at once; one made elsewhere (host automation on the audio thread) is posted to
    the message thread, so that the audio thread never prepares a response. A state or mode load
    (never on the audio thread) switches at once on its own thread: a plug-in's message thread
    may run the posted switch only after the host has prepared and started rendering. */
class Convolution : public ProcessorWithBypass
{
public:
    /** Reads every entry of the archive (if any) that one of JUCE's basic formats can read; the
        entries are taken in the archive's order (sorted by file name). */
    explicit Convolution (juce::ZipFile* impulseResponseArchive);
    ~Convolution() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    std::unique_ptr<juce::Component> createView() override;
    void loadStateFromXml (const juce::XmlElement& element, PresetLoadContext& context) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Reads an audio file into the custom slot (message thread). A stream that no format reads,
        or a file refused as unusable, changes nothing. */
    void loadImpulseResponse (std::unique_ptr<juce::InputStream> stream, const juce::String& responseName);

    /** Gives the engine the response of the parameter's current choice, when that slot is filled.
        Any thread but the audio thread. */
    void switchImpulseResponse();

    /** Null when no built-in response could be read. */
    juce::AudioParameterChoice* getImpulseResponseParameter() const noexcept  { return impulseResponseParameter; }

    /** The custom response, or null. */
    const qzconv::ImpulseResponse* getCustomImpulseResponse() const noexcept  { return impulseResponses[0]; }

    const juce::OwnedArray<qzconv::ImpulseResponse>& getImpulseResponses() const noexcept { return impulseResponses; }

    qzconv::ConvolutionEngine& getEngine() noexcept                            { return engine; }

    /** Reads a whole audio stream into a new response, or null (with a diagnostic line) when no
        format reads it or the audio is unusable. */
    static std::unique_ptr<qzconv::ImpulseResponse> readImpulseResponse (juce::AudioFormatManager& formats,
                                                                         std::unique_ptr<juce::InputStream> stream,
                                                                         const juce::String& responseName);

    /** Lets posted calls find out whether this processor still exists. */
    juce::WeakReference<Convolution>::Master masterReference;

private:
    friend class juce::WeakReference<Convolution>;

    juce::AudioParameterChoice* impulseResponseParameter = nullptr;
    double currentSampleRate = 44100.0;
    int currentBlockSize = 1024;
    juce::OwnedArray<qzconv::ImpulseResponse> impulseResponses;
    qzconv::ConvolutionEngine engine;
    /** Makes each switch's comparison and change one step: a posted switch racing a load's own
        would otherwise restart the engine a second time. Taken before the engine's lock. */
    juce::CriticalSection switchLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Convolution)
};

} // namespace qzfx
