// SGI files, checked before FreeImage decodes them: sized from their header
// (FreeImage's reader cannot stop after it), and the rows of an uncompressed
// image. A 512-byte big-endian header (magic, storage, bytes per channel,
// dimension, width, height, channels), then every row of the first channel,
// bottom row first, then those of the next. FreeImage takes a one-dimensional
// image as one row and a two-dimensional one as one channel, and reads rows a
// file cut short lacks as zeros; it refuses run-length files whose row tables
// are cut short, and channels of more than a byte, itself.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

// SGI: the width and height, big-endian, after the magic number and the
// storage, bytes per channel and dimension fields. An image of fewer than two
// dimensions is one row, whatever its height field says.
bool ReadSgiSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (size < 12)
        return false;
    width = ReadBig(data + 6, 2);
    height = ReadBig(data + 4, 2) < 2 ? 1 : ReadBig(data + 8, 2);
    return true;
}

namespace
{
constexpr uint32_t kSgiHeaderBytes = 512;
constexpr uint32_t kRunLengthStorage = 1;
} // namespace

bool HoldsSgiRows(const uint8_t* data, uint32_t size)
{
    uint64_t width, height;
    if (size < kSgiHeaderBytes || !ReadSgiSize(data, size, width, height))
        return false;
    const uint64_t channels = ReadBig(data + 4, 2) < 3 ? 1 : ReadBig(data + 10, 2);
    if (data[2] == kRunLengthStorage || data[3] != 1)
        return true;
    return kSgiHeaderBytes + width * height * channels <= size;
}
