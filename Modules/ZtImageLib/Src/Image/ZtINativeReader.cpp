// The reader of the native image format. Not built yet: it declines every file.
#include "Image/ZtIImage.h"

uint32_t CImage::LoadNative(const uint8_t*, uint32_t)
{
    return 0;
}
