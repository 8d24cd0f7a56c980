/*
 * Provides the version string and the installed location of the user guide, which a test can
 * override. It also holds the process-wide opener for files and web pages. Both the test guide
 * file and the opener are function-local statics, created on first use and shared by every caller.
 */
#include "ui/ProductInfo.h"

namespace lumidra::product
{

juce::String getVersionText()
{
    return LUMIDRA_VERSION_STRING;
}

namespace
{
juce::File& userGuideFileForTesting()
{
    // An empty File means no override is set.
    static juce::File file;
    return file;
}
} // namespace

void setUserGuideFileForTesting (const juce::File& file)
{
    userGuideFileForTesting() = file;
}

juce::File getUserGuideFile()
{
    // Any non-empty file set by a test wins, even when that file does not exist.
    if (userGuideFileForTesting() != juce::File())
        return userGuideFileForTesting();

    auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);

   #if JUCE_MAC
    folder = folder.getChildFile ("Application Support");
   #endif

    return folder.getChildFile ("Ketrel Audio").getChildFile (folderWord).getChildFile (userGuideFileName);
}

namespace
{
Opener systemOpener()
{
    return { [] (const juce::File& file) { return file.startAsProcess(); },
             [] (const juce::URL& url) { return url.launchInDefaultBrowser(); } };
}
} // namespace

Opener& getOpener()
{
    // Starts as the system opener, and setOpener replaces it in place.
    static Opener opener = systemOpener();
    return opener;
}

void setOpener (Opener opener)
{
    // Each function left empty in the given opener falls back to the system's, so neither member
    // of the stored opener is ever empty.
    const auto system = systemOpener();
    getOpener() = { opener.openFile ? std::move (opener.openFile) : system.openFile,
                    opener.openUrl ? std::move (opener.openUrl) : system.openUrl };
}

bool hasUserGuide()
{
    return getUserGuideFile().existsAsFile();
}

} // namespace lumidra::product
