#include "framework/input/Vst3StateCheck.h"

#include <cstdint>
#include <cstring>

namespace lumidra
{
namespace
{
constexpr char trailerMagic[] = "JUCEPrivateData";
constexpr size_t magicSize = sizeof (trailerMagic) - 1;

/** JUCE writes the private section one level deep; a little room for what later versions add. */
constexpr int maximumDepth = 8;

/** Reads JUCE's binary ValueTree form (ValueTree::writeToStream, var::writeToStream,
    OutputStream::writeCompressedInt) as JUCE's readers would, refusing anything they would
    read past the end, allocate beyond the input for, or loop over for longer than the input
    lasts. */
class StreamCheck
{
public:
    StreamCheck (const uint8_t* begin, size_t size) noexcept : at (begin), end (begin + size) {}

    bool tree (int depth) noexcept
    {
        int numProperties = 0, numChildren = 0;

        if (depth > maximumDepth || ! nonEmptyString() || ! count (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth))
                return false;

        if (! count (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    // The var stream's type markers.
    enum Marker : uint8_t { intValue = 1, boolTrue, boolFalse, doubleValue, stringValue, int64Value, arrayValue, binaryValue };

    size_t remaining() const noexcept   { return (size_t) (end - at); }

    bool skip (size_t numBytes) noexcept
    {
        if (numBytes > remaining())
            return false;

        at += numBytes;
        return true;
    }

    bool compressedInt (int& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = *at++;
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        uint32_t magnitude = 0;

        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (uint32_t) at[i] << (8 * i);

        at += numBytes;

        if (magnitude > 0x7fffffffu)
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    /** A count of items that take at least a byte each: no more than the bytes left. */
    bool count (int& result) noexcept
    {
        return compressedInt (result) && result >= 0 && (size_t) result <= remaining();
    }

    bool nonEmptyString() noexcept
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (at, 0, remaining()));

        if (terminator == nullptr || terminator == at)
            return false;

        at = terminator + 1;
        return true;
    }

    bool value (int depth) noexcept
    {
        int numBytes = 0;

        if (! compressedInt (numBytes) || numBytes < 0)
            return false;

        if (numBytes == 0)
            return true;

        if (remaining() < 1)
            return false;

        const auto marker = *at++;
        const auto payload = (size_t) numBytes - 1;

        if (payload > remaining())
            return false;

        switch (marker)
        {
            case intValue:      return skip (4);
            case int64Value:    return skip (8);
            case doubleValue:   return skip (8);
            case boolTrue:
            case boolFalse:     return true;
            case arrayValue:
            {
                int numElements = 0;

                if (depth >= maximumDepth || ! count (numElements))
                    return false;

                for (int i = 0; i < numElements; ++i)
                    if (! value (depth + 1))
                        return false;

                return true;
            }
            case stringValue:
            case binaryValue:
            default:            return skip (payload);
        }
    }

    const uint8_t* at;
    const uint8_t* const end;
};
} // namespace

bool isSoundVst3State (const void* data, size_t size) noexcept
{
    if (size > maximumVst3StateSize)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (size < magicSize + sizeof (uint64_t) || std::memcmp (bytes + size - magicSize, trailerMagic, magicSize) != 0)
        return true;

    uint64_t privateSize = 0;

    for (size_t i = 0; i < sizeof (uint64_t); ++i)
        privateSize |= (uint64_t) bytes[size - magicSize - sizeof (uint64_t) + i] << (8 * i);

    // The wrapper takes the section, the size and the magic from the end, then 8 bytes of zeros
    // that come before the section.
    const auto overhead = magicSize + 2 * sizeof (uint64_t);

    if (size < overhead || privateSize > size - overhead)
        return false;

    if (privateSize == 0)
        return true;

    StreamCheck section (bytes + size - magicSize - sizeof (uint64_t) - privateSize, (size_t) privateSize);
    return section.tree (0);
}

} // namespace lumidra
