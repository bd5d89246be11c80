// The FreeImage bridge: the start and stop of the library, and
// CImage::LoadFreeImage, which decodes every format that no built-in reader
// takes. This process only asks FreeImage which format a file is; a file of a
// known format that passes the checks of ZtIFreeImageInput (whole data, sound
// packets, a declared size in proportion to the file) is decoded in the
// decoding child (ZtIFreeImageChild), and only the finished image comes back.
#include "Image/ZtIFreeImageChild.h"
#include "Image/ZtIFreeImageInput.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"

#include <FreeImage.h>

namespace
{
// FreeImage's format detection reads bytes it never got from files shorter
// than 3 bytes; no file it reads is that short (a signature and one pixel
// take more).
constexpr uint32_t kShortestFreeImageFile = 4;

// FreeImage's format code of data, or FIF_UNKNOWN.
FREE_IMAGE_FORMAT DetectFormat(const uint8_t* data, uint32_t size)
{
    if (size < kShortestFreeImageFile)
        return FIF_UNKNOWN;
    // FreeImage only reads through the stream, but its signature wants a mutable pointer.
    FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(data), size);
    if (stream == nullptr)
        return FIF_UNKNOWN;
    const FREE_IMAGE_FORMAT fileType = FreeImage_GetFileTypeFromMemory(stream, 0);
    FreeImage_CloseMemory(stream);
    return fileType;
}
} // namespace

void InitializeImageLibrary()
{
    FreeImage_Initialise(TRUE);
}

void ShutdownImageLibrary()
{
    StopFreeImageChild();
    FreeImage_DeInitialise();
}

uint32_t CImage::LoadFreeImage(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck)
{
    const FREE_IMAGE_FORMAT fileType = DetectFormat(data, size);
    // FreeImage's TGA reader trusts the packets, and writes past its bitmap
    // when they run over the image.
    if (fileType == FIF_UNKNOWN || !HoldsDataForFreeImage(fileType, data, size) ||
        (fileType == FIF_TARGA && !IsSoundTgaForFreeImage(data, size)))
        return ZTI_READ_DECLINED;
    // Formats whose size FreeImage cannot report before decoding are refused
    // from our own reading of their header when they claim too much.
    uint64_t declaredSurfaceBytes = 0;
    uint32_t width, height, surfaceBytes;
    int32_t format;
    if (!FreeImage_FIFSupportsNoPixels(fileType) &&
        DeclaredSizeForFreeImage(fileType, data, size, width, height, format))
    {
        if (!ComputeSurfaceSize(format, width, height, surfaceBytes) || !IsInProportion(surfaceBytes, size))
            return ZTI_READ_DECLINED;
        declaredSurfaceBytes = surfaceBytes;
    }
    return DecodeInFreeImageChild(data, size, fileType, declaredSurfaceBytes, sizeCheck, *this);
}
