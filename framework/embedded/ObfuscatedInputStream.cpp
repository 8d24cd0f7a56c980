/*
 * Unscrambles bytes as they are read by XOR with a pad index that wraps at padSize. setPosition
 * sets that index to position mod padSize, so seeking and then reading gives the same bytes as
 * reading through from the start.
 */
#include "framework/embedded/ObfuscatedInputStream.h"

ObfuscatedInputStream::ObfuscatedInputStream (const void* d, int size, const void* p, int pSize)
    : data (static_cast<const juce::uint8*> (d)),
      dataSize (d != nullptr ? juce::jmax (0, size) : 0),
      pad (static_cast<const juce::uint8*> (p)),
      padSize (pSize)
{
    // Without a pad there is nothing to read safely.
    if (pad == nullptr || padSize <= 0)
    {
        // With no pad the stream becomes empty, so read never touches the null pad; padSize 1
        // keeps the modulo in setPosition from dividing by zero.
        jassertfalse;
        dataSize = 0;
        padSize = 1;
        pad = nullptr;
    }
}

juce::int64 ObfuscatedInputStream::getTotalLength()
{
    return dataSize;
}

bool ObfuscatedInputStream::isExhausted()
{
    return position >= dataSize;
}

int ObfuscatedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || destBuffer == nullptr)
        return 0;

    auto* dest = static_cast<juce::uint8*> (destBuffer);
    int count = 0;

    while (count < maxBytesToRead && position < dataSize)
    {
        dest[count++] = static_cast<juce::uint8> (data[position++] ^ pad[padPosition++]);

        if (padPosition == padSize)
            padPosition = 0;
    }

    return count;
}

juce::int64 ObfuscatedInputStream::getPosition()
{
    return position;
}

bool ObfuscatedInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0 || newPosition > dataSize)
        return false;

    position = static_cast<juce::int32> (newPosition);
    // For example, position 130 with a 64-byte pad gives pad index 2.
    padPosition = position % padSize;
    return true;
}
