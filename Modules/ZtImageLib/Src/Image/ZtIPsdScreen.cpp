// Photoshop files before FreeImage: the header's depth and channel count, the
// sections before the image data, and the rows of the image. A
// 26-byte big-endian header (signature, version: 1 for PSD, 2 for PSB,
// reserved bytes, channels, height, width, depth, colour mode), then the
// colour mode data, the image resources and the layer and mask information,
// each after its length (the last one's 8 bytes long in a PSB file), then the
// compression of the image data and the data, one channel after the other:
// stored rows, or a table of every row's byte count (2 bytes each in a PSD
// file, 4 in a PSB file) and the rows packed with PackBits. FreeImage takes a
// depth it has no pixels for as rows of no bytes, reads rows a file cut short
// lacks as zeros, leaves the rest of a packed row that decodes short as the
// row before it left its buffer, and fails on a run past the row's end.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <initializer_list>

namespace
{
constexpr uint64_t kPsdHeaderBytes = 26;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kPackBits = 1;

// Whether a row packed with PackBits decodes to exactly rowBytes bytes: a
// byte n of 0 to 127 is followed by n + 1 bytes to copy, one of -127 to -1 by
// a byte to repeat 1 - n times, and -128 stands for nothing. Every code's
// bytes must lie in the packed row, and no run may go past the row's end
// (FreeImage's reader would copy or fill a negative count of bytes).
bool UnpacksToRow(const uint8_t* row, uint64_t packed, uint64_t rowBytes)
{
    uint64_t unpacked = 0;
    for (uint64_t at = 0; at < packed;)
    {
        const int8_t code = static_cast<int8_t>(row[at++]);
        if (code == -128)
            continue;
        const uint64_t read = code >= 0 ? code + 1u : 1;
        unpacked += code >= 0 ? read : 1u - code;
        if (read > packed - at || unpacked > rowBytes)
            return false;
        at += read;
    }
    return unpacked == rowBytes;
}

// Whether every packed row after the byte count table at p lies inside the
// file and decodes to a whole row of rowBytes bytes.
bool PackedRowsFill(const uint8_t* data, uint64_t size, uint64_t p, uint64_t rows, uint32_t countBytes,
                    uint64_t rowBytes)
{
    uint64_t tableBytes;
    if (!MultiplyChecked(rows, countBytes, tableBytes) || tableBytes > size - p)
        return false;
    for (uint64_t r = 0, at = p + tableBytes; r < rows; ++r)
    {
        const uint64_t packed = ReadBig(data + p + r * countBytes, countBytes);
        if (packed > size - at || !UnpacksToRow(data + at, packed, rowBytes))
            return false;
        at += packed;
    }
    return true;
}
} // namespace

bool HoldsPsdImageData(const uint8_t* data, uint32_t size)
{
    if (size < kPsdHeaderBytes)
        return false;
    const bool large = ReadBig(data + 4, 2) == 2;
    const uint64_t channels = ReadBig(data + 12, 2);
    const uint64_t height = ReadBig(data + 14, 4);
    const uint64_t width = ReadBig(data + 18, 4);
    const uint32_t depth = ReadBig(data + 22, 2);
    if (channels == 0 || (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return false;
    // The colour mode data, the image resources, then the layers.
    uint64_t p = kPsdHeaderBytes;
    for (const uint32_t lengthBytes : {4u, 4u, large ? 8u : 4u})
    {
        if (p + lengthBytes > size)
            return false;
        const uint64_t high = lengthBytes == 8 ? ReadBig(data + p, 4) : 0;
        const uint64_t length = high << 32 | ReadBig(data + p + lengthBytes - 4, 4);
        if (length > size - p - lengthBytes)
            return false;
        p += lengthBytes + length;
    }
    if (p + 2 > size)
        return false;
    const uint32_t compression = ReadBig(data + p, 2);
    const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
    if (compression == kPackBits)
        return PackedRowsFill(data, size, p + 2, channels * height, large ? 4 : 2, rowBytes);
    if (compression != kUncompressed)
        return true;
    return height == 0 || rowBytes * channels <= (size - p - 2) / height;
}
