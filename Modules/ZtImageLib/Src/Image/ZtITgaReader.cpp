// The TGA reader. Not built yet: it declines every file, so these files load
// through FreeImage.
#include "Image/ZtIImageLoad.h"

uint32_t ReadTga(const uint8_t*, uint32_t, uint32_t&, uint32_t&, int32_t&, CByteVector&)
{
    return 0;
}
