// JPEG 2000 files, sized before FreeImage decodes them (its reader cannot
// stop after the header): a bare codestream (J2K) by its SIZ marker segment,
// a JP2 file by its image header box and the codestream it holds; and their
// tiles, which the JPEG 2000 library decodes as zeros without a word where a
// codestream lacks them. After SOC and SIZ come marker segments, each a marker
// and a length that counts itself, then the tile-parts: SOT (its length, the
// tile's index, the tile-part's length from the SOT on, 0 for one that runs
// to the end) and the tile's data.
#include "Container/ZtTLVector.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"
#include "Image/ZtIPixelFormats.h"

#include <algorithm>
#include <cstring>

// The widest image format of FreeImage's bitmap of a JPEG 2000 image whose
// components have at most bits bits: 16-bit samples beyond 8.
int32_t JpegTwoThousandFormat(uint32_t bits)
{
    return bits > 8 ? ZTI_PF_R16G16B16A16 : ZTI_PF_R8G8B8A8;
}

// The image a JPEG 2000 codestream declares in its SIZ marker segment, which
// follows the start-of-codestream marker: FreeImage's bitmap has the size of
// the first component, whose samples lie on the reference grid (less its
// offset) at every XRsiz-th column and YRsiz-th row; and the most bits of any
// component.
bool ReadCodestreamSize(const uint8_t* data, uint64_t size, uint64_t& width, uint64_t& height, uint32_t& bits)
{
    if (size < 42 || ReadBig(data, 4) != 0xFF4FFF51)
        return false;
    const uint64_t right = ReadBig(data + 8, 4), bottom = ReadBig(data + 12, 4);
    const uint64_t left = ReadBig(data + 16, 4), top = ReadBig(data + 20, 4);
    const uint64_t components = ReadBig(data + 40, 2);
    if (left >= right || top >= bottom || components == 0 || 42 + 3 * components > size)
        return false;
    const uint64_t columnStep = data[43], rowStep = data[44];
    if (columnStep == 0 || rowStep == 0)
        return false;
    const auto samples = [](uint64_t begin, uint64_t end, uint64_t step)
    { return (end + step - 1) / step - (begin + step - 1) / step; };
    width = samples(left, right, columnStep);
    height = samples(top, bottom, rowStep);
    bits = 0;
    for (uint64_t c = 0; c < components; ++c)
        bits = std::max(bits, (data[42 + 3 * c] & 0x7Fu) + 1);
    return width != 0 && height != 0;
}

namespace
{
// Finds the first box of type among the boxes from begin to end of a JPEG
// 2000 file: each a big-endian length (1: a 64-bit length follows the type;
// 0: up to end), a four-character type and the content.
bool FindBox(const uint8_t* data, uint64_t begin, uint64_t end, const char* type, uint64_t& content,
             uint64_t& contentEnd)
{
    for (uint64_t p = begin; end - p >= 8;)
    {
        uint64_t length = ReadBig(data + p, 4), header = 8;
        if (length == 1)
        {
            if (end - p < 16)
                return false;
            length = ReadBig(data + p + 8, 8);
            header = 16;
        }
        else if (length == 0)
            length = end - p;
        if (length < header || length > end - p)
            return false;
        if (std::memcmp(data + p + 4, type, 4) == 0)
        {
            content = p + header;
            contentEnd = p + length;
            return true;
        }
        p += length;
    }
    return false;
}
} // namespace

// A JP2 file: the image header box (height, width, component count, bits)
// inside the header box, and the codestream, whose first component is what
// FreeImage's bitmap holds (the JPEG 2000 library refuses a file whose
// image header box disagrees with its codestream).
bool ReadJp2Size(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height, uint32_t& bits)
{
    uint64_t header, headerEnd, image, imageEnd, stream, streamEnd;
    if (!FindBox(data, 0, size, "jp2h", header, headerEnd) ||
        !FindBox(data, header, headerEnd, "ihdr", image, imageEnd) || imageEnd - image < 14 ||
        !FindBox(data, 0, size, "jp2c", stream, streamEnd) ||
        !ReadCodestreamSize(data + stream, streamEnd - stream, width, height, bits))
        return false;
    bits = std::max(bits, (data[image + 10] & 0x7Fu) + 1);
    return true;
}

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
        const uint32_t marker = ReadBig(stream + p, 2);
        if (marker == kEndOfCodestream)
            break;
        if (marker != kStartOfTilePart)
        {
            p += 2 + ReadBig(stream + p + 2, 2);
            continue;
        }
        if (p + kSmallestTilePart > size)
            return false;
        const uint32_t tile = ReadBig(stream + p + 4, 2);
        const uint64_t partBytes = ReadBig(stream + p + 6, 4);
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
    if (streamBytes < 42 || ReadBig(stream, 4) != 0xFF4FFF51)
        return false;
    const uint64_t right = ReadBig(stream + 8, 4), bottom = ReadBig(stream + 12, 4);
    const uint64_t tileWidth = ReadBig(stream + 24, 4), tileHeight = ReadBig(stream + 28, 4);
    const uint64_t tileLeft = ReadBig(stream + 32, 4), tileTop = ReadBig(stream + 36, 4);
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
    if (!MarkTileParts(stream, streamBytes, 4 + ReadBig(stream + 4, 2), seen))
        return false;
    for (uint64_t i = 0; i < tiles; ++i)
        if (seen.GetData()[i] == 0)
            return false;
    return true;
}

bool HoldsJp2Tiles(const uint8_t* data, uint32_t size)
{
    uint64_t stream, streamEnd;
    return FindBox(data, 0, size, "jp2c", stream, streamEnd) &&
           HoldsJpegTwoThousandTiles(data + stream, streamEnd - stream);
}
