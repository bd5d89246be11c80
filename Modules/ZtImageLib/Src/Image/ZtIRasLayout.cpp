// Sun raster files before FreeImage: the rows of an uncompressed image. A
// 32-byte big-endian header (magic, width, height, depth, data length, type,
// colour map type and length), the colour map, then the rows. FreeImage pads
// each row to an even length by its width (for 24- and 32-bit images as for
// 8-bit ones), reads rows a file cut short lacks as zeros, and counts columns
// and rows in 16 bits, so that it would never finish a larger image.
#include "Image/ZtIFreeImageLayouts.h"

#include "Image/ZtIFileBytes.h"

namespace
{
constexpr uint32_t kRasHeaderBytes = 32;
constexpr uint32_t kRunLengthType = 2;
// Colour map types: none, red, green and blue planes, raw bytes.
constexpr uint32_t kRgbMap = 1;
constexpr uint32_t kRawMap = 2;
} // namespace

bool HoldsRasRows(const uint8_t* data, uint32_t size)
{
    if (size < kRasHeaderBytes)
        return false;
    const uint64_t width = ReadBigEndian(data + 4, 4);
    const uint64_t height = ReadBigEndian(data + 8, 4);
    const uint32_t depth = ReadBigEndian(data + 12, 4);
    const uint32_t type = ReadBigEndian(data + 20, 4);
    const uint32_t mapType = ReadBigEndian(data + 24, 4);
    const uint64_t mapBytes = ReadBigEndian(data + 28, 4);
    if (width > 0xFFFF || height > 0xFFFF)
        return false;
    // Run-length data has no size the header fixes; FreeImage refuses other
    // depths itself.
    if (type == kRunLengthType || (depth != 1 && depth != 8 && depth != 24 && depth != 32))
        return true;
    // FreeImage reads the whole red, green and blue planes of an RGB map and
    // skips a raw one whole.
    const uint64_t mapRead = mapType == kRgbMap ? mapBytes / 3 * 3 : mapType == kRawMap ? mapBytes : 0;
    const uint64_t lineBytes = depth == 1 ? (width + 7) / 8 : width;
    const uint64_t rowBytes = lineBytes * (depth == 1 ? 1 : depth / 8) + lineBytes % 2;
    return kRasHeaderBytes + mapRead + rowBytes * height <= size;
}
