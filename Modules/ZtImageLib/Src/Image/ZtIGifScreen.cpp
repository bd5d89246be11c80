// GIF files that the built-in reader leaves to FreeImage, sized before
// FreeImage decodes them (its reader cannot stop after the header) from their
// plain header, as FreeImage's reader sizes its image.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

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
