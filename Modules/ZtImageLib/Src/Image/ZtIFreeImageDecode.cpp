// One FreeImage decode in the decoding child: FreeImage's header-only load
// where its reader has one, the full decode, and the conversion of each
// FreeImage pixel type into its image format. This file and the other
// FreeImage bridge files are the only ones that see FreeImage's header, whose
// Windows type names are global.
#include "Image/ZtIFreeImageDecode.h"

#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <FreeImage.h>

#include <algorithm>
#include <bit>
#include <cstring>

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

// The top level being filled: rows of pitch bytes, pixels of bytesPerPixel.
struct TargetSurface
{
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t bytesPerPixel;
};

// Calls storePixel(target, source row, x) for every pixel, the top row first.
// False when a row is missing.
template <typename StorePixel>
bool ConvertRows(const TargetSurface& surface, const RowSource& rows, StorePixel storePixel)
{
    for (uint32_t j = 0; j < surface.height; ++j)
    {
        const uint8_t* source = rows.Row(j, surface.height);
        if (source == nullptr)
            return false;
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
            storePixel(target, source, x);
    }
    return true;
}

// Integer grey samples as floats, scaled in double precision (negative
// values stay negative): R = G = B = the value, opaque.
template <typename Sample>
bool ConvertScaledGreyRows(const TargetSurface& surface, const RowSource& rows, double scale)
{
    return ConvertRows(surface, rows,
                       [scale](uint8_t* target, const uint8_t* row, uint32_t x)
                       {
                           const float g =
                               static_cast<float>(static_cast<double>(ReadAt<Sample>(row, x)) * scale);
                           StoreFloats(target, g, g, g, 1.0f);
                       });
}

// Fills the surface from the bitmap; false when the bitmap lacks what its type
// needs (a palette, colour masks, rows).
bool ConvertBitmap(const TargetSurface& surface, FIBITMAP* bitmap, FREE_IMAGE_TYPE type,
                   uint32_t bitsPerPixel, bool bottomUp)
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
        return ConvertRows(surface, rows,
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
            return ConvertRows(surface, rows,
                               [&](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint32_t pixel = ReadAt<uint16_t>(row, x);
                                   StorePixelWord(target,
                                                  PackR16G16B16A16(red.Widen(pixel), green.Widen(pixel),
                                                                   blue.Widen(pixel), 65535));
                               });
        }
        if (bitsPerPixel == 24)
            return ConvertRows(surface, rows,
                               [](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint8_t* p = row + 3 * x;
                                   StorePixelWord32(target, static_cast<uint32_t>(p[FI_RGBA_RED]) << 16 |
                                                                static_cast<uint32_t>(p[FI_RGBA_GREEN]) << 8 |
                                                                p[FI_RGBA_BLUE]);
                               });
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint8_t* p = row + 4 * x;
                               StorePixelWord32(target, PackR8G8B8A8(p[FI_RGBA_RED], p[FI_RGBA_GREEN],
                                                                     p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]));
                           });
    case FIT_UINT16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint64_t v = ReadAt<uint16_t>(row, x);
                               StorePixelWord(target, PackR16G16B16A16(v, v, v, 65535));
                           });
    case FIT_RGB16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target,
                                              PackR16G16B16A16(ReadAt<uint16_t>(row, 3 * x),
                                                               ReadAt<uint16_t>(row, 3 * x + 1),
                                                               ReadAt<uint16_t>(row, 3 * x + 2), 65535));
                           });
    case FIT_RGBA16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target, PackR16G16B16A16(ReadAt<uint16_t>(row, 4 * x),
                                                                       ReadAt<uint16_t>(row, 4 * x + 1),
                                                                       ReadAt<uint16_t>(row, 4 * x + 2),
                                                                       ReadAt<uint16_t>(row, 4 * x + 3)));
                           });
    case FIT_UINT32:
        return ConvertScaledGreyRows<uint32_t>(surface, rows, 1.0 / 4294967295.0);
    case FIT_INT32:
        return ConvertScaledGreyRows<int32_t>(surface, rows, 1.0 / 2147483647.0);
    case FIT_FLOAT:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = ReadAt<float>(row, x);
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_DOUBLE:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = static_cast<float>(ReadAt<double>(row, x));
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_RGBF:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StoreFloats(target, ReadAt<float>(row, 3 * x), ReadAt<float>(row, 3 * x + 1),
                                           ReadAt<float>(row, 3 * x + 2), 1.0f);
                           });
    case FIT_RGBAF:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           { std::memcpy(target, row + 16 * x, 16); });
    default:
        return false;
    }
}

// FreeImage keeps the rows of its bitmaps bottom row first, except those it
// reads from PFM files, which it leaves in the file's order (the bottom row
// first already).
bool IsBottomUp(int32_t fileType)
{
    return fileType != FIF_PFM;
}
} // namespace

bool IsFreeImageTargetFormat(int32_t format)
{
    return format == ZTI_PF_R8G8B8A8 || format == ZTI_PF_R16G16B16A16 || format == ZTI_PF_R8G8B8 ||
           format == ZTI_PF_R32G32B32A32F;
}

CFreeImageDecode::CFreeImageDecode(int32_t fileType, uint8_t* data, uint32_t size)
    : m_FileType(fileType), m_Stream(FreeImage_OpenMemory(data, size))
{
}

CFreeImageDecode::~CFreeImageDecode()
{
    FreeImage_Unload(m_Bitmap);
    if (m_Stream != nullptr)
        FreeImage_CloseMemory(m_Stream);
}

bool CFreeImageDecode::ReadHeader(int32_t& format, uint32_t& width, uint32_t& height)
{
    if (m_Stream == nullptr)
        return false;
    const FREE_IMAGE_FORMAT fileType = static_cast<FREE_IMAGE_FORMAT>(m_FileType);
    // Where the reader can stop after the header, the size is known before
    // any pixel is decoded; a reader that decodes anyway hands back the image.
    if (FreeImage_FIFSupportsNoPixels(fileType))
    {
        m_Bitmap = FreeImage_LoadFromMemory(fileType, m_Stream, FIF_LOAD_NOPIXELS);
        FreeImage_SeekMemory(m_Stream, 0, SEEK_SET);
    }
    else
        m_Bitmap = FreeImage_LoadFromMemory(fileType, m_Stream, 0);
    if (m_Bitmap == nullptr)
        return false;
    m_HasPixels = FreeImage_HasPixels(m_Bitmap) != 0;
    m_Format = TargetFormat(FreeImage_GetImageType(m_Bitmap), FreeImage_GetBPP(m_Bitmap));
    m_Width = FreeImage_GetWidth(m_Bitmap);
    m_Height = FreeImage_GetHeight(m_Bitmap);
    format = m_Format;
    width = m_Width;
    height = m_Height;
    return m_Format != ZTI_PF_NONE;
}

bool CFreeImageDecode::Convert(uint8_t* pixels, uint64_t bytes)
{
    if (m_Bitmap == nullptr || m_Format == ZTI_PF_NONE)
        return false;
    if (!m_HasPixels)
    {
        FreeImage_Unload(m_Bitmap);
        m_Bitmap = FreeImage_LoadFromMemory(static_cast<FREE_IMAGE_FORMAT>(m_FileType), m_Stream, 0);
        m_HasPixels = true;
        if (m_Bitmap == nullptr)
            return false;
    }
    // The decode must give what the header promised: the surface was made
    // for that.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(m_Bitmap);
    const uint32_t bitsPerPixel = FreeImage_GetBPP(m_Bitmap);
    uint32_t surfaceBytes;
    uint32_t pitch;
    if (TargetFormat(type, bitsPerPixel) != m_Format || FreeImage_GetWidth(m_Bitmap) != m_Width ||
        FreeImage_GetHeight(m_Bitmap) != m_Height ||
        !ComputeSurfaceSize(m_Format, m_Width, m_Height, surfaceBytes) || surfaceBytes != bytes ||
        !ComputeRowPitch(m_Format, m_Width, pitch))
        return false;
    const TargetSurface surface = {pixels, m_Width, m_Height, pitch, BytesPerPixel[m_Format]};
    return ConvertBitmap(surface, m_Bitmap, type, bitsPerPixel, IsBottomUp(m_FileType));
}
