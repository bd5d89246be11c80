// JPEG 2000 codestreams before FreeImage: a tile-part for every tile. A
// codestream starts with SOC and the size segment SIZ, whose big-endian
// fields give the image and tile grid; marker segments follow, each a marker
// and a length that counts itself, then the tile-parts: SOT (its length, the
// tile's index, the tile-part's length from the SOT on, 0 for one that runs
// to the end) and the tile's data. The JPEG 2000 library decodes a tile the
// codestream lacks as zeros without a word.
#include "Image/ZtIFreeImageLayouts.h"

#include "Container/ZtTLVector.h"
#include "Image/ZtIFileBytes.h"

#include <cstring>

namespace
{
constexpr uint32_t kStartOfTilePart = 0xFF90;
constexpr uint32_t kEndOfCodestream = 0xFFD9;
// SOT with its fields, then the start of data.
constexpr uint64_t kSmallestTilePart = 14;

// Marks the tiles that have a tile-part; false when a tile-part lies outside
// the codestream or names a tile beyond the grid.
bool MarkTileParts(const uint8_t* stream, uint64_t size, uint64_t p, CByteVector& seen)
{
    while (p + 4 <= size)
    {
        const uint32_t marker = ReadBigEndian(stream + p, 2);
        if (marker == kEndOfCodestream)
            break;
        if (marker != kStartOfTilePart)
        {
            p += 2 + ReadBigEndian(stream + p + 2, 2);
            continue;
        }
        if (p + kSmallestTilePart > size)
            return false;
        const uint32_t tile = ReadBigEndian(stream + p + 4, 2);
        const uint64_t partBytes = ReadBigEndian(stream + p + 6, 4);
        if (tile >= seen.GetSize() || partBytes > size - p)
            return false;
        seen.GetData()[tile] = 1;
        if (partBytes == 0)
            break;
        p += partBytes;
    }
    return true;
}
} // namespace

bool HoldsJpegTwoThousandTiles(const uint8_t* stream, uint64_t streamBytes)
{
    if (streamBytes < 42 || ReadBigEndian(stream, 4) != 0xFF4FFF51)
        return false;
    const uint64_t right = ReadBigEndian(stream + 8, 4), bottom = ReadBigEndian(stream + 12, 4);
    const uint64_t tileWidth = ReadBigEndian(stream + 24, 4), tileHeight = ReadBigEndian(stream + 28, 4);
    const uint64_t tileLeft = ReadBigEndian(stream + 32, 4), tileTop = ReadBigEndian(stream + 36, 4);
    // A grid the library refuses itself declares nothing to check here.
    if (tileWidth == 0 || tileHeight == 0 || tileLeft >= right || tileTop >= bottom)
        return true;
    const uint64_t tiles =
        ((right - tileLeft + tileWidth - 1) / tileWidth) * ((bottom - tileTop + tileHeight - 1) / tileHeight);
    // Every tile takes a tile-part of its own.
    if (tiles > streamBytes / kSmallestTilePart)
        return false;
    CByteVector seen;
    if (!seen.Resize(static_cast<uint32_t>(tiles)))
        return false;
    std::memset(seen.GetData(), 0, tiles);
    if (!MarkTileParts(stream, streamBytes, 4 + ReadBigEndian(stream + 4, 2), seen))
        return false;
    for (uint64_t i = 0; i < tiles; ++i)
        if (seen.GetData()[i] == 0)
            return false;
    return true;
}
