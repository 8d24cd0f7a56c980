#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The per-user settings of the product line ("FirstRun", "uiScale"), shared by every instance of
    both plug-ins and by every process that loads them.

    JUCE's properties-file format, stored as compressed binary and saved at once on every change, on
    the thread that made it (the same bytes juce::PropertiesFile writes; its binary, compressed
    and XML forms are all read). Read only here: JUCE's own reader falls back to its XML parser,
    which a crafted file can hang, and would open a FIFO of that name and wait. A file that is no
    regular file or is too large for settings is refused before it is read (screenFile). On Linux
    it lives at $XDG_CONFIG_HOME (or ~/.config) / "Ketrel Audio" / "Lumidra" / "Lumidra.settings".
    A watcher on the message thread looks at the file's modification time every 400 ms and, when it
    changed (another process wrote it, or this one did), reloads the values and sends a change
    message, so editors of other instances and processes follow a change. It runs only while
    someone listens (an editor is open), so an instance without an editor never wakes for it;
    without listeners getInstance catches up instead, so values read through it are current. */
class SettingsFile : public juce::PropertySet,
                     public juce::ChangeBroadcaster,
                     public juce::DeletedAtShutdown
{
public:
    /** The process-wide object, created on the first call (on the message thread). Returns null
        when called from within its own construction. */
    static SettingsFile* getInstance();

    /** The options of a juce::PropertiesFile that reads and writes the same file the same way. */
    static juce::PropertiesFile::Options getOptions();

    /** Where the settings live on this platform. */
    static juce::File getDefaultLocation();

    /** The largest settings file, and the largest content its compressed form may inflate to,
        that is read at all. Two keys take some dozens of bytes. */
    static constexpr juce::int64 maximumBytes = 256 * 1024;

    /** The most values a settings file may hold (ours write two). Keeps the read short: a
        file within maximumBytes can hold some 40,000 keys. Reads refuse a file beyond it or beyond
        maximumBytes; saves and reloads drop values until what is written is within both, on
        disk and inflated ("FirstRun" and "uiScale" are kept first), so that no file written here
        is refused. */
    static constexpr int maximumKeys = 256;

    /** How many names a refused file may be set aside under: "<name>.refused", then
        "<name>.refused-2" and on. */
    static constexpr int asideNames = 16;

    /** Looks at the file before anything reads it. Something that is no regular file (a FIFO, a
        folder; looked at without waiting on it), a file larger than maximumBytes, one whose
        compressed content inflates beyond it, or one holding more than maximumKeys values, is
        refused without reading more than that: it is renamed to "<name>.refused", so that the
        settings read as defaults, as for any unreadable file, and no process stumbles on it again;
        one line on stderr says so. Only a plain file is replaced there (an earlier refused one);
        when that name holds anything else (a folder an earlier refusal kept, a link), the first of
        "<name>.refused-2" ... (asideNames in all) that is free or a plain file is taken. Nothing
        there is walked, read or deleted. Returns false only when a refused file could not be moved
        out of the way (the caller must then not read it). Any thread. */
    static bool screenFile (const juce::File& file);

    ~SettingsFile() override;

    /** The settings file. */
    juce::File getFile() const                      { return file; }

    /** Reads the file again, refusing it as screenFile does; values it does not hold are kept (as
        JUCE's reload keeps them) as far as the bounds of maximumKeys leave room beside the file's. Keys are
        case-sensitive. False when it exists and could not be read. Any thread (under the property
        set's lock). */
    bool reload();

    /** Writes every value now, first dropping those a read would not take (see maximumKeys).
        The values go to a new file beside the old one, which replaces it only when every write and
        the flush succeeded: false when the file could not be written, and the old file is then
        left as it was. Any thread (under the property set's lock). */
    bool save();
    bool saveIfNeeded();
    bool needsToBeSaved() const;

    /** As juce::ChangeBroadcaster's, counting the listeners: the watcher runs while there is one
        (registering the first catches up at once). Call them through this class. Message thread. */
    void addChangeListener (juce::ChangeListener* listener);
    void removeChangeListener (juce::ChangeListener* listener);

    /** Whether the watcher's timer runs. */
    bool isWatching() const noexcept   { return changeWatcher.isTimerRunning(); }

    /** Reloads the file when its modification time changed. */
    class ChangeWatcher : public juce::Timer
    {
    public:
        ChangeWatcher (SettingsFile& owner, const juce::File& file);

        void timerCallback() override;

        static constexpr int periodMs = 400;

        /** What identifies one version of the file: its modification time in nanoseconds (JUCE's
            own is in whole seconds on Linux, which would miss a second write within the same
            second), its inode (saves replace the file) and its size. All 0 when it is absent. */
        struct Stamp
        {
            juce::int64 modificationTimeNs = 0;
            juce::uint64 inode = 0;
            juce::int64 size = 0;

            bool operator== (const Stamp& other) const noexcept
            {
                return modificationTimeNs == other.modificationTimeNs && inode == other.inode && size == other.size;
            }
        };

        static Stamp stampOf (const juce::File& file);

        /** Reloads and broadcasts if the file changed since the last look. */
        void catchUp();

    private:
        SettingsFile& owner;
        juce::File file;
        Stamp lastStamp;
    };

protected:
    /** Saves at once and tells the listeners. */
    void propertyChanged() override;

private:
    SettingsFile();

    juce::File file;
    bool needsWriting = false;
    [[maybe_unused]] bool loadedOk;   // read before the watcher takes its first look
    ChangeWatcher changeWatcher;
    juce::Array<juce::ChangeListener*> listeners;   // those registered through this class

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
