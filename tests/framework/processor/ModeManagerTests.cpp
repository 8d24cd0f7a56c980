#include "support/MappingTestNodes.h"

#include "framework/embedded/EmbeddedResources.h"
#include "support/TestSupport.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

#include <thread>

using namespace lumidra::test;

namespace
{

class ModeManagerSwitching : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
        processor = std::make_unique<MappingTestProcessor> (true);
        ASSERT_NE (processor->getModeManager(), nullptr);
        ASSERT_EQ (processor->getModeManager()->getModes().size(), 4);
        processor->modeLoads = 0;
    }

    /** Selects a mode by index as the host would (normalised choice value). */
    void selectMode (int index)
    {
        auto& p = processor->parameter (MappingTestProcessor::mode);
        p.setValueNotifyingHost (p.convertTo0to1 ((float) index));
    }

    float gain()    { return processor->modeGain->gainParameter->get(); }

    std::unique_ptr<MappingTestProcessor> processor;
};

} // namespace

TEST_F (ModeManagerSwitching, ChoosingAModeAppliesItsDocumentOnTheSettingThread)
{
    std::thread::id setter;

    std::thread automation ([&]
    {
        setter = std::this_thread::get_id();
        selectMode (1);   // Plate: gain +3 dB
        EXPECT_NEAR (gain(), 1.4125f, 1e-3f) << "applied before the change returned";
    });
    automation.join();

    EXPECT_EQ (processor->modeLoads, 1);
    EXPECT_EQ (processor->lastModeThread, setter);

    selectMode (0);       // Hall: -6 dB
    EXPECT_NEAR (gain(), 0.501f, 1e-3f);
    EXPECT_EQ (processor->modeLoads, 2);
}

TEST_F (ModeManagerSwitching, TheSameModeAppliesAgain)
{
    selectMode (1);
    processor->modeGain->gainParameter->setValueNotifyingHost (0.0f);

    // A notification with the index unchanged loads the mode again.
    auto& p = processor->parameter (MappingTestProcessor::mode);
    p.sendValueChangedMessageToListeners (p.getValue());
    EXPECT_NEAR (gain(), 1.4125f, 1e-3f);
    EXPECT_EQ (processor->modeLoads, 2);

    processor->getModeManager()->loadCurrentMode();
    EXPECT_EQ (processor->modeLoads, 3);
}

TEST_F (ModeManagerSwitching, ModesOutsideTheListOrWithoutADocumentLoadNothing)
{
    selectMode (4);   // a choice past the mode list
    EXPECT_EQ (processor->modeLoads, 0);

    selectMode (2);   // a mode whose document is not registered
    EXPECT_EQ (processor->modeLoads, 1);
    EXPECT_FLOAT_EQ (gain(), 1.0f);

    // Without a parameter the manager does nothing.
    ModeManager manager (*processor, processor->getModeManager()->getModes());
    manager.loadCurrentMode();
    EXPECT_EQ (processor->modeLoads, 1);
}

TEST_F (ModeManagerSwitching, WithTheFadeLoadsAtOnceOnlyWhileNoAudioRuns)
{
    auto& manager = *processor->getModeManager();
    manager.loadWithFade = true;

    // No audio yet: at once, on the setting thread.
    selectMode (1);
    EXPECT_NEAR (gain(), 1.4125f, 1e-3f);
    EXPECT_EQ (processor->modeLoads, 1);

    processor->setRateAndBufferSizeDetails (48000.0, 128);
    processor->prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;

    for (int i = 0; i < 4; ++i)
    {
        block.clear();
        processor->processBlock (block, midi);
    }

    // Set on the thread that renders: the blocks fade out first, the worker loads the mode while
    // the output is held silent, and the blocks fade in again. Two requests before the load
    // make one load, of the last mode asked for.
    selectMode (2);
    selectMode (0);
    EXPECT_NEAR (gain(), 1.4125f, 1e-3f);
    EXPECT_TRUE (processor->isModeLoadPending());

    for (int i = 0; i < 2000 && (processor->modeLoads < 2 || processor->getFadeState() != TarmelAudioProcessor::FadeState::passing); ++i)
    {
        block.clear();
        processor->processBlock (block, midi);
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    EXPECT_EQ (processor->modeLoads, 2);
    EXPECT_NE (processor->lastModeThread, std::this_thread::get_id());
    EXPECT_NEAR (gain(), 0.501f, 1e-3f);   // Hall
    EXPECT_EQ (processor->getFadeState(), TarmelAudioProcessor::FadeState::passing);

    // Once the audio has stopped (releaseResources), a change loads at once again.
    processor->releaseResources();
    selectMode (1);
    EXPECT_NEAR (gain(), 1.4125f, 1e-3f);
}

TEST_F (ModeManagerSwitching, ParameterFilterReachesTheDocument)
{
    processor->getModeManager()->parameterFilter = [this] (juce::AudioProcessorParameter* p)
    {
        return p != processor->modeGain->gainParameter;
    };

    selectMode (1);
    EXPECT_EQ (processor->modeLoads, 1);
    EXPECT_FLOAT_EQ (gain(), 1.0f);
    EXPECT_NEAR (processor->nestedModeGain->gainParameter->get(), 1.4125f, 1e-3f);
}
