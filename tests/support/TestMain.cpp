// Entry point of every test executable: a private HOME, JUCE's GUI runtime on the main thread
// (which becomes the message thread) and global allocation hooks (operator new, with glibc malloc)
// for allocation and byte counting.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace lumidra::test::detail
{
thread_local long long allocationCount = 0;
thread_local long long allocatedBytes = 0;
std::string testHome;
}

#if defined(__SANITIZE_THREAD__)
 #define LUMIDRA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define LUMIDRA_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef LUMIDRA_COUNT_ALLOCATIONS
 #define LUMIDRA_COUNT_ALLOCATIONS 1
#endif

// JUCE's HeapBlock (behind Array, String and AudioBuffer) allocates with malloc, not new: with
// glibc, malloc, calloc and realloc are counted too, except under AddressSanitizer, which
// replaces them itself.
#if LUMIDRA_COUNT_ALLOCATIONS && defined (__GLIBC__) && ! defined (__SANITIZE_ADDRESS__)
 #define LUMIDRA_COUNT_MALLOC 1
#else
 #define LUMIDRA_COUNT_MALLOC 0
#endif

namespace lumidra::test::detail
{
extern const bool countingAllocations = LUMIDRA_COUNT_ALLOCATIONS != 0;
extern const bool countingAllocatedBytes = LUMIDRA_COUNT_MALLOC != 0;
}

#if LUMIDRA_COUNT_MALLOC
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    ++lumidra::test::detail::allocationCount;
    lumidra::test::detail::allocatedBytes += (long long) size;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    ++lumidra::test::detail::allocationCount;
    lumidra::test::detail::allocatedBytes += (long long) (count * size);
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    ++lumidra::test::detail::allocationCount;
    lumidra::test::detail::allocatedBytes += (long long) size;
    return __libc_realloc (p, size);
}
#endif

// ThreadSanitizer brings its own operator new; under it allocations are not counted.
#if LUMIDRA_COUNT_ALLOCATIONS
void* operator new (std::size_t size)
{
   #if ! LUMIDRA_COUNT_MALLOC
    ++lumidra::test::detail::allocationCount;
   #endif
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
   #if ! LUMIDRA_COUNT_MALLOC
    ++lumidra::test::detail::allocationCount;
   #endif
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new (size, std::nothrow);
}

void operator delete (void* p) noexcept                         { std::free (p); }
void operator delete[] (void* p) noexcept                       { std::free (p); }
void operator delete (void* p, std::size_t) noexcept            { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept          { std::free (p); }
#endif

int main (int argc, char** argv)
{
    // Without DISPLAY, JUCE connects to ":0.0", which may be the X server another test program
    // started for itself and stops when it ends, taking this one down with it. A display that
    // does not exist keeps programs that need none headless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":65000", 1);

    // Tests never touch the real home folder.
    char pattern[] = "/tmp/lumidra-test-home-XXXXXX";
    if (auto* dir = mkdtemp (pattern))
    {
        lumidra::test::detail::testHome = dir;
        setenv ("HOME", dir, 1);
        const auto config = std::string (dir) + "/.config";
        setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    }

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (! lumidra::test::detail::testHome.empty())
        juce::File (lumidra::test::detail::testHome).deleteRecursively();

    return result;
}
