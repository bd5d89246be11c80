// MNG files, sized before FreeImage decodes them (its reader cannot stop
// after the header) by the embedded images' header chunks.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>

// MNG: FreeImage decodes the embedded PNG or JNG image, whose header chunk
// (IHDR, JHDR) gives its size, not the frame of the MNG header; the largest
// among the chunks counts. Each chunk is a big-endian length, a type, the
// data and a checksum.
bool ReadMngSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    bool found = false;
    width = height = 0;
    for (uint64_t p = 8; p + 16 <= size; p += 12 + ReadBig(data + p, 4))
        if (std::memcmp(data + p + 4, "IHDR", 4) == 0 || std::memcmp(data + p + 4, "JHDR", 4) == 0)
        {
            width = std::max(width, ReadBig(data + p + 8, 4));
            height = std::max(height, ReadBig(data + p + 12, 4));
            found = true;
        }
    return found;
}
