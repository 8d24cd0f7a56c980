/*
 * Writes a whole buffer to a POSIX descriptor, repeating short writes and retrying interrupted
 * ones; absent on Windows.
 */
#include "framework/input/DescriptorWrites.h"

#if ! defined (_WIN32)
 #include <cerrno>
 #include <unistd.h>

namespace lumidra
{
bool writeAllToDescriptor (int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto count = ::write (descriptor, bytes, size);

        if (count < 0 && errno == EINTR)
            continue;

        // A write of zero bytes counts as failure, so a descriptor that makes no progress cannot
        // loop forever.
        if (count <= 0)
            return false;

        bytes += count;
        size -= (std::size_t) count;
    }

    return true;
}
} // namespace lumidra
#endif
