// The FreeImage bridge: the start and stop of the image library, which start
// and stop the decoding process, CImage::LoadFreeImage, which decodes every
// format that no built-in reader takes, and the end of an input FreeImage was
// offered and that failed, which replaces the decoding process. This process
// makes no FreeImage call: the decoding process detects the format
// (ZtIFreeImageDecodingProcess), this process checks the file for that format
// (ZtIFreeImageScreening: whole data, sound packets, a declared size in
// proportion to the file), and only the finished image comes back.
#include "Image/ZtIFreeImageDecodingProcess.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"

void InitializeImageLibrary()
{
    StartDecodingProcess();
}

void ShutdownImageLibrary()
{
    StopDecodingProcess();
}

void EndFailedFreeImageInput()
{
    ReplaceDecodingProcess();
}

uint32_t CImage::LoadFreeImage(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck)
{
    return DecodeInDecodingProcess(data, size, sizeCheck, *this);
}
