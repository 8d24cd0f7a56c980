#include "conv/Convolution.h"
#include "conv/ConvolutionMonitor.h"
#include "fx/core/DiagnosticLog.h"
#include "fx/core/HotPath.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/PostedCalls.h"

#include <algorithm>
#include <vector>

namespace qzfx
{

namespace
{
/** Longest response accepted, in seconds. */
constexpr double maximumSeconds = 60.0;
} // namespace

std::unique_ptr<qzconv::ImpulseResponse> Convolution::readImpulseResponse (juce::AudioFormatManager& formats,
                                                                           std::unique_ptr<juce::InputStream> stream,
                                                                           const juce::String& responseName)
{
    if (stream == nullptr)
        return nullptr;

    // Offers the stream to each format in turn, rewinding after each refusal.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr)
        return nullptr;

    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    juce::String problem;

    if (! (rate > 0.0) || ! std::isfinite (rate))
        problem = "its sample rate is " + juce::String (rate);
    else if (length <= 0 || reader->numChannels <= 0)
        problem = "it holds no audio";
    else if ((double) length > maximumSeconds * rate || length > std::numeric_limits<int>::max() / 4)
        problem = "it is longer than " + juce::String ((int) maximumSeconds) + " s";

    if (problem.isNotEmpty())
    {
        qzfx::logDiagnostic ("Refusing impulse response " + responseName + ": " + problem);
        return nullptr;
    }

    // A mono file fills both channels; a file with more channels gives its first two.
    juce::AudioBuffer<float> audio (2, (int) length);
    audio.clear();
    reader->read (&audio, 0, (int) length, 0, true, true);

    return std::make_unique<qzconv::ImpulseResponse> (audio, responseName, rate);
}

Convolution::Convolution (juce::ZipFile* archive)
    : ProcessorWithBypass (1, 1)
{
    impulseResponses.add (nullptr); // the custom slot

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (archive != nullptr)
    {
        // Choices follow the entries' file names in code-point order.
        std::vector<int> order;

        for (int i = 0; i < archive->getNumEntries(); ++i)
            if (archive->getEntry (i) != nullptr)
                order.push_back (i);

        std::stable_sort (order.begin(), order.end(), [archive] (int a, int b)
                          { return archive->getEntry (a)->filename < archive->getEntry (b)->filename; });

        for (int i : order)
        {
            const auto* entry = archive->getEntry (i);
            std::unique_ptr<juce::InputStream> stream (archive->createStreamForEntry (i));

            if (auto ir = readImpulseResponse (formats, std::move (stream), entry->filename))
                impulseResponses.add (ir.release());
        }
    }

    juce::StringArray choices;

    for (auto* ir : impulseResponses)
        choices.add (ir != nullptr ? ir->getName() : juce::String ("Custom"));

    if (choices.size() >= 2)
    {
        impulseResponseParameter = new qzfx::DspParameter<juce::AudioParameterChoice> (juce::ParameterID ("impulseResponse", 1),
                                                                   "Impulse Response", choices, 1);
        addParameter (impulseResponseParameter);
        impulseResponseParameter->addListener (this);
    }

    // The first post may come from the audio thread: make the shared reference now.
    lumidra::detail::primeWeakReference (this);
}

Convolution::~Convolution()
{
    masterReference.clear();

    if (impulseResponseParameter != nullptr)
        impulseResponseParameter->removeListener (this);
}

void Convolution::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (sampleRate, maximumBlockSize);

    currentSampleRate = sampleRate;
    currentBlockSize = maximumBlockSize;

    switchImpulseResponse();
    engine.prepare (sampleRate, maximumBlockSize);
}

void Convolution::reset()
{
    engine.reset();
}

void Convolution::setNonRealtime (bool isNonRealtime) noexcept
{
    ProcessorWithBypass::setNonRealtime (isNonRealtime);
    engine.setNonRealtime (isNonRealtime);
}

std::unique_ptr<juce::Component> Convolution::createView()
{
    return std::make_unique<ConvolutionMonitor> (*this);
}

QZFX_HOT_PATH void Convolution::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer);
}

void Convolution::switchImpulseResponse()
{
    const juce::ScopedLock sl (switchLock);
    const int index = impulseResponseParameter != nullptr ? impulseResponseParameter->getIndex() : 0;

    if (! juce::isPositiveAndBelow (index, impulseResponses.size()) || impulseResponses[index] == nullptr)
        return;

    // A switch posted from another thread may arrive after preparation (or a load) has already
    // switched: restarting the engine then would cut the running tail.
    if (engine.getImpulseResponse() != impulseResponses[index])
        engine.setImpulseResponse (impulseResponses[index]);
}

void Convolution::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (impulseResponseParameter == nullptr || parameterIndex != impulseResponseParameter->getParameterIndex())
        return;

    // The switch reads the parameter when it runs, so quick changes end on the latest value.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        switchImpulseResponse();
    else
        callAsyncSafe (this, [] (Convolution* self) { self->switchImpulseResponse(); });
}

void Convolution::parameterGestureChanged (int, bool) {}

void Convolution::loadStateFromXml (const juce::XmlElement& element, PresetLoadContext& context)
{
    const auto text = element.getStringAttribute ("customIR");

    if (text.isNotEmpty())
    {
        static const juce::String prefix ("ABSPATH:");
        const auto customName = text.startsWith (prefix) ? juce::File (text.substring (prefix.length())).getFullPathName()
                                                         : juce::String ("Custom");

        if (auto stream = context.createInputStream (text))
            loadImpulseResponse (std::move (stream), customName);
    }

    ProcessorWithBypass::loadStateFromXml (element, context);

    // Off the message thread the parameter's change only posted the switch.
    switchImpulseResponse();
}

void Convolution::loadImpulseResponse (std::unique_ptr<juce::InputStream> stream, const juce::String& responseName)
{
    if (stream == nullptr)
        return;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto ir = readImpulseResponse (formats, std::move (stream), responseName);

    if (ir == nullptr)
        return;

    // The engine moves to the new response when "Custom" is chosen, and also whenever it is
    // still using the old custom response (a posted switch may not have run yet): the old one
    // is deleted below.
    const bool customChosen = impulseResponseParameter == nullptr || impulseResponseParameter->getIndex() == 0;
    const bool engineUsesOldCustom = impulseResponses[0] != nullptr && engine.getImpulseResponse() == impulseResponses[0];

    if (customChosen || engineUsesOldCustom)
        engine.setImpulseResponse (ir.get());

    impulseResponses.set (0, ir.release(), true);
}

} // namespace qzfx
