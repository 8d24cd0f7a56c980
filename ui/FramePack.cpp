/*
 * Writes and reads frame packs. write cuts a sheet into a grid, encodes each cell as PNG and
 * stores identical encodings once, then emits the header, the offset table and the blobs. Reader
 * checks the header and every table entry once, in its constructor, and keeps only a pointer into
 * the caller's data. decodeFrame then reads one table entry and decodes just that PNG, and
 * decodeSheet draws every frame back into one image.
 */
#include "ui/FramePack.h"

#include <cstring>
#include <map>
#include <string>

namespace lumidra::framepack
{

namespace
{
constexpr size_t headerWords = 6;   // magic, version, columns, rows, width, height
// Capping each header value at 65536 keeps columns * rows * 8, at most 2^35, exact in the 64-bit
// checks below.
constexpr std::uint32_t maxSide = 1u << 16;

std::uint32_t readWord (const std::uint8_t* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}

void appendWord (juce::MemoryOutputStream& out, std::uint32_t word)
{
    out.writeInt ((int) word);   // little-endian
}
} // namespace

juce::MemoryBlock write (const juce::Image& sheet, int columns, int rows)
{
    jassert (sheet.isValid() && columns > 0 && rows > 0);
    // Integer division drops the leftover edge pixels. A sheet 101 wide with 2 columns stores
    // frames 50 wide, so its last pixel column is lost.
    const int w = sheet.getWidth() / columns, h = sheet.getHeight() / rows;
    const int count = columns * rows;

    std::vector<std::string> blobs;
    std::vector<size_t> blobOfFrame;
    std::map<std::string, size_t> known;

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream (sheet.getClippedImage ({ c * w, r * h, w, h }), png);
            std::string blob (static_cast<const char*> (png.getData()), png.getDataSize());
            // Keyed by the encoded bytes, so a frame equal to an earlier one reuses that frame's
            // blob index.
            const auto [it, added] = known.emplace (blob, blobs.size());

            if (added)
                blobs.push_back (std::move (blob));

            blobOfFrame.push_back (it->second);
        }
    }

    std::vector<std::uint32_t> blobOffsets;
    // Blobs start after the 24-byte header and 8 bytes per frame. A 2 x 3 grid puts the first blob
    // at 24 + 48 = 72.
    auto offset = (std::uint32_t) (headerWords * 4 + (size_t) count * 8);

    for (const auto& blob : blobs)
    {
        blobOffsets.push_back (offset);
        offset += (std::uint32_t) blob.size();
    }

    juce::MemoryOutputStream out;
    out.write (magic, 4);

    for (auto word : { version, (std::uint32_t) columns, (std::uint32_t) rows, (std::uint32_t) w, (std::uint32_t) h })
        appendWord (out, word);

    for (auto blob : blobOfFrame)
    {
        appendWord (out, blobOffsets[blob]);
        appendWord (out, (std::uint32_t) blobs[blob].size());
    }

    for (const auto& blob : blobs)
        out.write (blob.data(), blob.size());

    return out.getMemoryBlock();
}

Reader::Reader (const void* data, size_t dataSize)
{
    const auto* p = static_cast<const std::uint8_t*> (data);

    // Returning early leaves columns at 0, so isValid is false and every decode returns a null
    // image.
    if (p == nullptr || dataSize < headerWords * 4 || std::memcmp (p, magic, 4) != 0 || readWord (p + 4) != version)
        return;

    const auto c = readWord (p + 8), r = readWord (p + 12), w = readWord (p + 16), h = readWord (p + 20);

    // dataSize is at least 24 here, so the subtraction cannot wrap.
    if (c == 0 || r == 0 || w == 0 || h == 0 || c > maxSide || r > maxSide || w > maxSide || h > maxSide
        || (std::uint64_t) c * r * 8 > dataSize - headerWords * 4)
        return;

    // Every frame's bytes lie inside the data.
    for (std::uint64_t i = 0; i < (std::uint64_t) c * r; ++i)
    {
        const auto* entry = p + headerWords * 4 + i * 8;
        const std::uint64_t start = readWord (entry), length = readWord (entry + 4);

        // The sum is 64-bit, so an offset near 2^32 cannot wrap past the check; zero-length frames
        // are rejected too.
        if (length == 0 || start + length > dataSize)
            return;
    }

    bytes = p;
    size = dataSize;
    columns = (int) c;
    rows = (int) r;
    frameWidth = (int) w;
    frameHeight = (int) h;
}

juce::Rectangle<int> Reader::getSheetBounds() const noexcept
{
    return { 0, 0, columns * frameWidth, rows * frameHeight };
}

juce::Image Reader::decodeFrame (int index) const
{
    if (! juce::isPositiveAndBelow (index, getNumFrames()))
        return {};

    const auto* entry = bytes + headerWords * 4 + (size_t) index * 8;
    const auto image = juce::ImageFileFormat::loadFrom (bytes + readWord (entry), readWord (entry + 4));

    // A frame of another size would not line up with the grid.
    if (image.getWidth() != frameWidth || image.getHeight() != frameHeight)
        return {};

    return image;
}

juce::Image Reader::decodeSheet() const
{
    if (! isValid())
        return {};

    juce::Image sheet (juce::Image::ARGB, columns * frameWidth, rows * frameHeight, true);
    juce::Graphics g (sheet);

    // Frames are placed row-major. With 4 columns, frame 6 goes to column 2, row 1.
    for (int i = 0; i < getNumFrames(); ++i)
        g.drawImageAt (decodeFrame (i), (i % columns) * frameWidth, (i / columns) * frameHeight);

    return sheet;
}

} // namespace lumidra::framepack
