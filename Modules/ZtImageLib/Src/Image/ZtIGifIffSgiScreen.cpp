// GIF, IFF and SGI files, sized before FreeImage decodes them (its readers
// of these formats cannot stop after the header) from their plain headers.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>

// GIF: the logical screen, and the first image: past the global colour
// table and any extensions (each a label and a chain of sub-blocks); the
// larger of the two counts. False for a header too short to hold a screen.
bool ReadGifSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (size < 13)
        return false;
    width = ReadLittle(data + 6, 2);
    height = ReadLittle(data + 8, 2);
    uint64_t p = 13 + ((data[10] & 0x80) != 0 ? 3ull * (2u << (data[10] & 7)) : 0);
    while (p + 2 < size && data[p] == 0x21)
    {
        p += 2;
        while (p < size && data[p] != 0)
            p += 1ull + data[p];
        ++p;
    }
    if (p + 9 <= size && data[p] == 0x2C)
    {
        width = std::max<uint64_t>(width, ReadLittle(data + p + 5, 2));
        height = std::max<uint64_t>(height, ReadLittle(data + p + 7, 2));
    }
    return true;
}

// IFF: the bitmap header chunk among the chunks of the form, its width and
// height, big-endian, first in it.
bool ReadIffSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    for (uint64_t p = 12; p + 12 <= size; p += 8 + ((ReadBig(data + p + 4, 4) + 1) & ~1ull))
        if (std::memcmp(data + p, "BMHD", 4) == 0)
        {
            width = ReadBig(data + p + 8, 2);
            height = ReadBig(data + p + 10, 2);
            return true;
        }
    return false;
}

// SGI: the width and height, big-endian, after the magic number and the
// storage, bytes per channel and dimension fields.
bool ReadSgiSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (size < 12)
        return false;
    width = ReadBig(data + 6, 2);
    height = ReadBig(data + 8, 2);
    return true;
}
