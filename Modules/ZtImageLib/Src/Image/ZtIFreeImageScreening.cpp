// The screening of a file before FreeImage decodes it, on the format
// FreeImage reports for it: dispatch to the checks of that format's family
// (ZtIFreeImageScreens.h, one ZtI*Screen.cpp file each), whole data of the
// layouts whose size follows from their header (netpbm, PFM, BMP,
// uncompressed DDS, Koala, RAS, PSD, SGI, IFF), the run-length rows of PSD,
// SGI and IFF files, TIFF strips or tiles, PCX rows, PICT rows, EXR chunks,
// XBM values, icon images, JPEG 2000 tiles; GIF, IFF, SGI, XBM, JPEG 2000,
// MNG and PICT files, whose size FreeImage cannot report before decoding,
// give it from their headers.
#include "Image/ZtIFreeImageScreening.h"

#include "Image/ZtIFreeImageScreens.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <FreeImage.h>

namespace
{
// The width, height and widest image format of FreeImage's bitmap of a file
// of a format whose size is read here (ReadsDeclaredSize); false when the
// header cannot be read so, since FreeImage would decode the file with no
// bound, or finds no image in it.
bool ReadDeclaredSize(FreeImageFormat fileType, const uint8_t* data, uint32_t size, uint32_t& width,
                      uint32_t& height, int32_t& format)
{
    uint64_t wide = 0, high = 0;
    uint32_t bits = 0;
    bool readable = false;
    switch (fileType)
    {
    case FIF_GIF:
        readable = ReadGifSize(data, size, wide, high);
        format = ZTI_PF_R8G8B8A8; // palette pixels
        break;
    case FIF_IFF:
        readable = ReadIffSize(data, size, wide, high);
        format = ZTI_PF_R8G8B8A8; // palette or 24-bit pixels
        break;
    case FIF_SGI:
        readable = ReadSgiSize(data, size, wide, high);
        format = ZTI_PF_R16G16B16A16; // up to four 16-bit channels
        break;
    case FIF_XBM:
        readable = ReadXbmSize(data, size, wide, high);
        format = ZTI_PF_R8G8B8A8; // 1-bit palette pixels
        break;
    case FIF_J2K:
        readable = ReadCodestreamSize(data, size, wide, high, bits);
        format = JpegTwoThousandFormat(bits);
        break;
    case FIF_JP2:
        readable = ReadJp2Size(data, size, wide, high, bits);
        format = JpegTwoThousandFormat(bits);
        break;
    case FIF_MNG:
        readable = ReadMngSize(data, size, wide, high);
        format = ZTI_PF_R16G16B16A16; // up to four 16-bit channels of a PNG
        break;
    case FIF_PICT:
        readable = ReadPictSize(data, size, wide, high);
        format = ZTI_PF_R8G8B8A8; // palette, 24- or 32-bit pixels
        break;
    default:
        break;
    }
    if (!readable || wide > UINT32_MAX || high > UINT32_MAX)
        return false;
    width = static_cast<uint32_t>(wide);
    height = static_cast<uint32_t>(high);
    return true;
}
} // namespace

namespace
{
// A file of a format whose size is read here must declare one, since
// FreeImage would decode it with no bound or finds no image in it; other
// formats pass.
bool HoldsDeclaredSize(FreeImageFormat fileType, const uint8_t* data, uint32_t size)
{
    uint32_t width, height;
    int32_t format;
    return !ReadsDeclaredSize(fileType) || ReadDeclaredSize(fileType, data, size, width, height, format);
}
} // namespace

bool HoldsDataForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size)
{
    switch (fileType)
    {
    // FreeImage names any netpbm file by the first of the names its reader has.
    case FIF_PBM:
    case FIF_PGM:
    case FIF_PPM:
    case FIF_PBMRAW:
    case FIF_PGMRAW:
    case FIF_PPMRAW:
    case FIF_PFM:
        return HoldsNetpbmData(data, size);
    case FIF_BMP:
        return HoldsBmpRows(data, size) && IsSoundBmpForFreeImage(data, size);
    case FIF_DDS:
        return HoldsDdsTopLevel(data, size);
    case FIF_KOALA:
        return HoldsKoalaPicture(size);
    case FIF_TIFF:
        return HoldsTiffStrips(data, size);
    case FIF_PCX:
        return HoldsPcxRows(data, size);
    case FIF_XBM:
        return HoldsXbmValues(data, size);
    case FIF_ICO:
        return HoldsIconImages(data, size);
    case FIF_RAS:
        return HoldsRasRows(data, size);
    case FIF_PSD:
        return HoldsPsdImageData(data, size);
    case FIF_EXR:
        return HoldsExrChunks(data, size);
    case FIF_SGI:
        return HoldsSgiRows(data, size) && HoldsDeclaredSize(fileType, data, size);
    case FIF_IFF:
        return HoldsIffBody(data, size) && HoldsDeclaredSize(fileType, data, size);
    case FIF_J2K:
        return HoldsJpegTwoThousandTiles(data, size) && HoldsDeclaredSize(fileType, data, size);
    case FIF_JP2:
        return HoldsJp2Tiles(data, size) && HoldsDeclaredSize(fileType, data, size);
    case FIF_PICT:
        return HoldsPictRows(data, size) && HoldsDeclaredSize(fileType, data, size);
    default:
        return HoldsDeclaredSize(fileType, data, size);
    }
}

bool CountsEveryByteItsReaderTakes(FreeImageFormat fileType, const uint8_t* data, uint32_t size)
{
    // The other checks leave bytes the reader takes uncounted: a netpbm
    // header is text that FreeImage's reader takes apart its own way, a
    // bitmap's palette and colour masks, the sections of a PSD file and the
    // chunks of an IFF file are read by their own lengths, a TIFF's tags by
    // their own offsets, and FreeImage reads the rows of a 32-bit RAS file of
    // odd width a byte longer than they are. Run-length and compressed data
    // need not end where the reader stops reading.
    switch (fileType)
    {
    case FIF_DDS:
    case FIF_KOALA:
        return true;
    case FIF_SGI:
        // The storage field (1: run-length coded) and the bytes per channel,
        // of which FreeImage reads nothing but 1.
        return size >= 4 && data[2] != 1 && data[3] == 1;
    default:
        return false;
    }
}

bool ReadsDeclaredSize(FreeImageFormat fileType)
{
    switch (fileType)
    {
    case FIF_GIF:
    case FIF_IFF:
    case FIF_SGI:
    case FIF_XBM:
    case FIF_J2K:
    case FIF_JP2:
    case FIF_MNG:
    case FIF_PICT:
        return true;
    default:
        return false;
    }
}

bool ScreenForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size,
                        FreeImageDeclaration& declaration)
{
    declaration = {};
    // FreeImage's TGA reader trusts the packets, and writes past its bitmap
    // when they run over the image or over a row end.
    if (fileType == FIF_UNKNOWN || !HoldsDataForFreeImage(fileType, data, size) ||
        (fileType == FIF_TARGA && !IsSoundTgaForFreeImage(data, size)))
        return false;
    declaration.wholeDataChecked = CountsEveryByteItsReaderTakes(fileType, data, size);
    if (!ReadsDeclaredSize(fileType))
        return true;
    if (!ReadDeclaredSize(fileType, data, size, declaration.width, declaration.height, declaration.format))
        return false;
    declaration.declared = true;
    uint32_t surfaceBytes;
    if (!ComputeSurfaceSize(declaration.format, declaration.width, declaration.height, surfaceBytes) ||
        !IsInProportion(surfaceBytes, size))
        return false;
    declaration.surfaceBytes = surfaceBytes;
    return true;
}

bool MatchesDeclaredSize(const FreeImageDeclaration& declaration, uint32_t reportedWidth,
                         uint32_t reportedHeight)
{
    return !declaration.declared ||
           (reportedWidth == declaration.width && reportedHeight == declaration.height);
}
