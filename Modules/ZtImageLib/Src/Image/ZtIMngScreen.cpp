// MNG files, sized before FreeImage decodes them (its reader cannot stop
// after the header) by the header chunk of its first embedded image.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <cstring>

// MNG: FreeImage decodes the first embedded PNG or JNG image and no other,
// so its header chunk (IHDR, JHDR) gives the size, not the frame of the MNG
// header. Each chunk is a big-endian length, a type, the data and a
// checksum.
bool ReadMngSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    for (uint64_t p = 8; p + 16 <= size; p += 12 + ReadBig(data + p, 4))
        if (std::memcmp(data + p + 4, "IHDR", 4) == 0 || std::memcmp(data + p + 4, "JHDR", 4) == 0)
        {
            width = ReadBig(data + p + 8, 4);
            height = ReadBig(data + p + 12, 4);
            return true;
        }
    return false;
}
