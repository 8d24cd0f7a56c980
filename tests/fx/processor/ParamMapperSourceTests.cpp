/*
 * Tests the source side of the mapper. A set wraps plug-in parameters as sources that are found by
 * exact id, and each source reports its parameter's normalised value, text and label and tells its
 * listeners about changes. The recorder keeps each reported value and the calling thread, so the
 * tests can check that delivery is synchronous on the changing thread and stops once the source is
 * destroyed.
 */
#include "fx/processor/ParamMapperSourceSet.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** Parameters outside any processor, as the plug-in's layout owns them. */
struct Params
{
    // Decay runs from 0.1 to 10. Depth runs from 0 to 100 with a "%" label, so its default of 50
    // is normalised 0.5.
    juce::AudioParameterFloat decay { juce::ParameterID ("reverbDecayTime", 1), "Decay", 0.1f, 10.0f, 2.0f };
    juce::AudioParameterFloat depth { juce::ParameterID ("reverbDepth", 1), "Depth", juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f,
                                      juce::AudioParameterFloatAttributes().withLabel ("%") };
};

struct Recorder : qzfx::ParamMapperSource::Listener
{
    void onParamMapperSourceIdChanged (qzfx::ParamMapperSource*, const juce::String&, const juce::String&) override {}
    void onParamMapperSourceValueChanged (qzfx::ParamMapperSource* s) override
    {
        values.push_back (s->getValue());
        threads.push_back (std::this_thread::get_id());
    }

    std::vector<float> values;
    std::vector<std::thread::id> threads;
};
} // namespace

TEST (ParamMapperSources, LookupIsExactAndALaterSourceWins)
{
    Params params;
    qzfx::ParamMapperSourceSet set;
    set.addParameterSource (&params.decay);
    set.addParameterSource (&params.depth);

    auto* decay = set.findSource ("reverbDecayTime");
    ASSERT_NE (decay, nullptr);
    EXPECT_EQ (decay->getId(), "reverbDecayTime");
    EXPECT_EQ (decay->getParameter(), &params.decay);
    // Lookup is case-sensitive.
    EXPECT_EQ (set.findSource ("reverbdecaytime"), nullptr);
    EXPECT_EQ (set.findSource ("unknown"), nullptr);

    // A second source for the same id replaces the first in lookups; both stay owned.
    set.addParameterSource (&params.decay);
    EXPECT_NE (set.findSource ("reverbDecayTime"), decay);
    // Adding the same parameter again creates a new source rather than reusing one, so three are
    // counted.
    EXPECT_EQ (set.getNumSources(), 3);
}

TEST (ParamMapperSources, ValueTextAndLabelComeFromTheParameter)
{
    Params params;
    qzfx::RangedAudioParamMapperSource depth (&params.depth);

    EXPECT_FLOAT_EQ (depth.getValue(), 0.5f);
    EXPECT_EQ (depth.getLabel(), "%");
    // The text is whatever the parameter itself produces for that normalised value.
    EXPECT_EQ (depth.getText (0.25f), static_cast<juce::RangedAudioParameter&> (params.depth).getText (0.25f, 1000));

    params.depth = 75.0f;
    EXPECT_FLOAT_EQ (depth.getValue(), 0.75f);
}

TEST (ParamMapperSources, ListenersHearAChangeOnTheChangingThreadBeforeItReturns)
{
    Params params;
    auto source = std::make_unique<qzfx::RangedAudioParamMapperSource> (&params.depth);
    Recorder first, second;
    source->addListener (&first);
    source->addListener (&second);

    std::thread automation ([&]
    {
        // The value is normalised, so 0.2 is 20 % depth. The recorder sees 0.2.
        params.depth.setValueNotifyingHost (0.2f);
        // Already delivered when the change returns.
        EXPECT_EQ (first.values.size(), 1u);
        EXPECT_EQ (second.values.size(), 1u);
    });
    const auto automationThread = automation.get_id();
    automation.join();

    ASSERT_EQ (first.threads.size(), 1u);
    EXPECT_EQ (first.threads[0], automationThread);
    EXPECT_FLOAT_EQ (first.values[0], 0.2f);

    // Weak references see the source go.
    juce::WeakReference<qzfx::ParamMapperSource> weak (source.get());
    EXPECT_NE (weak.get(), nullptr);
    source.reset();
    EXPECT_EQ (weak.get(), nullptr);

    // After the reset, the change reaches no listener, and the recorder's count stays at one.
    params.depth.setValueNotifyingHost (0.9f);   // the destroyed source no longer listens
    EXPECT_EQ (first.values.size(), 1u);
}
