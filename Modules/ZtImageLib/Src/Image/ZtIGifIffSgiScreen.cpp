// GIF, IFF and SGI files, sized before FreeImage decodes them (its readers
// of these formats cannot stop after the header) from their plain headers,
// as FreeImage's readers size their images.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <cstring>

// GIF: the first image, found as FreeImage finds it: past the logical screen,
// the global colour table and any extensions (each a label and a chain of
// sub-blocks). FreeImage makes its bitmap of that image alone, whether the
// logical screen is larger or smaller; it finds no image in a file whose
// blocks lead elsewhere.
bool ReadGifSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (size < 13)
        return false;
    uint64_t p = 13 + ((data[10] & 0x80) != 0 ? 3ull * (2u << (data[10] & 7)) : 0);
    while (p + 2 < size && data[p] == 0x21)
    {
        p += 2;
        while (p < size && data[p] != 0)
            p += 1ull + data[p];
        ++p;
    }
    if (p + 9 > size || data[p] != 0x2C)
        return false;
    width = ReadLittle(data + p + 5, 2);
    height = ReadLittle(data + p + 7, 2);
    return true;
}

// IFF: the bitmap header chunk among the chunks of the form, its width and
// height, big-endian, first in it. FreeImage reads the chunks up to the body
// and goes by the last bitmap header before it.
bool ReadIffSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    bool found = false;
    for (uint64_t p = 12; p + 12 <= size && std::memcmp(data + p, "BODY", 4) != 0;
         p += 8 + ((ReadBig(data + p + 4, 4) + 1) & ~1ull))
        if (std::memcmp(data + p, "BMHD", 4) == 0)
        {
            width = ReadBig(data + p + 8, 2);
            height = ReadBig(data + p + 10, 2);
            found = true;
        }
    return found;
}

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
