// The reverb editor opened and closed again and again in one process, on screen, while a host
// thread automates the parameters it shows and the audio thread renders (and the reverb mutes
// itself): nothing may reach a closed editor, and memory stays flat after the first opening.

#include "ReverbEditorTestSupport.h"

#include <atomic>
#include <cstddef>
#include <fstream>

using namespace lumidra::test;

#if defined(__SANITIZE_ADDRESS__)
 #define LUMIDRA_ASAN 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define LUMIDRA_ASAN 1
 #endif
#endif

#if LUMIDRA_ASAN
// The sanitizer runtime's own interface, declared here: GCC does not install clang's header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
#if LUMIDRA_ASAN
// AddressSanitizer's quarantine keeps freed blocks resident (256 MB by default), so resident memory
// measures the quarantine filling up, not what the editors leave behind. Its allocator's live heap
// does (DspMemory hands every block to malloc under ASan, so nothing escapes the count), and
// LeakSanitizer judges what is left at exit.
long memoryKilobytes()
{
    return (long) (__sanitizer_get_current_allocated_bytes() / 1024);
}

constexpr const char* memoryMeasure = "live heap";
#else
long memoryKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

constexpr const char* memoryMeasure = "resident";
#endif

// ThreadSanitizer's shadow multiplies resident memory, and its allocator hands freed memory back,
// so resident memory follows the live heap (which differs by a few MB between the modes'
// networks) about five times over. Measured under TSan: the live heap grows 41 MB over the first
// five cycles and then stays within 68-70.4 MB, while resident memory grows 225-238 MB after the
// first cycle and swings by up to 12 MB between samples (plain build: 44-53 MB and 68-76 kB).
// Those figures were taken before the test showed every mode once ahead of the cycles; since
// then, plain builds grow 0.3 MB after the first cycle and 64-110 kB over the second half.
#if defined(__SANITIZE_THREAD__)
constexpr long memoryLimitScale = 8;
#else
constexpr long memoryLimitScale = 1;
#endif
} // namespace

TEST_F (ReverbEditorTest, OpenAndCloseCyclesWhileAutomatedAndRenderingStayFlat)
{
    constexpr int cycles = 100;
    auto& p = *processor;
    auto* reverb = p.reverbModule.algorithmicReverb;
    ASSERT_NE (reverb, nullptr);

    // A threshold the input exceeds at once, so the reverb keeps muting itself.
    static_cast<juce::AudioProcessorParameter*> (reverb->autoMuteParam)->setValueNotifyingHost (1.0f);
    static_cast<juce::AudioProcessorParameter*> (reverb->autoMuteThresholdParam)->setValueNotifyingHost (0.0f);

    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    // Every mode shown once before the cycles: a mode's images stay decoded and its impulse
    // response prepared once it has been used (about 50 MB in all), and which modes the
    // automation reaches within the first cycle is chance.
    TestWindow window (1641, 638);
    {
        auto* mode = p.getModeManager()->getModeParameter();
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int i = mode->choices.size(); --i >= 0;)
        {
            *mode = i;
            buffer.clear();
            p.processBlock (buffer, midi);
            openEditor();
            window.addAndMakeVisible (*wrapper);
            window.repaint();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            closeEditor();
        }
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, changes { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            p.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread host ([&]
    {
        juce::Random random (2);
        juce::AudioProcessorParameter* automated[] = {
            p.globalEnableParam, p.getModeManager()->getModeParameter(), p.reverbModule.preDelaySyncParam,
            p.inOutGain.inputGainParam, p.inOutGain.outputGainParam, reverb->muteParam,
        };

        while (running)
        {
            auto* parameter = automated[random.nextInt ((int) std::size (automated))];
            parameter->setValueNotifyingHost (random.nextFloat());
            ++changes;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    long afterFirst = 0, halfway = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        openEditor();
        window.addAndMakeVisible (*wrapper);
        // Each editor lives through automation and rendering, however slowly a busy machine
        // runs the threads (the bound only ends a test whose threads are stuck).
        const auto seenChanges = changes.load();
        const auto seenBlocks = blocks.load();
        const bool exercised = runMessageLoopUntil ([&] { return changes.load() > seenChanges + 3 && blocks.load() > seenBlocks + 1; },
                                                    60000);
        window.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        closeEditor();

        if (! exercised)
        {
            ADD_FAILURE() << "no automation or no rendering while editor " << cycle << " was open";
            break;
        }

        // Not while the host thread rebuilds a network (it holds the processing lock meanwhile).
        const juce::ScopedLock notMidRebuild (p.processingLock);

        if (cycle == 0)
            afterFirst = memoryKilobytes();
        else if (cycle == cycles / 2)
            halfway = memoryKilobytes();
    }

    running = false;
    host.join();
    audio.join();
    EXPECT_TRUE (runPostedMessages()) << "updates posted for closed editors";
    p.releaseResources();

    EXPECT_GT (blocks.load(), cycles);
    EXPECT_GT (changes.load(), cycles);
    EXPECT_FALSE (p.tempoBroadcaster.hasListeners());

    // Decoded images stay cached (the modes' icons and value boxes decode when first shown) and
    // the modes' networks are rebuilt as the automation changes modes; what editors leave behind
    // would grow with every cycle, so the second half of the cycles must add next to nothing.
    const auto end = memoryKilobytes();
    EXPECT_LT (end - halfway, memoryLimitScale * 4 * 1024) << "kB grown over the second half of the cycles";
    EXPECT_LT (end - afterFirst, memoryLimitScale * 48 * 1024) << "kB grown after the first cycle";
    std::printf ("Editor cycles: %d, blocks rendered %d, parameter changes %d, %s growth after the first cycle "
                 "%ld kB, over the second half %ld kB\n", cycles, blocks.load(), changes.load(), memoryMeasure,
                 end - afterFirst, end - halfway);
}
