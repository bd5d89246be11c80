// FreeImage's format detection on a file in memory.
#include "Image/ZtIFreeImageDetect.h"

#include "Image/ZtIFreeImageLibrary.h"

namespace
{
// FreeImage's format detection reads bytes it never got from files shorter
// than 3 bytes; no file it reads is that short (a signature and one pixel
// take more).
constexpr uint32_t kShortestFreeImageFile = 4;
} // namespace

FreeImageFormat DetectFreeImageFormat(const uint8_t* data, uint32_t size)
{
    if (size < kShortestFreeImageFile || !LoadFreeImageLibrary())
        return FIF_UNKNOWN;
    // FreeImage only reads through the stream, but its signature wants a
    // mutable pointer.
    FIMEMORY* stream = FreeImageApi().OpenMemory(const_cast<BYTE*>(data), size);
    if (stream == nullptr)
        return FIF_UNKNOWN;
    const FREE_IMAGE_FORMAT fileType = FreeImageApi().GetFileTypeFromMemory(stream, 0);
    FreeImageApi().CloseMemory(stream);
    return fileType;
}
