// The FreeImage bridge: the start and stop of the library, and
// CImage::LoadFreeImage, which decodes every format that no built-in reader
// takes. This process only asks FreeImage which format a file is
// (ZtIFreeImageDetect); a file of a known format that passes the checks of
// ZtIFreeImageInput (whole data, sound packets, a declared size in proportion
// to the file) is decoded in the decoding child (ZtIFreeImageChild), and only
// the finished image comes back.
#include "Image/ZtIFreeImageChild.h"
#include "Image/ZtIFreeImageDetect.h"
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
    const FreeImageFormat fileType = DetectFreeImageFormat(data, size);
    FreeImageDeclaration declaration;
    if (!ScreenForFreeImage(fileType, data, size, declaration))
        return ZTI_READ_DECLINED;
    return DecodeInFreeImageChild(data, size, fileType, declaration.surfaceBytes, sizeCheck, *this);
}
