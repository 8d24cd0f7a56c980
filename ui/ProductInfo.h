#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** What the credit screen shows and opens: the product's version, its user guide and the maker's
    web pages, the same for both plug-ins. Message thread only. */
namespace lumidra::product
{

/** The project's version ("1.5.1"). */
juce::String getVersionText();

/** "Lumidra". */
constexpr const char* folderWord = "Lumidra";
constexpr const char* userGuideFileName = "Lumidra User Guide.pdf";
constexpr const char* supportPage = "https://ketrel-audio.example/support";
constexpr const char* versionHistoryPage = "https://ketrel-audio.example/lumidra/version-history";

/** The common application-data folder / "Ketrel Audio" / "Lumidra" / the guide's file name. On
    Linux that folder is "/opt" and has no "Application Support" level; on macOS it has. */
juce::File getUserGuideFile();
/** Whether the user guide is installed (the credit screen links it only then). */
bool hasUserGuide();
/** Tests point the guide at a file of their own (they never write where it is installed); an
    empty File puts it back where it is installed. */
void setUserGuideFileForTesting (const juce::File& file);

/** How files and web pages are handed to the system. JUCE's own openers report success whenever
    the process could be forked, so tests install their own to check both outcomes and to start
    no browser. */
struct Opener
{
    /** Opens a file with the system's default application; false when that failed. */
    std::function<bool (const juce::File&)> openFile;
    /** Opens a web page in the default browser; false when that failed. */
    std::function<bool (const juce::URL&)> openUrl;
};

/** The opener in use (the system's unless one was installed). */
Opener& getOpener();
/** Installs an opener; an empty function restores the system's for that kind. */
void setOpener (Opener opener);

} // namespace lumidra::product
