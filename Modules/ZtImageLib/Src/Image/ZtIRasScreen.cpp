// Sun raster files before FreeImage: the rows of the image. A 32-byte
// big-endian header (magic, width, height, depth, data length, type, colour
// map type and length), the colour map, then the rows, stored or run-length
// coded: 0x80 then a count n and a byte repeats the byte n + 1 times, 0x80 0
// stands for 0x80 itself, and any other byte for itself. FreeImage pads each
// row to an even length by its width (for 24- and 32-bit images as for 8-bit
// ones), reads rows a file cut short lacks as zeros, counts columns and rows
// in 16 bits, so that it would never finish a larger image, and keeps a run
// that goes on past the image for the next file it reads.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

namespace
{
constexpr uint32_t kRasHeaderBytes = 32;
constexpr uint32_t kRunLengthType = 2;
constexpr uint8_t kRunMarker = 0x80;
// Colour map types: none, red, green and blue planes, raw bytes.
constexpr uint32_t kRgbMap = 1;
constexpr uint32_t kRawMap = 2;

// Whether the runs from data on give exactly imageBytes bytes before the end.
bool RunsFillImage(const uint8_t* data, uint64_t size, uint64_t imageBytes)
{
    uint64_t at = 0, filled = 0;
    while (filled < imageBytes)
    {
        if (at >= size)
            return false;
        if (data[at++] != kRunMarker)
            ++filled;
        else if (at >= size)
            return false;
        else if (data[at++] == 0)
            ++filled;
        else if (at++ >= size)
            return false;
        else
            filled += data[at - 2] + 1u;
    }
    return filled == imageBytes;
}
} // namespace

bool HoldsRasRows(const uint8_t* data, uint32_t size)
{
    if (size < kRasHeaderBytes)
        return false;
    const uint64_t width = ReadBig(data + 4, 4);
    const uint64_t height = ReadBig(data + 8, 4);
    const uint32_t depth = ReadBig(data + 12, 4);
    const uint32_t type = ReadBig(data + 20, 4);
    const uint32_t mapType = ReadBig(data + 24, 4);
    const uint64_t mapBytes = ReadBig(data + 28, 4);
    if (width > 0xFFFF || height > 0xFFFF)
        return false;
    // FreeImage refuses other depths itself.
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32)
        return true;
    // FreeImage reads the whole red, green and blue planes of an RGB map and
    // skips a raw one whole.
    const uint64_t mapRead = mapType == kRgbMap ? mapBytes / 3 * 3 : mapType == kRawMap ? mapBytes : 0;
    const uint64_t lineBytes = depth == 1 ? (width + 7) / 8 : width;
    const uint64_t rowBytes = lineBytes * (depth == 1 ? 1 : depth / 8) + lineBytes % 2;
    const uint64_t rows = kRasHeaderBytes + mapRead;
    if (rows > size)
        return false;
    if (type == kRunLengthType)
        return RunsFillImage(data + rows, size - rows, rowBytes * height);
    return rowBytes * height <= size - rows;
}
