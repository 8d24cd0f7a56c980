#pragma once

#include <cstddef>

namespace lumidra
{
#if ! defined (_WIN32)
/** Writes all of `size` bytes to an open file descriptor, going on after a short or interrupted
    write; false on the first error (a full disk, a file-size limit), with part of the data
    possibly written. Any thread. */
bool writeAllToDescriptor (int descriptor, const void* data, std::size_t size);
#endif
} // namespace lumidra
