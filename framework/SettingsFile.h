#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The per-user settings of the product line ("FirstRun", "uiScale"), shared by every instance of
    both plug-ins and by every process that loads them.

    A JUCE properties file stored as compressed binary and saved at once on every change, on the
    thread that made it. On Linux it lives at
    $XDG_CONFIG_HOME (or ~/.config) / "Ketrel Audio" / "Lumidra" / "Lumidra.settings".
    A watcher on the message thread looks at the file's modification time every 400 ms and, when it
    changed (another process wrote it, or this one did), reloads the values and sends a change
    message, so editors of other instances and processes follow a change. */
class SettingsFile : public juce::PropertiesFile,
                     public juce::DeletedAtShutdown
{
public:
    /** The process-wide object, created on the first call (on the message thread). Returns null
        when called from within its own construction. */
    static SettingsFile* getInstance();

    /** The options the file is opened with. */
    static juce::PropertiesFile::Options getOptions();

    /** Where the settings live on this platform. */
    static juce::File getDefaultLocation();

    ~SettingsFile() override;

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

    private:
        SettingsFile& owner;
        juce::File file;
        Stamp lastStamp;
    };

private:
    SettingsFile();

    ChangeWatcher changeWatcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
