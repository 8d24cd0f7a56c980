/*
 * Tests reading embedded data that is stored XORed with a 64-byte pad: a stream type that undoes
 * the pad byte by byte at any position, and archives opened from the installed resource table
 * whose entries read back as the packed files. The fixture installs the test resource table before
 * each archive test, because opening an archive needs the table's pad. The stream tests build
 * their own pad and data and need no table. Expected bytes are always computed as data XOR the pad
 * byte at the index modulo the pad length.
 */
#include "framework/embedded/EmbeddedArchives.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/embedded/ObfuscatedInputStream.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

std::vector<juce::uint8> makePad()
{
    // A 64-byte pad is short enough that the reads and seeks below cross its boundary many times.
    std::vector<juce::uint8> pad (64);
    for (size_t i = 0; i < pad.size(); ++i)
        pad[i] = static_cast<juce::uint8> (0xA5 ^ (i * 37));
    return pad;
}

std::vector<juce::uint8> makeData (size_t size)
{
    std::vector<juce::uint8> data (size);
    // A fixed seed gives the same bytes on every run, so a failure at a given index repeats.
    juce::Random random (42);
    for (auto& b : data)
        b = static_cast<juce::uint8> (random.nextInt (256));
    return data;
}

juce::uint8 plainAt (const std::vector<juce::uint8>& data, const std::vector<juce::uint8>& pad, size_t i)
{
    // The reference the stream must match is byte i XORed with the pad byte at i modulo the pad's
    // size; for example, i = 100 with a 64-byte pad uses pad[36].
    return static_cast<juce::uint8> (data[i] ^ pad[i % pad.size()]);
}

class EmbeddedArchiveReading : public ::testing::Test
{
protected:
    // The table is installed before each test; MissingOrForeignDataNeverCrashes clears it, and
    // SetUp installs it again for the next test.
    void SetUp() override      { lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData)); }

    static juce::File sourceFolder()  { return juce::File (LUMIDRA_TEST_ARCHIVE_DIR); }
};

} // namespace

TEST (ObfuscatedInputStream, ReadsUnscrambleWithThePadAcrossItsLength)
{
    const auto pad = makePad();
    const auto data = makeData (300);
    ObfuscatedInputStream stream (data.data(), (int) data.size(), pad.data(), (int) pad.size());

    EXPECT_EQ (stream.getTotalLength(), 300);

    // Reads of odd sizes cross the 64-byte boundaries at different offsets.
    std::vector<juce::uint8> out;
    // The sizes add up to exactly 300 (1+63+2+70+100+64), so the stream ends the loop at its end.
    // The first two reads stop on the 64-byte boundary, and the read of 70 runs from 66 to 136,
    // inside the third pad cycle.
    for (int size : { 1, 63, 2, 70, 100, 64 })
    {
        std::vector<juce::uint8> chunk ((size_t) size);
        ASSERT_EQ (stream.read (chunk.data(), size), size);
        out.insert (out.end(), chunk.begin(), chunk.end());
    }

    ASSERT_EQ (out.size(), 300u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], plainAt (data, pad, i)) << "byte " << i;

    EXPECT_TRUE (stream.isExhausted());
}

TEST (ObfuscatedInputStream, SeeksRealignThePad)
{
    const auto pad = makePad();
    const auto data = makeData (200);
    ObfuscatedInputStream stream (data.data(), (int) data.size(), pad.data(), (int) pad.size());

    // The positions come out of order and include 64 and 128 on pad boundaries and 199 as the last
    // byte, so the pad index must follow the position rather than earlier reads.
    for (int position : { 100, 64, 0, 127, 128, 199 })
    {
        ASSERT_TRUE (stream.setPosition (position));
        EXPECT_EQ (stream.getPosition(), position);
        EXPECT_EQ ((juce::uint8) stream.readByte(), (juce::uint8) (data[(size_t) position] ^ pad[(size_t) position % 64]))
            << "at " << position;
    }

    ASSERT_TRUE (stream.setPosition (100));
    // Seeking back to 100 after reading at 199 must use pad[36] again, since 100 mod 64 = 36.
    EXPECT_EQ ((juce::uint8) stream.readByte(), (juce::uint8) (data[100] ^ pad[36]));
}

TEST (ObfuscatedInputStream, EdgesOfTheData)
{
    const auto pad = makePad();
    const auto data = makeData (100);
    ObfuscatedInputStream stream (data.data(), (int) data.size(), pad.data(), (int) pad.size());
    juce::uint8 buffer[64] = {};

    // Nothing asked, nothing delivered.
    EXPECT_EQ (stream.read (buffer, 0), 0);
    // A negative size is treated like zero and must not move the position.
    EXPECT_EQ (stream.read (buffer, -5), 0);
    EXPECT_EQ (stream.getPosition(), 0);

    // Seeks outside 0..size are refused and leave the stream where it was.
    ASSERT_TRUE (stream.setPosition (10));
    EXPECT_FALSE (stream.setPosition (-1));
    EXPECT_FALSE (stream.setPosition (101));
    EXPECT_EQ (stream.getPosition(), 10);

    // The end itself is a valid position.
    EXPECT_TRUE (stream.setPosition (100));
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 10), 0);

    // A read past the end delivers what is left.
    ASSERT_TRUE (stream.setPosition (90));
    // From 90 in 100 bytes only 10 remain, so buffer[9] holds byte 99.
    EXPECT_EQ (stream.read (buffer, 64), 10);
    EXPECT_EQ (buffer[9], plainAt (data, pad, 99));
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 64), 0);
}

TEST_F (EmbeddedArchiveReading, PackedFolderReadsBackByteForByte)
{
    auto archive = openEmbeddedArchive ("xml.dat");
    ASSERT_NE (archive, nullptr);

    // The archive must hold every file under the source folder, searched recursively, and nothing
    // else; entry names are paths relative to that folder.
    const auto files = sourceFolder().findChildFiles (juce::File::findFiles, true, "*");
    ASSERT_GT (files.size(), 5);
    EXPECT_EQ (archive->getNumEntries(), files.size());

    for (const auto& file : files)
    {
        const auto name = file.getRelativePathFrom (sourceFolder());
        const auto index = archive->getIndexOfFileName (name);
        ASSERT_GE (index, 0) << name;

        std::unique_ptr<juce::InputStream> entry (archive->createStreamForEntry (index));
        ASSERT_NE (entry, nullptr) << name;

        juce::MemoryBlock unpacked, original;
        entry->readIntoMemoryBlock (unpacked);
        ASSERT_TRUE (file.loadFileAsData (original));
        // The whole entry is compared, so a wrong pad offset anywhere in it shows up.
        EXPECT_TRUE (unpacked == original) << name;
    }
}

TEST_F (EmbeddedArchiveReading, StoredBytesAreScrambledWithThePad)
{
    int size = 0;
    auto* stored = TestBinaryData::getNamedResource ("xml_dat", size);
    int padSize = 0;
    auto* pad = TestBinaryData::getNamedResource ("otp_dat", padSize);
    ASSERT_NE (stored, nullptr);
    // The pad is stored as a resource of its own, of exactly 64 bytes.
    ASSERT_EQ (padSize, 64);

    // Un-scrambled, the data starts with a ZIP local header; stored, it does not.
    EXPECT_NE (juce::ByteOrder::littleEndianInt (stored), 0x04034b50u);
    char header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = (char) (stored[i] ^ pad[i]);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (header), 0x04034b50u);
}

TEST_F (EmbeddedArchiveReading, ReadArchiveXmlMatchesNamesExactly)
{
    auto archive = openEmbeddedArchive ("xml.dat");
    ASSERT_NE (archive, nullptr);

    auto index = readArchiveXml (*archive, "modeindex_Reverb.xml");
    ASSERT_NE (index, nullptr);
    EXPECT_EQ (index->getTagName(), "ModeIndex");

    auto algorithm = readArchiveXml (*archive, "Algorithms/hall.xml");
    ASSERT_NE (algorithm, nullptr);
    EXPECT_NE (algorithm->getChildByName ("Node"), nullptr);

    // Names are compared exactly: case and folders matter.
    EXPECT_EQ (readArchiveXml (*archive, "modeindex_reverb.xml"), nullptr);
    EXPECT_EQ (readArchiveXml (*archive, "hall.xml"), nullptr);
    EXPECT_EQ (readArchiveXml (*archive, "algorithms/hall.xml"), nullptr);
    EXPECT_EQ (readArchiveXml (*archive, "Algorithms/missing.xml"), nullptr);
    // An entry that is not well-formed XML gives null too.
    EXPECT_EQ (readArchiveXml (*archive, "Algorithms/broken.xml"), nullptr);
    EXPECT_EQ (readArchiveXml (*archive, "binary/random.bin"), nullptr);
}

TEST_F (EmbeddedArchiveReading, MissingOrForeignDataNeverCrashes)
{
    // Bytes that are not an archive give an archive without entries.
    const auto junk = makeData (500);
    // The pointer-and-size overload still returns an archive object for junk bytes, just an empty
    // one.
    auto archive = openEmbeddedArchive (junk.data(), (int) junk.size());
    ASSERT_NE (archive, nullptr);
    EXPECT_EQ (archive->getNumEntries(), 0);
    EXPECT_EQ (readArchiveXml (*archive, "modeindex_Reverb.xml"), nullptr);

    EXPECT_EQ (openEmbeddedArchive (nullptr, 10), nullptr);
    // A resource name missing from the table gives null, unlike the junk bytes above.
    EXPECT_EQ (openEmbeddedArchive ("irs.dat"), nullptr);

    // Without an installed table there is no pad and no archive.
    lumidra::setEmbeddedResources ({});
    // With the table cleared there is no pad, so even bytes passed in directly give null.
    EXPECT_EQ (openEmbeddedArchive ("xml.dat"), nullptr);
    EXPECT_EQ (openEmbeddedArchive (junk.data(), (int) junk.size()), nullptr);
}

TEST_F (EmbeddedArchiveReading, InstancesOnSeveralThreadsInstallAndReadTheTable)
{
    // Hosts may create plug-in instances on several threads; each installs the same table.
    std::atomic<int> found { 0 };
    std::vector<std::thread> threads;

    // 4 threads each doing 500 installs and lookups make 2000 lookups. Each one must see the full
    // 64-byte pad even while other threads reinstall the table.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 500; ++i)
            {
                lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
                found += lumidra::findEmbeddedResource ("otp.dat").size == 64 ? 1 : 0;
            }
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (found, 2000);
}
