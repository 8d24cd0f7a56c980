/*
 * Checks the view a Convolution node shows: where its load button, misses label and engine view
 * sit, what the label reads and when, and what loading a response file through it does to the
 * node. Each test builds a Fixture, which zips two impulse files in memory and prepares a node
 * over that archive at 48 kHz with 256-sample blocks. The monitor is either taken from the node's
 * createView or built directly over the node.
 */
#include "conv/Convolution.h"
#include "conv/ConvolutionMonitor.h"
#include "ConvolutionEngineTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using convtest::QuietStderr;
using qzfx::Convolution;
using qzfx::ConvolutionMonitor;

namespace
{

// Writes the buffer as a 24-bit WAV at 48 kHz with the buffer's channel count. The old file is
// deleted first because a FileOutputStream on an existing file writes after its end. The writer
// owns the stream and finishes the file when the unique_ptr is destroyed on return.
juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio)
{
    auto file = lumidra::test::getTestHome().getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0,
                                                                          (unsigned int) audio.getNumChannels(), 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** A node with two built-in responses (one.wav, two.wav). */
struct Fixture
{
    // The two built-ins are impulses at samples 0 and 3, so the archive offers two readable
    // entries.
    Fixture()
    {
        juce::ZipFile::Builder builder;
        builder.addFile (writeWav ("one.wav", lumidra::test::makeImpulse (2, 32, 0)), 0, "one.wav");
        builder.addFile (writeWav ("two.wav", lumidra::test::makeImpulse (2, 32, 3)), 0, "two.wav");
        juce::MemoryOutputStream out (zipData, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        juce::ZipFile zip (new juce::MemoryInputStream (zipData, false), true);
        conv = std::make_unique<Convolution> (&zip);

        QuietStderr quiet;
        conv->setRateAndBufferSizeDetails (48000.0, 256);
        conv->prepareToPlay (48000.0, 256);
    }

    juce::MemoryBlock zipData;
    std::unique_ptr<Convolution> conv;
};
} // namespace

// A node's view is a ConvolutionMonitor, 200 by 70 by default.
TEST (ConvolutionMonitor, IsTheNodesViewAndLaysOutButtonBelowLabelAndPanel)
{
    Fixture f;
    auto view = f.conv->createView();
    auto* monitor = dynamic_cast<ConvolutionMonitor*> (view.get());
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (monitor->getBounds(), juce::Rectangle<int> (0, 0, 200, 70));

    // Each case gives a size, the button's bounds, and the one rectangle that the label and the
    // engine view both fill. At 200 by 70 the button takes the bottom 20 rows and the top area
    // keeps 50. At a height of 12 the button takes all 12 rows and the top area has height 0.
    struct Case { int w, h; juce::Rectangle<int> button, top; };
    const Case cases[] = {
        { 200, 70, { 0, 50, 200, 20 }, { 0, 0, 200, 50 } },
        { 200, 12, { 0, 0, 200, 12 }, { 0, 0, 200, 0 } },
    };

    for (const auto& c : cases)
    {
        monitor->setSize (c.w, c.h);
        EXPECT_EQ (monitor->getLoadButton().getBounds(), c.button);
        EXPECT_EQ (monitor->getMissesLabel().getBounds(), c.top);
        EXPECT_EQ (monitor->getEngineView()->getBounds(), c.top);
    }

    // The label shares its bounds with the engine view and sits in that view's top-right corner.
    EXPECT_EQ (monitor->getMissesLabel().getJustificationType(), juce::Justification::topRight);
}

TEST (ConvolutionMonitor, MissesLabelShowsEngineAndProcessCounts)
{
    Fixture f;
    ConvolutionMonitor monitor (*f.conv);
    monitor.timerCallback();

    // The node's own engine count comes first, then the global count. No audio has been processed,
    // so the node's count is 0.
    const auto expected = "Misses: " + juce::String (f.conv->getEngine().getMissCount()) + " / "
                          + juce::String (qzconv::ConvolutionEngine::getGlobalMissCount());
    EXPECT_EQ (monitor.getMissesLabel().getText(), expected);
    EXPECT_TRUE (monitor.getMissesLabel().getText().startsWith ("Misses: 0 / "));

    // The label is refreshed by its timer.
    ConvolutionMonitor fresh (*f.conv);
    // A new monitor's label is empty until its timer first fires; the wait gives the message loop
    // up to 2000 ms.
    EXPECT_EQ (fresh.getMissesLabel().getText(), "");
    EXPECT_TRUE (lumidra::test::runMessageLoopUntil ([&] { return fresh.getMissesLabel().getText() == expected; }, 2000));
}

TEST (ConvolutionMonitor, LoadingAFileNamesTheButtonAndSelectsCustom)
{
    Fixture f;
    ConvolutionMonitor monitor (*f.conv);
    EXPECT_EQ (monitor.getLoadButton().getButtonText(), "Load custom");

    const auto hall = writeWav ("hall.wav", lumidra::test::makeImpulse (1, 64, 9));

    {
        QuietStderr quiet;
        monitor.loadFile (hall);
    }

    // After a load, the button appends the file's name, the parameter moves to index 0 ("Custom"),
    // and the engine plays the loaded response under that name.
    EXPECT_EQ (monitor.getLoadButton().getButtonText(), "Load custom (hall.wav)");
    EXPECT_EQ (f.conv->getImpulseResponseParameter()->getIndex(), 0);
    ASSERT_NE (f.conv->getEngine().getImpulseResponse(), nullptr);
    EXPECT_EQ (f.conv->getEngine().getImpulseResponse()->getName(), "hall.wav");

    // Nothing there, or a folder: nothing happens.
    f.conv->getImpulseResponseParameter()->setValueNotifyingHost (f.conv->getImpulseResponseParameter()->convertTo0to1 (2.0f));
    // The index was set to 2 just before, so a return to 0 would show that a load went through.
    monitor.loadFile (lumidra::test::getTestHome().getChildFile ("missing.wav"));
    monitor.loadFile (lumidra::test::getTestHome());
    EXPECT_EQ (f.conv->getImpulseResponseParameter()->getIndex(), 2);

    // A file no format reads keeps the custom response but still selects "Custom".
    auto junk = lumidra::test::getTestHome().getChildFile ("junk.wav");
    junk.replaceWithText ("not audio");
    monitor.loadFile (junk);
    // The button and the engine keep hall.wav even though the index goes back to 0.
    EXPECT_EQ (monitor.getLoadButton().getButtonText(), "Load custom (hall.wav)");
    EXPECT_EQ (f.conv->getImpulseResponseParameter()->getIndex(), 0);
    EXPECT_EQ (f.conv->getEngine().getImpulseResponse()->getName(), "hall.wav");
}
