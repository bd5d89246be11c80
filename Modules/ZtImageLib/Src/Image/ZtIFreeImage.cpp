// The FreeImage bridge: the start and stop of the library, and CImage::LoadFreeImage,
// which decodes every format that no built-in reader takes and turns each FreeImage
// pixel type into one of the image formats (rows top-down, one level, linear,
// values copied without scaling or clamping). A file reaches the decoder only
// after the checks of ZtIFreeImageInput and, where FreeImage can stop after the
// header, a look at the header alone, whose image the caller's size check is
// asked about then (other images once decoded). This file and
// ZtIFreeImageInput.cpp are the only ones that see FreeImage's header, whose
// Windows type names are global.
#include "Image/ZtIFreeImageInput.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"

#include <FreeImage.h>

#include <algorithm>
#include <bit>
#include <cstring>

void InitializeImageLibrary()
{
    FreeImage_Initialise(TRUE);
}

void ShutdownImageLibrary()
{
    FreeImage_DeInitialise();
}

namespace
{
// The image format a FreeImage pixel type becomes; ZTI_PF_NONE for those that are refused.
int32_t TargetFormat(FREE_IMAGE_TYPE type, uint32_t bitsPerPixel)
{
    switch (type)
    {
    case FIT_BITMAP:
        switch (bitsPerPixel)
        {
        case 1:
        case 4:
        case 8:
        case 32:
            return ZTI_PF_R8G8B8A8;
        case 16:
            return ZTI_PF_R16G16B16A16;
        case 24:
            return ZTI_PF_R8G8B8;
        default:
            return ZTI_PF_NONE;
        }
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        return ZTI_PF_R16G16B16A16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
    case FIT_DOUBLE:
    case FIT_RGBF:
    case FIT_RGBAF:
        return ZTI_PF_R32G32B32A32F;
    default:
        return ZTI_PF_NONE;
    }
}

uint32_t PackR8G8B8A8(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r << 24 | g << 16 | b << 8 | a;
}

uint64_t PackR16G16B16A16(uint64_t r, uint64_t g, uint64_t b, uint64_t a)
{
    return r << 48 | g << 32 | b << 16 | a;
}

void StoreFloats(uint8_t* target, float r, float g, float b, float a)
{
    const float rgba[4] = {r, g, b, a};
    std::memcpy(target, rgba, sizeof(rgba));
}

template <typename T> T ReadAt(const uint8_t* row, uint32_t index)
{
    T value;
    std::memcpy(&value, row + sizeof(T) * index, sizeof(T));
    return value;
}

// The palette as R8G8B8A8 words, one for every index of the bit depth. FreeImage
// leaves the palette's fourth byte at 0 and keeps a file's palette transparency in
// a separate table, so entries are opaque unless that table gives them an alpha.
// Indices past the palette's end are opaque black.
void BuildPalette(FIBITMAP* bitmap, const RGBQUAD* palette, uint32_t bitsPerPixel, uint32_t* words)
{
    const uint32_t indices = 1u << bitsPerPixel;
    const uint32_t colours = std::min<uint32_t>(FreeImage_GetColorsUsed(bitmap), indices);
    const uint32_t alphaCount = FreeImage_GetTransparencyCount(bitmap);
    const BYTE* alphas = FreeImage_GetTransparencyTable(bitmap);
    for (uint32_t i = 0; i < indices; ++i)
    {
        const uint32_t alpha = alphas != nullptr && i < alphaCount ? alphas[i] : 255;
        words[i] = i < colours
                       ? PackR8G8B8A8(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, alpha)
                       : PackR8G8B8A8(0, 0, 0, 255);
    }
}

// One colour channel of a 16-bit bitmap, described by its mask and widened to 16 bits.
struct MaskedChannel
{
    uint32_t mask;
    uint32_t shift;
    uint64_t max;

    explicit MaskedChannel(uint32_t channelMask)
        : mask(channelMask),
          shift(channelMask != 0 ? static_cast<uint32_t>(std::countr_zero(channelMask)) : 0),
          max(channelMask >> shift)
    {
    }

    uint64_t Widen(uint32_t pixel) const { return (((pixel & mask) >> shift) * 65535 + max / 2) / max; }
};

// The rows of a bitmap, top row first: FreeImage's scan lines bottom row first,
// unless it holds them the other way round.
struct RowSource
{
    FIBITMAP* bitmap;
    bool bottomUp;

    const uint8_t* Row(uint32_t j, uint32_t height) const
    {
        return FreeImage_GetScanLine(bitmap, static_cast<int>(bottomUp ? height - 1 - j : j));
    }
};

// Calls storePixel(target, source row, x) for every pixel, the top row first.
// False when a row is missing.
template <typename StorePixel> bool ConvertRows(CImage& image, const RowSource& rows, StorePixel storePixel)
{
    const uint32_t width = image.m_Width;
    const uint32_t height = image.m_Height;
    for (uint32_t j = 0; j < height; ++j)
    {
        const uint8_t* source = rows.Row(j, height);
        if (source == nullptr)
            return false;
        uint8_t* target = image.m_Pixels.GetData() + RowOffset(image.m_Pitch, j);
        for (uint32_t x = 0; x < width; ++x, target += image.m_BytesPerPixel)
            storePixel(target, source, x);
    }
    return true;
}

// Fills the created image from the bitmap; false when the bitmap lacks what its
// type needs (a palette, colour masks, rows).
bool ConvertBitmap(CImage& image, FIBITMAP* bitmap, FREE_IMAGE_TYPE type, uint32_t bitsPerPixel,
                   bool bottomUp)
{
    const RowSource rows = {bitmap, bottomUp};
    if (type == FIT_BITMAP && bitsPerPixel <= 8)
    {
        const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        if (palette == nullptr)
            return false;
        uint32_t words[256];
        BuildPalette(bitmap, palette, bitsPerPixel, words);
        // Index of pixel x: the leftmost pixel in the most significant bits of its byte.
        const uint32_t perByteShift = bitsPerPixel == 1 ? 3 : bitsPerPixel == 4 ? 1 : 0;
        const uint32_t indexMask = (1u << bitsPerPixel) - 1;
        const uint32_t lastSlot = (1u << perByteShift) - 1;
        return ConvertRows(image, rows,
                           [&](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint32_t slot = lastSlot - (x & lastSlot);
                               const uint32_t index =
                                   row[x >> perByteShift] >> (slot * bitsPerPixel) & indexMask;
                               StorePixelWord32(target, words[index]);
                           });
    }
    switch (type)
    {
    case FIT_BITMAP:
        if (bitsPerPixel == 16)
        {
            const MaskedChannel red(FreeImage_GetRedMask(bitmap));
            const MaskedChannel green(FreeImage_GetGreenMask(bitmap));
            const MaskedChannel blue(FreeImage_GetBlueMask(bitmap));
            if (red.mask == 0 || green.mask == 0 || blue.mask == 0)
                return false;
            return ConvertRows(image, rows,
                               [&](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint32_t pixel = ReadAt<uint16_t>(row, x);
                                   StorePixelWord(target,
                                                  PackR16G16B16A16(red.Widen(pixel), green.Widen(pixel),
                                                                   blue.Widen(pixel), 65535));
                               });
        }
        if (bitsPerPixel == 24)
            return ConvertRows(image, rows,
                               [](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint8_t* p = row + 3 * x;
                                   StorePixelWord32(target, static_cast<uint32_t>(p[FI_RGBA_RED]) << 16 |
                                                                static_cast<uint32_t>(p[FI_RGBA_GREEN]) << 8 |
                                                                p[FI_RGBA_BLUE]);
                               });
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint8_t* p = row + 4 * x;
                               StorePixelWord32(target, PackR8G8B8A8(p[FI_RGBA_RED], p[FI_RGBA_GREEN],
                                                                     p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]));
                           });
    case FIT_UINT16:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint64_t v = ReadAt<uint16_t>(row, x);
                               StorePixelWord(target, PackR16G16B16A16(v, v, v, 65535));
                           });
    case FIT_RGB16:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target,
                                              PackR16G16B16A16(ReadAt<uint16_t>(row, 3 * x),
                                                               ReadAt<uint16_t>(row, 3 * x + 1),
                                                               ReadAt<uint16_t>(row, 3 * x + 2), 65535));
                           });
    case FIT_RGBA16:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target, PackR16G16B16A16(ReadAt<uint16_t>(row, 4 * x),
                                                                       ReadAt<uint16_t>(row, 4 * x + 1),
                                                                       ReadAt<uint16_t>(row, 4 * x + 2),
                                                                       ReadAt<uint16_t>(row, 4 * x + 3)));
                           });
    case FIT_UINT32:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = static_cast<float>(
                                   static_cast<double>(ReadAt<uint32_t>(row, x)) * (1.0 / 4294967295.0));
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_INT32:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = static_cast<float>(
                                   static_cast<double>(ReadAt<int32_t>(row, x)) * (1.0 / 2147483647.0));
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_FLOAT:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = ReadAt<float>(row, x);
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_DOUBLE:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = static_cast<float>(ReadAt<double>(row, x));
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_RGBF:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StoreFloats(target, ReadAt<float>(row, 3 * x), ReadAt<float>(row, 3 * x + 1),
                                           ReadAt<float>(row, 3 * x + 2), 1.0f);
                           });
    case FIT_RGBAF:
        return ConvertRows(image, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           { std::memcpy(target, row + 16 * x, 16); });
    default:
        return false;
    }
}

// The format and size of the image FreeImage's header-only load reported;
// format ZTI_PF_NONE when the file was not looked at that way.
struct HeaderImage
{
    int32_t format = ZTI_PF_NONE;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Asks FreeImage for the header of the file alone where its reader can give
// one, and refuses, before any pixel is decoded, an image of a type that is
// not taken, that the image object cannot hold, or that is out of all
// proportion to the file; an accepted header's image is handed back in
// headerImage. Readers that cannot stop after the header decode the whole
// image here; it is handed back in decoded then.
bool IsHeaderAcceptable(FREE_IMAGE_FORMAT fileType, FIMEMORY* stream, const uint8_t* data, uint32_t size,
                        FIBITMAP*& decoded, HeaderImage& headerImage)
{
    decoded = nullptr;
    uint32_t surfaceBytes;
    if (!FreeImage_FIFSupportsNoPixels(fileType))
    {
        uint32_t width, height;
        int32_t format;
        return !DeclaredSizeForFreeImage(fileType, data, size, width, height, format) ||
               (ComputeSurfaceSize(format, width, height, surfaceBytes) &&
                IsInProportion(surfaceBytes, size));
    }
    FIBITMAP* header = FreeImage_LoadFromMemory(fileType, stream, FIF_LOAD_NOPIXELS);
    if (header != nullptr && FreeImage_HasPixels(header))
    {
        decoded = header;
        return true;
    }
    const int32_t format = TargetFormat(FreeImage_GetImageType(header), FreeImage_GetBPP(header));
    const bool acceptable =
        header != nullptr && format != ZTI_PF_NONE &&
        ComputeSurfaceSize(format, FreeImage_GetWidth(header), FreeImage_GetHeight(header), surfaceBytes) &&
        IsInProportion(surfaceBytes, size);
    if (acceptable)
        headerImage = {format, FreeImage_GetWidth(header), FreeImage_GetHeight(header)};
    FreeImage_Unload(header);
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    return acceptable;
}

// Whether the caller's check refuses an image of this format and size; one
// that no level can hold is left for the image's creation to refuse.
bool IsRefusedByCheck(const ImageSizeCheck* sizeCheck, int32_t format, uint32_t width, uint32_t height)
{
    uint32_t surfaceBytes;
    return format != ZTI_PF_NONE && ComputeSurfaceSize(format, width, height, surfaceBytes) &&
           !AcceptsImageSize(sizeCheck, format, width, height);
}
} // namespace

uint32_t CImage::LoadFreeImage(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck)
{
    // FreeImage only reads through the stream, but its signature wants a mutable pointer.
    FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(data), size);
    if (stream == nullptr)
        return ZTI_READ_DECLINED;
    const FREE_IMAGE_FORMAT fileType = FreeImage_GetFileTypeFromMemory(stream, 0);
    FIBITMAP* bitmap = nullptr;
    HeaderImage header;
    // FreeImage's TGA reader trusts the packets, and writes past its bitmap
    // when they run over the image.
    if (fileType == FIF_UNKNOWN || !HoldsDataForFreeImage(fileType, data, size) ||
        (fileType == FIF_TARGA && !IsSoundTgaForFreeImage(data, size)) ||
        !IsHeaderAcceptable(fileType, stream, data, size, bitmap, header))
    {
        FreeImage_CloseMemory(stream);
        return ZTI_READ_DECLINED;
    }
    // The caller's check is asked before the decode where the header alone
    // gave the image, and after it otherwise; a refusal ends the load.
    if (IsRefusedByCheck(sizeCheck, header.format, header.width, header.height))
    {
        FreeImage_CloseMemory(stream);
        return ZTI_READ_BROKEN;
    }
    // A null bitmap reads as 0 x 0 of an unknown type and is refused below.
    if (bitmap == nullptr)
        bitmap = FreeImage_LoadFromMemory(fileType, stream, 0);
    const uint32_t width = FreeImage_GetWidth(bitmap);
    const uint32_t height = FreeImage_GetHeight(bitmap);
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const uint32_t bitsPerPixel = FreeImage_GetBPP(bitmap);

    // Create refuses sizes whose surface does not fit the 32-bit level fields.
    // FreeImage keeps the rows of its bitmaps bottom row first, except those it
    // reads from PFM files, which it leaves in the file's order (the bottom row
    // first already).
    const int32_t format = TargetFormat(type, bitsPerPixel);
    uint32_t result = ZTI_READ_DECLINED;
    if (header.format == ZTI_PF_NONE && IsRefusedByCheck(sizeCheck, format, width, height))
        result = ZTI_READ_BROKEN;
    else if (format != ZTI_PF_NONE && Create(format, width, height, 1, 1) &&
             ConvertBitmap(*this, bitmap, type, bitsPerPixel, fileType != FIF_PFM))
        result = ZTI_READ_LOADED;
    FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(stream);
    return result;
}
