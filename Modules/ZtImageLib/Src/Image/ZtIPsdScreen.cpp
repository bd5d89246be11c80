// Photoshop files before FreeImage: the header's depth and channel count, the
// sections before the image data, and the rows of an uncompressed image. A
// 26-byte big-endian header (signature, version: 1 for PSD, 2 for PSB,
// reserved bytes, channels, height, width, depth, colour mode), then the
// colour mode data, the image resources and the layer and mask information,
// each after its length (the last one's 8 bytes long in a PSB file), then the
// compression of the image data and the data, one channel after the other.
// FreeImage takes a depth it has no pixels for as rows of no bytes, and
// reads rows a file cut short lacks as zeros.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <initializer_list>

namespace
{
constexpr uint64_t kPsdHeaderBytes = 26;
constexpr uint32_t kUncompressed = 0;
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
    if (ReadBig(data + p, 2) != kUncompressed)
        return true;
    const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
    return height == 0 || rowBytes * channels <= (size - p - 2) / height;
}
