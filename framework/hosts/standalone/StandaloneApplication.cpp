#include "framework/hosts/standalone/StandaloneApplication.h"

namespace lumidra
{
StandaloneApplication::StandaloneApplication (juce::String nameToUse, juce::String versionToUse)
    : name (std::move (nameToUse)), version (std::move (versionToUse))
{
    // Where JUCE's Standalone keeps its settings (audio device, plug-in state, window position):
    // ~/.config/<name>.settings on Linux, so that a user's earlier settings are still read.
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    properties.setStorageParameters (options);
}

void StandaloneApplication::initialise (const juce::String&)
{
    window = std::make_unique<StandaloneWindow> (name,
                                                 juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                 properties.getUserSettings());
    window->setVisible (true);
}

void StandaloneApplication::shutdown()
{
    window = nullptr;
    properties.saveIfNeeded();
}

void StandaloneApplication::systemRequestedQuit()
{
    if (window != nullptr)
        window->pluginHolder->savePluginState();

    // An open dialog closes first; the quit is asked again once it has gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}
} // namespace lumidra
