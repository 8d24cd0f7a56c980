#include "framework/PresetFiles.h"

#include "framework/PresetException.h"
#include "framework/XmlParsing.h"

#include <climits>
#include <sys/stat.h>

namespace lumidra::presets
{

namespace
{
struct FolderSettings
{
    juce::CriticalSection lock;
    juce::String pluginName { "Lumidra" };
    juce::File userRoot, commonRoot;
};

FolderSettings& getFolderSettings()
{
    static FolderSettings settings;
    return settings;
}

juce::File getUserRoot()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.userRoot != juce::File() ? s.userRoot
                                      : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File getCommonRoot()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.commonRoot != juce::File() ? s.commonRoot
                                        : juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
}

const char* const makerFolderName = "Ketrel Audio";
const char* const quickLoadFolderName = "Quick Load";

} // namespace

void setPluginName (const juce::String& name)
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    s.pluginName = name;
}

juce::String getPluginName()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.pluginName;
}

void setFolderRootsForTesting (const juce::File& userRoot, const juce::File& commonRoot)
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    s.userRoot = userRoot;
    s.commonRoot = commonRoot;
}

juce::File getUserPresetsFolderPath()
{
    return getUserRoot().getChildFile (makerFolderName).getChildFile (getPluginName()).getChildFile ("User Presets");
}

juce::File getUserPresetsFolder()
{
    auto folder = getUserPresetsFolderPath();

    if (! folder.isDirectory())
    {
        const auto result = folder.createDirectory();

        if (result.failed() || ! folder.isDirectory())
        {
            const auto reason = result.failed() ? result.getErrorMessage() : juce::String ("a file is in the way");
            throw PresetException ("Failed to create preset directory '" + folder.getFullPathName() + "' : " + reason);
        }
    }

    return folder;
}

juce::File getSharedPresetsFolder()
{
    return getCommonRoot().getChildFile (makerFolderName).getChildFile (getPluginName());
}

juce::File getQuickLoadFolder (bool user)
{
    return (user ? getUserPresetsFolderPath() : getSharedPresetsFolder()).getChildFile (quickLoadFolderName);
}

juce::File getQuickLoadIndexPath (bool user)
{
    return getQuickLoadFolder (user).getChildFile ("index.xml");
}

//==============================================================================
bool isSafePresetName (const juce::String& name)
{
    if (name.isEmpty() || name.getNumBytesAsUTF8() > (size_t) maximumNameBytes)
        return false;

    if (name.startsWithChar ('.') || name.contains (".."))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }

    return true;
}

juce::File getUserPresetFile (const juce::String& name)
{
    if (! isSafePresetName (name))
        throw PresetException ("Invalid preset name '" + name + "'");

    const auto folder = getUserPresetsFolder();
    const auto file = folder.getChildFile (name + fileExtension);

    // Belt and braces: the name rules above already keep the file inside the folder.
    if (file.getParentDirectory() != folder)
        throw PresetException ("Invalid preset name '" + name + "'");

    return file;
}

bool isPresetFileName (const juce::String& fileName)
{
    const juce::String extension (fileExtension);

    return fileName.length() > extension.length()
        && ! fileName.startsWithChar ('.')
        && fileName.endsWithIgnoreCase (extension);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> parseXmlText (const void* data, size_t numBytes, juce::String& error)
{
    if (numBytes > (size_t) maximumFileBytes)
    {
        error = "document too large";
        return {};
    }

    // Text that claims no UTF-16 byte order must be well-formed UTF-8 (the shared guard checks).
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const bool isUtf16 = numBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));

    if (! isUtf16)
        return parseXmlBytes (data, numBytes, &error);

    return parseXmlSafely (juce::String::createStringFromData (data, (int) numBytes), &error);
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "file not found";
        return {};
    }

    if ((juce::int64) info.st_size > maximumFileBytes)
    {
        error = "file too large";
        return {};
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
    {
        error = "file cannot be read";
        return {};
    }

    return parseXmlText (data.getData(), data.getSize(), error);
}

bool isPresetDocument (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase ("Tarmel");
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error)
{
    auto element = readXmlFile (file, error);

    if (element != nullptr && ! isPresetDocument (*element))
    {
        error = "not a preset document (root element <" + element->getTagName() + ">)";
        return {};
    }

    return element;
}

void writePresetFile (const juce::XmlElement& state, const juce::File& file)
{
    juce::XmlElement document (state);

    for (auto* child = document.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase ("PRESET"))
            document.removeChildElement (child, true);

        child = next;
    }

    const auto fail = [&file] { return PresetException ("Couldn't write to file '" + file.getFullPathName() + "'"); };

    // A hidden temporary file, so that the folder watchers never list a half-written preset.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            throw fail();

        document.writeTo (out, juce::XmlElement::TextFormat());
        out.flush();

        if (out.getStatus().failed())
            throw fail();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw fail();
}

//==============================================================================
int parseSlotNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 value = 0;

    while (*p >= '0' && *p <= '9')
    {
        value = juce::jmin ((juce::int64) INT_MAX + 1, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, value);
}

std::vector<QuickLoadEntry> parseQuickLoadIndex (const juce::XmlElement& root)
{
    std::vector<QuickLoadEntry> entries;

    for (auto* child : root.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("QuickLoad"))
            continue;

        QuickLoadEntry entry;
        entry.slot = child->hasAttribute ("slot") ? parseSlotNumber (child->getStringAttribute ("slot")) : -1;
        entry.group = child->getStringAttribute ("group", "Quick Load");
        entry.name = child->getStringAttribute ("name");

        if (entry.slot != -1 && entry.name.isNotEmpty())
            entries.push_back (std::move (entry));
    }

    return entries;
}

} // namespace lumidra::presets
