// FreeImage's format detection on a file in memory.
#include "Image/ZtIFreeImageDetect.h"

#include <FreeImage.h>

namespace
{
// FreeImage's format detection reads bytes it never got from files shorter
// than 3 bytes; no file it reads is that short (a signature and one pixel
// take more).
constexpr uint32_t kShortestFreeImageFile = 4;
} // namespace

FreeImageFormat DetectFreeImageFormat(const uint8_t* data, uint32_t size)
{
    if (size < kShortestFreeImageFile)
        return FIF_UNKNOWN;
    // FreeImage only reads through the stream, but its signature wants a
    // mutable pointer.
    FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(data), size);
    if (stream == nullptr)
        return FIF_UNKNOWN;
    const FREE_IMAGE_FORMAT fileType = FreeImage_GetFileTypeFromMemory(stream, 0);
    FreeImage_CloseMemory(stream);
    return fileType;
}
