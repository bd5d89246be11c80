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
    FreeImageFormat fileType;
    uint64_t declaredSurfaceBytes;
    if (!ScreenForFreeImage(data, size, fileType, declaredSurfaceBytes))
        return ZTI_READ_DECLINED;
    return DecodeInFreeImageChild(data, size, fileType, declaredSurfaceBytes, sizeCheck, *this);
}
