#include "framework/PresetFiles.h"

#include "framework/PresetException.h"

#include <cctype>
#include <climits>
#include <cstring>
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

bool startsWith (const char* text, size_t length, const char* prefix) noexcept
{
    for (size_t i = 0; prefix[i] != 0; ++i)
        if (i >= length || text[i] != prefix[i])
            return false;

    return true;
}

size_t findFrom (const char* text, size_t length, size_t start, const char* needle) noexcept
{
    for (size_t i = start; i < length; ++i)
        if (startsWith (text + i, length - i, needle))
            return i;

    return length;
}

bool isNameByte (char c) noexcept
{
    const auto u = (unsigned char) c;
    return u >= 0x80 || std::isalnum (u) || c == '_' || c == '-' || c == ':' || c == '.';
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** A cheap pre-scan for what JUCE's XML parser cannot take safely. It loops for ever on a
    processing instruction followed by text inside an element, and entities of a document type
    declaration can expand without bound: neither appears in our documents, so any processing
    instruction but the leading XML declaration, and any "<!" markup but comments and CDATA, is
    refused wherever it stands. And it recurses once per element level (so do XmlElement's copy
    and destruction): nesting deeper than our documents could ever need is refused, counted the
    way the parser reads start tags. Returns the problem, or null. */
const char* findMarkupProblem (const char* text, size_t length) noexcept
{
    size_t i = 0;

    if (startsWith (text, length, "\xef\xbb\xbf"))
        i = 3;

    while (i < length && isBlank (text[i]))
        ++i;

    if (startsWith (text + i, length - i, "<?"))
        i = findFrom (text, length, i + 2, "?>") + 2;

    if (findFrom (text, length, i, "<?") < length)
        return "processing instruction inside the document";

    for (auto p = findFrom (text, length, 0, "<!"); p < length; p = findFrom (text, length, p + 2, "<!"))
        if (! startsWith (text + p, length - p, "<!--") && ! startsWith (text + p, length - p, "<![CDATA["))
            return "markup declarations are not accepted";

    constexpr int maximumDepth = 256;
    int depth = 0;

    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const auto rest = length - i;

        if (startsWith (text + i, rest, "<!--"))
        {
            i = findFrom (text, length, i + 4, "-->") + 3;
        }
        else if (startsWith (text + i, rest, "<![CDATA["))
        {
            i = findFrom (text, length, i + 9, "]]>") + 3;
        }
        else if (rest > 1 && text[i + 1] == '/')
        {
            --depth;
            i = findFrom (text, length, i, ">") + 1;
        }
        else
        {
            if (++depth > maximumDepth)
                return "elements nested too deeply";

            // The tag name, then name="value" pairs, as the parser reads them; anything else
            // ends the tag there.
            auto j = i + 1;

            while (j < length && isNameByte (text[j]))
                ++j;

            for (;;)
            {
                while (j < length && isBlank (text[j]))
                    ++j;

                if (j >= length)
                    break;

                if (text[j] == '/' && j + 1 < length && text[j + 1] == '>')
                {
                    --depth;
                    j += 2;
                    break;
                }

                if (text[j] == '>')
                {
                    ++j;
                    break;
                }

                if (! isNameByte (text[j]))
                    break;

                while (j < length && isNameByte (text[j]))
                    ++j;

                while (j < length && isBlank (text[j]))
                    ++j;

                if (j >= length || text[j] != '=')
                    break;

                ++j;

                while (j < length && isBlank (text[j]))
                    ++j;

                if (j >= length || (text[j] != '"' && text[j] != '\''))
                    break;

                const auto quote = text[j];
                ++j;

                while (j < length && text[j] != quote)
                    ++j;

                ++j;
            }

            i = j;
        }
    }

    return nullptr;
}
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
    // Parsing from a string (not from a file) keeps the parser from opening files named by a
    // DOCTYPE or an external entity.
    if (numBytes > (size_t) maximumFileBytes)
    {
        error = "document too large";
        return {};
    }

    // Text that claims no UTF-16 byte order must be valid UTF-8: JUCE's parser can loop for ever
    // on some broken byte sequences.
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const bool isUtf16 = numBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));

    if (! isUtf16 && ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), (int) numBytes))
    {
        error = "not valid UTF-8 text";
        return {};
    }

    auto text = juce::String::createStringFromData (data, (int) numBytes);

    {
        // Checked on the UTF-8 form, whatever encoding the data came in.
        const auto* utf8 = text.toRawUTF8();

        if (const auto* problem = findMarkupProblem (utf8, std::strlen (utf8)))
        {
            error = problem;
            return {};
        }
    }

    juce::XmlDocument document (text);
    // A document always ends with the '>' of its root's end (or of a trailing comment); JUCE's
    // parser accepts text cut off inside the root's start tag without complaint.
    if (! text.trimEnd().endsWithChar ('>'))
    {
        error = "unexpected end of input";
        return {};
    }

    auto element = document.getDocumentElement();

    // JUCE's parser carries on after some errors (a truncated file, a bad escape) and returns
    // what it read so far; such a document is refused as well.
    error = document.getLastParseError();

    if (element == nullptr && error.isEmpty())
        error = "no XML element found";

    if (error.isNotEmpty())
        return {};

    return element;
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
