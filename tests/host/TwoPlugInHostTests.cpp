// Both plug-ins in one process: each bundle carries its own JUCE and both define classes of the
// same names (CorvanePluginProcessor among them). With only the format's entry points exported,
// each bundle runs its own code, also in a host that loads plug-ins with global symbol binding.
// Each plug-in's render beside the other, with all four editors open, must equal its render in a
// process of its own, and each editor must show its own skin.

#include "HostHarness.h"
#include "HostSignals.h"
#include "XScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <iostream>

using namespace lumidra::host;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// An impulse, then noise: the reverb's and the echoes' start and a steady input.
juce::AudioBuffer<float> comparisonInput()
{
    juce::AudioBuffer<float> b (2, (int) (0.75 * rate));
    juce::Random r (17);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, i < (int) (0.25 * rate) ? 0.0f : 0.3f * (2.0f * r.nextFloat() - 1.0f));
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    return b;
}

// Offline, so that the reverb's convolution workers cannot make the rounding differ.
std::unique_ptr<juce::AudioPluginInstance> comparisonInstance (const PluginUnderTest& plugin)
{
    return createInstance (plugin, rate, blockSize, 0, true);
}

juce::File executable()   { return juce::File::getSpecialLocation (juce::File::currentExecutableFile); }

// The bundle's shared library: the one .so inside a VST3 bundle or an LV2 plug-in's folder.
juce::File sharedLibraryOf (const PluginUnderTest& plugin)
{
    const juce::File root (plugin.format == "LV2" ? plugin.location.upToFirstOccurrenceOf ("|", false, false)
                                                  : plugin.location);
    const auto found = root.findChildFiles (juce::File::findFiles, true, "*.so");
    return found.size() == 1 ? found.getFirst() : juce::File();
}

bool isVerb (const PluginUnderTest& p)
{
    return p.location.containsIgnoreCase ("Lumidra Verb") || p.location.containsIgnoreCase ("lumidra-verb");
}

bool isDelay (const PluginUnderTest& p)
{
    return p.location.containsIgnoreCase ("Lumidra Delay") || p.location.containsIgnoreCase ("lumidra-delay");
}

// The hidden pixel in the corner of both backgrounds at the normal density.
constexpr juce::uint32 densityMark = 0xFF0E1014u;
constexpr int editorWidth = 1094, editorHeight = 425;

juce::Point<int> editorPosition (size_t k)   { return { (int) (k % 2) * 1120, (int) (k / 2) * 450 }; }

/** Every instance's editor, each in a window of its own at its place on this program's X server;
    those made so far (with a failure) when one cannot be made. */
std::vector<std::unique_ptr<juce::AudioProcessorEditor>> openEditors (const std::vector<PluginUnderTest>& plugins,
                                                                      const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances)
{
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    for (size_t k = 0; k < plugins.size(); ++k)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instances[k]->createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor for " << plugins[k].location;
            break;
        }
        editor->setTopLeftPosition (editorPosition (k));
        editor->addToDesktop (0);
        editor->setVisible (true);
        editors.push_back (std::move (editor));
    }
    return editors;
}

/** The accent line across the header's bottom edge (below the buttons): pixels clearly
    orange (the delay's accent) and clearly blue (the reverb's). */
struct Accent
{
    int orange = 0, blue = 0;
};

Accent accentOf (const juce::Image& screen, juce::Point<int> origin)
{
    Accent a;
    for (int y = 62; y < 80; ++y)
        for (int x = 0; x < editorWidth; ++x)
        {
            const auto c = screen.getPixelAt (origin.x + x, origin.y + y);
            a.orange += c.getRed() > c.getBlue() + 60;
            a.blue += c.getBlue() > c.getRed() + 60;
        }
    return a;
}

// The plug-in's render in a process that loads nothing else: this program, run again.
juce::AudioBuffer<float> renderInAProcessOfItsOwn (const PluginUnderTest& plugin)
{
    juce::TemporaryFile out;
    juce::ChildProcess child;
    const juce::StringArray args { executable().getFullPathName(), "--render-alone",
                                   plugin.format, plugin.location, out.getFile().getFullPathName() };
    if (! child.start (args))
    {
        ADD_FAILURE() << "cannot start " << args.joinIntoString (" ");
        return {};
    }

    const auto log = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    if (child.getExitCode() != 0)
    {
        ADD_FAILURE() << "the render alone failed: " << log;
        return {};
    }

    juce::MemoryBlock data;
    out.getFile().loadFileAsData (data);
    const auto length = comparisonInput().getNumSamples();
    if (data.getSize() != sizeof (float) * 2 * (size_t) length)
    {
        ADD_FAILURE() << "the render alone wrote " << data.getSize() << " bytes";
        return {};
    }

    juce::AudioBuffer<float> result (2, length);
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (result.getWritePointer (ch), static_cast<const float*> (data.getData()) + ch * length,
                     sizeof (float) * (size_t) length);
    return result;
}
} // namespace

namespace lumidra::host
{
int renderAlone (const juce::String& format, const juce::String& location, const juce::File& output)
{
    auto instance = comparisonInstance ({ format, location });
    if (instance == nullptr)
        return 1;

    pumpMessages (200);
    const auto rendered = process (*instance, comparisonInput(), { blockSize });
    instance.reset();

    juce::FileOutputStream stream (output);
    if (! stream.openedOk())
        return 1;
    stream.setPosition (0);
    stream.truncate();
    for (int ch = 0; ch < 2; ++ch)
        stream.write (rendered.getReadPointer (ch), sizeof (float) * (size_t) rendered.getNumSamples());
    return stream.getStatus().wasOk() ? 0 : 1;
}
} // namespace lumidra::host

TEST (TwoPlugInsInOneProcess, EachShowsItsOwnEditorAndRendersAsItDoesAlone)
{
    const auto plugins = pluginsUnderTest();
    int verbs = 0, delays = 0;
    for (const auto& p : plugins)
    {
        verbs += isVerb (p);
        delays += isDelay (p);
    }
    if (verbs == 0 || delays == 0)
        GTEST_SKIP() << "needs both plug-ins";

    std::vector<juce::AudioBuffer<float>> alone;
    for (const auto& p : plugins)
    {
        alone.push_back (renderInAProcessOfItsOwn (p));
        ASSERT_GT (alone.back().getNumSamples(), 0) << p.location;
        ASSERT_GT (rmsDb (alone.back()), -60.0) << p.location << " renders silence";
    }

    // As a host that binds symbols globally: every bundle's library joins the global scope
    // before the hosting loads it (which then gets the same handle).
    std::vector<void*> handles;
    for (const auto& p : plugins)
    {
        const auto library = sharedLibraryOf (p);
        ASSERT_TRUE (library.existsAsFile()) << "no shared library in " << p.location;
        handles.push_back (dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL));
        ASSERT_NE (handles.back(), nullptr) << dlerror();
    }

    // All instances alive at once, both plug-ins in both formats.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& p : plugins)
    {
        instances.push_back (comparisonInstance (p));
        ASSERT_NE (instances.back(), nullptr) << p.location;
    }
    pumpMessages (200);

    // Every editor open at once, each in a window of its own on this program's X server.
    const juce::String display (std::getenv ("DISPLAY"));
    ASSERT_TRUE (lumidra::test::grabXScreen (display.toStdString(), 1, 1).isValid())
        << "no X server: run with a filter naming " << editorTestSuite;
    auto editors = openEditors (plugins, instances);
    ASSERT_EQ (editors.size(), plugins.size());

    // Until every editor shows its background's hidden pixel in its corner and its accent.
    juce::Image screen;
    const auto allDrawn = [&]
    {
        screen = lumidra::test::grabXScreen (display.toStdString(), screenWidth, screenHeight);
        for (size_t k = 0; k < plugins.size(); ++k)
        {
            if (! screen.isValid() || screen.getPixelAt (editorPosition (k).x, editorPosition (k).y).getARGB() != densityMark)
                return false;

            // The corner comes with the first paint; the accent line shows the whole editor drawn.
            const auto accent = accentOf (screen, editorPosition (k));
            if (accent.orange + accent.blue <= 100)
                return false;
        }
        return true;
    };
    // A bound for a very busy machine (a whole test suite beside it): the loop ends at the first
    // screen that shows them all.
    for (int i = 0; i < 900 && ! allDrawn(); ++i)
        pumpMessages (100);
    pumpMessages (300);
    screen = lumidra::test::grabXScreen (display.toStdString(), screenWidth, screenHeight);

    const auto picture = juce::File::getCurrentWorkingDirectory().getChildFile ("two-plug-in-editors.png");
    {
        picture.deleteFile();
        juce::FileOutputStream stream (picture);
        juce::PNGImageFormat().writeImageToStream (screen, stream);
    }

    for (size_t k = 0; k < plugins.size(); ++k)
    {
        const auto at = editorPosition (k);
        const auto name = plugins[k].format + " " + plugins[k].location + ", see " + picture.getFullPathName();
        EXPECT_EQ (editors[k]->getWidth(), editorWidth) << name;
        EXPECT_EQ (editors[k]->getHeight(), editorHeight) << name;
        EXPECT_EQ (screen.getPixelAt (at.x, at.y).getARGB(), densityMark) << name;

        const auto accent = accentOf (screen, at);
        if (isDelay (plugins[k]))
        {
            EXPECT_GT (accent.orange, 100) << name;
            EXPECT_LT (accent.blue, 20) << name;
        }
        else
        {
            EXPECT_GT (accent.blue, 100) << name;
            EXPECT_LT (accent.orange, 20) << name;
        }
        std::cout << plugins[k].format << " " << plugins[k].location << ": accent orange " << accent.orange
                  << ", blue " << accent.blue << "\n";
    }

    const auto input = comparisonInput();
    for (size_t k = 0; k < plugins.size(); ++k)
    {
        auto together = process (*instances[k], input, { blockSize });
        for (int ch = 0; ch < 2; ++ch)
            together.addFrom (ch, 0, alone[k], ch, 0, input.getNumSamples(), -1.0f);

        const auto difference = rmsDb (together) - rmsDb (alone[k]);
        EXPECT_LT (difference, -120.0) << plugins[k].format << " " << plugins[k].location;
        std::cout << plugins[k].format << " " << plugins[k].location << ": null " << difference << " dB\n";
    }

    for (auto& editor : editors)
        deleteEditor (std::move (editor));
    pumpMessages (100);
    instances.clear();
    for (auto* h : handles)
        dlclose (h);
}

// Editors closed while the windows they embed still report resizes: JUCE's X11 embedding queues
// a call for each resize, which must have run before the editor goes (deleteEditor). Closed at
// several points after opening and resizing, all four editors, several times; the program must
// live on and each instance must be left without an editor.
TEST (TwoPlugInsInOneProcess, EditorsClosedWhileTheirWindowsResizeLeaveNoCallBehind)
{
    const auto plugins = pluginsUnderTest();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins";

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& p : plugins)
    {
        instances.push_back (createInstance (p, rate, blockSize, 0, true));
        ASSERT_NE (instances.back(), nullptr) << p.location;
    }
    pumpMessages (200);

    const juce::String display (std::getenv ("DISPLAY"));
    ASSERT_TRUE (lumidra::test::grabXScreen (display.toStdString(), 1, 1).isValid())
        << "no X server: run with a filter naming " << editorTestSuite;

    for (int round = 0; round < 4; ++round)
    {
        auto editors = openEditors (plugins, instances);
        ASSERT_EQ (editors.size(), plugins.size());
        pumpMessages (100 * round);

        // Each resize of a host's editor resizes the window it embeds, which reports it back.
        for (auto& editor : editors)
        {
            editor->setSize (editorWidth / 2, editorHeight / 2);
            editor->setSize (editorWidth, editorHeight);
        }
        pumpMessages (5 * round);

        for (size_t k = 0; k < editors.size(); ++k)
        {
            deleteEditor (std::move (editors[k]));
            EXPECT_EQ (instances[k]->getActiveEditor(), nullptr) << plugins[k].location;
            pumpMessages ((int) k * 3);
        }
        pumpMessages (100);
    }
}
