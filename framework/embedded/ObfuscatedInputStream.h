#pragma once

#include <juce_core/juce_core.h>

/** Reads a byte array that was scrambled with a repeating pad: stored byte i is plain byte i XOR
    pad[i mod padSize]. The embedded archives are ZIP files stored this way, read through this
    stream by juce::ZipFile; un-scrambling happens byte by byte as data is read, so no plain copy of
    an archive is ever held in memory.

    Neither array is owned: both are embedded resources that live as long as the program. */
class ObfuscatedInputStream : public juce::InputStream
{
public:
    /** The pad must hold at least one byte. */
    ObfuscatedInputStream (const void* data, int dataSize, const void* pad, int padSize);

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;

    /** Refuses (returns false, stays put) a position below 0 or past the end; the end itself is
        accepted. */
    bool setPosition (juce::int64 newPosition) override;

private:
    const juce::uint8* data;
    juce::int32 dataSize;
    const juce::uint8* pad;
    juce::int32 padSize;
    juce::int32 position = 0;
    juce::int32 padPosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObfuscatedInputStream)
};
