#include "fx/core/DspMemory.h"
#include "fx/nodes/Compressor.h"
#include "fx/nodes/Gain.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qzfx::DspMemory::allocate;
using qzfx::DspMemory::getStatistics;
using qzfx::DspMemory::isInChunks;
using qzfx::DspMemory::release;

struct Allocation
{
    unsigned char* data;
    size_t bytes;
    unsigned char fill;
};

bool holds (const Allocation& a)
{
    return std::all_of (a.data, a.data + a.bytes, [&a] (unsigned char v) { return v == a.fill; });
}

TEST (DspMemory, AllocationsAreAlignedDisjointAndKeepTheirContentsThroughReuse)
{
    const auto before = getStatistics();
    std::mt19937 random (7);
    std::vector<Allocation> live;

    // Sizes from a byte to over a chunk, alignments from the default to a page; released in a
    // random order half way, so that freed ranges are reused and merged.
    for (int round = 0; round < 400; ++round)
    {
        const size_t sizes[] { 1, 3, 64, 100, 4096, 65536, 300000, (size_t) 5 << 20 };
        const size_t alignments[] { 64, 128, 1024, 4096 };
        const auto bytes = sizes[random() % std::size (sizes)] + random() % 17;
        const auto alignment = alignments[random() % std::size (alignments)];
        auto* p = static_cast<unsigned char*> (allocate (bytes, alignment));

        ASSERT_NE (p, nullptr);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % alignment, 0u) << bytes << " bytes at " << alignment;
        const auto fill = (unsigned char) (round * 37 + 1);
        std::memset (p, fill, bytes);
        live.push_back ({ p, bytes, fill });

        if (round % 3 == 2)
        {
            const auto victim = random() % live.size();
            ASSERT_TRUE (holds (live[victim])) << "an allocation was overwritten";
            release (live[victim].data);
            live.erase (live.begin() + (long) victim);
        }
    }

    for (const auto& a : live)
        EXPECT_TRUE (holds (a)) << "an allocation was overwritten";

    EXPECT_GE (getStatistics().allocations, before.allocations + live.size());

    for (const auto& a : live)
        release (a.data);

    // Every chunk this test mapped is given back once its last allocation is, but for one emptied
    // chunk of the usual size, kept for what comes next.
    const auto after = getStatistics();
    EXPECT_EQ (after.allocations, before.allocations);
    EXPECT_LE (after.chunks, before.chunks + 1);
    release (nullptr);
}

TEST (DspMemory, NetworksRebuiltOverAndOverMapNoNewChunks)
{
   #if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer builds keep every allocation on its own";
   #endif

    // Three megabytes freed and taken again, as a mode change rebuilds a network: the chunk
    // emptied on the way stays mapped for the next round, and never more than one stays empty.
    const auto before = getStatistics();
    std::size_t mappedAfterFirst = 0;

    for (int round = 0; round < 20; ++round)
    {
        std::vector<void*> network;

        for (int i = 0; i < 3; ++i)
            network.push_back (allocate ((size_t) 1 << 20));

        EXPECT_TRUE (isInChunks (network.back()));

        for (auto* p : network)
            release (p);

        const auto now = getStatistics();
        EXPECT_LE (now.chunks, before.chunks + 1) << "round " << round;

        if (round == 0)
            mappedAfterFirst = now.chunksMapped;
        else
            EXPECT_EQ (now.chunksMapped, mappedAfterFirst) << "round " << round << " mapped a chunk anew";
    }
}

TEST (DspMemory, RejectsAlignmentsItCannotGive)
{
    for (size_t alignment : { (size_t) 0, (size_t) 3, (size_t) 96, (size_t) 8192 })
        EXPECT_THROW (allocate (16, alignment), std::bad_alloc) << alignment;
}

TEST (DspMemory, NodesAndDspVectorsLiveInTheChunks)
{
   #if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer builds keep every allocation on its own";
   #endif

    auto gain = std::make_unique<qzfx::Gain>();
    EXPECT_TRUE (isInChunks (gain.get()));

    qzfx::DspVector<float> ring (48000, 0.0f);
    EXPECT_TRUE (isInChunks (ring.data()));
    EXPECT_TRUE (isInChunks (ring.data() + ring.size() - 1));
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (ring.data()) % 64, 0u);
    EXPECT_TRUE (std::all_of (ring.begin(), ring.end(), [] (float v) { return v == 0.0f; }));

    std::vector<float> ordinary (16);
    EXPECT_FALSE (isInChunks (ordinary.data()));
}

/** The flags of the mapping that holds the address, from /proc/self/smaps (empty if none). */
std::string mappingFlags (const void* address)
{
    std::ifstream smaps ("/proc/self/smaps");
    const auto target = reinterpret_cast<std::uintptr_t> (address);
    bool inside = false;

    for (std::string line; std::getline (smaps, line);)
    {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;

        // A mapping's first line starts with its range in hex; its fields follow.
        if (std::sscanf (line.c_str(), "%zx%c%zx", &start, &dash, &end) == 3 && dash == '-')
            inside = start <= target && target < end;
        else if (inside && line.rfind ("VmFlags:", 0) == 0)
            return line;
    }

    return {};
}

TEST (DspMemory, ChunksAreKeptOffLargePages)
{
   #if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer builds keep every allocation on its own";
   #endif
   #if ! defined(__linux__)
    GTEST_SKIP() << "the mapping's flags are read from Linux's /proc";
   #endif

    if (! std::ifstream ("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no large pages to keep off";

    // Under a virtual machine's loaded host a large page's memory goes slow all at once, and the
    // audio thread's blocks with it: the chunks ask for ordinary pages, whatever the system's default.
    qzfx::DspVector<float> ring (48000, 0.0f);
    ASSERT_TRUE (isInChunks (ring.data()));
    const auto flags = mappingFlags (ring.data());
    ASSERT_FALSE (flags.empty());
    EXPECT_NE ((" " + flags + " ").find (" nh "), std::string::npos) << flags;
    EXPECT_EQ ((" " + flags + " ").find (" hg "), std::string::npos) << flags;
}

TEST (DspMemory, NodesParametersLiveInTheChunksAndGoBackWithTheirNode)
{
   #if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer builds keep every allocation on its own";
   #endif

    const auto before = getStatistics().allocations;

    {
        // Deleted through JUCE's base class, as hosts and graphs delete nodes and their parameters.
        std::unique_ptr<juce::AudioProcessor> node = std::make_unique<qzfx::Compressor>();
        ASSERT_GT (node->getParameters().size(), 5);

        for (auto* parameter : node->getParameters())
            EXPECT_TRUE (isInChunks (parameter)) << parameter->getName (64);

        EXPECT_GT (getStatistics().allocations, before);
    }

    EXPECT_EQ (getStatistics().allocations, before);
}

long long residentAnonymousBytes()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("RssAnon:", 0) == 0)
            return std::atoll (line.c_str() + 8) * 1024;

    return 0;
}

TEST (DspMemory, CodeUnloadedGivesBackTheChunkItKept)
{
    // A host frees a plug-in's last instance and unloads its code, then loads it again for the
    // next: the chunk kept for what follows must not stay behind each time (4 MB a time).
    long long afterFirst = 0, largest = 0;

    for (int cycle = 0; cycle < 30; ++cycle)
    {
        auto* module = dlopen (LUMIDRA_DSP_MEMORY_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* exercise = reinterpret_cast<int (*)()> (dlsym (module, "lumidraDspMemoryModuleExercise"));
        ASSERT_NE (exercise, nullptr);

       #if ! defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ (exercise(), 1) << "one emptied chunk stays while the code is loaded";
       #else
        exercise();
       #endif

        ASSERT_EQ (dlclose (module), 0);
        const auto now = residentAnonymousBytes();

        if (cycle == 0)
            afterFirst = now;

        largest = std::max (largest, now);
    }

   #if ! defined(__SANITIZE_ADDRESS__)
    EXPECT_LT (largest - afterFirst, (long long) 2 << 20)
        << afterFirst / 1024 << " kB after the first load, up to " << largest / 1024 << " kB";
   #else
    // AddressSanitizer holds freed memory in its quarantine (and gives every allocation its own
    // block), so resident memory says nothing here; its leak check still covers the cycles.
    (void) largest;
   #endif
}

TEST (DspMemory, ThreadsAllocatingAtOnceNeverShareMemory)
{
    std::atomic<bool> overwritten { false };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back ([t, &overwritten]
        {
            std::mt19937 random ((unsigned) t);
            std::vector<Allocation> mine;

            for (int i = 0; i < 2000; ++i)
            {
                const auto bytes = (size_t) (1 + random() % 20000);
                auto* p = static_cast<unsigned char*> (allocate (bytes));
                const auto fill = (unsigned char) (t * 50 + i % 50 + 1);
                std::memset (p, fill, bytes);
                mine.push_back ({ p, bytes, fill });

                if (mine.size() > 40)
                {
                    const auto victim = random() % mine.size();

                    if (! holds (mine[victim]))
                        overwritten = true;

                    release (mine[victim].data);
                    mine.erase (mine.begin() + (long) victim);
                }
            }

            for (const auto& a : mine)
            {
                if (! holds (a))
                    overwritten = true;

                release (a.data);
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (overwritten.load());
}
} // namespace
