// Header values, format tables and uncompressed packing of the DDS writer.
#include "Img2DdsDdsWriter.h"

#include "Image/ZtIImage.h"
#include "Image/ZtIPixelFormats.h"

#include <bit>
#include <cstring>

namespace
{
// Flags for block formats with their own FourCC; the DX10 set below differs only in lacking
// DDSD_PIXELFORMAT.
constexpr uint32_t kBlockHeaderFlags =
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
constexpr uint32_t kDx10HeaderFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_LINEARSIZE;
// Uncompressed headers carry a row pitch (DDSD_PITCH) where block headers carry a linear size.
constexpr uint32_t kUncompressedHeaderFlags =
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
// Set only when HasMipFlag holds; otherwise dwCaps is just DDSCAPS_TEXTURE.
constexpr uint32_t kMipCaps = DDSCAPS_COMPLEX | DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
// Pixel-format flags of the uncompressed layouts, as files have always had
// them: G16R16 has the alpha-pixels flag without an alpha mask, and the
// luminance layouts with alpha have the mask without the flag.
constexpr uint32_t kRgbFlags = DDPF_RGB;
constexpr uint32_t kRgbAlphaFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
} // namespace

// DXT1C and DXT1A map to the same internal format and FourCC. BC6H and BC7 carry the DX10 FourCC,
// which is what makes TakesDx10Header true for them.
const FourCcFormatRow g_FourCcFormatTable[10] = {
    {OUTPUT_FORMAT_DXT1C, ZTI_PF_DXT1, DDS_FOURCC_DXT1}, {OUTPUT_FORMAT_DXT1A, ZTI_PF_DXT1, DDS_FOURCC_DXT1},
    {OUTPUT_FORMAT_DXT2, ZTI_PF_DXT2, DDS_FOURCC_DXT2},  {OUTPUT_FORMAT_DXT3, ZTI_PF_DXT3, DDS_FOURCC_DXT3},
    {OUTPUT_FORMAT_DXT4, ZTI_PF_DXT4, DDS_FOURCC_DXT4},  {OUTPUT_FORMAT_DXT5, ZTI_PF_DXT5, DDS_FOURCC_DXT5},
    {OUTPUT_FORMAT_BC4, ZTI_PF_BC4U, DDS_FOURCC_ATI1},   {OUTPUT_FORMAT_BC5, ZTI_PF_BC5U, DDS_FOURCC_ATI2},
    {OUTPUT_FORMAT_BC6H, ZTI_PF_BC6HU, DDS_FOURCC_DX10}, {OUTPUT_FORMAT_BC7, ZTI_PF_BC7, DDS_FOURCC_DX10},
};

// bitCount / 8 becomes the packed bytes per pixel, and each mask gives a channel's shift and width
// in MakeLayoutPacking; for example, A2B10G10R10 red 0x3FF gives shift 0 and 10 bits, and alpha
// 0xC0000000 gives shift 30 and 2 bits.
const UncompressedLayoutRow g_UncompressedLayoutTable[19] = {
    {OUTPUT_FORMAT_A8B8G8R8, kRgbAlphaFlags, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {OUTPUT_FORMAT_G16R16, kRgbAlphaFlags, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {OUTPUT_FORMAT_A2B10G10R10, kRgbAlphaFlags, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {OUTPUT_FORMAT_A1R5G5B5, kRgbAlphaFlags, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {OUTPUT_FORMAT_R5G6B5, kRgbFlags, 16, 0xF800, 0x7E0, 0x1F, 0},
    {OUTPUT_FORMAT_A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
    {OUTPUT_FORMAT_A8R8G8B8, kRgbAlphaFlags, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {OUTPUT_FORMAT_X8R8G8B8, kRgbFlags, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {OUTPUT_FORMAT_X8B8G8R8, kRgbFlags, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {OUTPUT_FORMAT_A2R10G10B10, kRgbAlphaFlags, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {OUTPUT_FORMAT_R8G8B8, kRgbFlags, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {OUTPUT_FORMAT_X1R5G5B5, kRgbFlags, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {OUTPUT_FORMAT_A4R4G4B4, kRgbAlphaFlags, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {OUTPUT_FORMAT_X4R4G4B4, kRgbFlags, 16, 0xF00, 0xF0, 0xF, 0},
    {OUTPUT_FORMAT_A8R3G3B2, kRgbAlphaFlags, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {OUTPUT_FORMAT_A8L8, DDPF_LUMINANCE, 16, 0xFF, 0, 0, 0xFF00},
    {OUTPUT_FORMAT_L16, DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0},
    {OUTPUT_FORMAT_L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {OUTPUT_FORMAT_A4L4, DDPF_LUMINANCE, 8, 0xF, 0, 0, 0xF0},
};

namespace
{
// Searches from the last row back, so a format listed twice resolves to its later row, and a
// format not listed falls back to row 0.
template <typename Row, size_t N> const Row& FindRow(const Row (&table)[N], int32_t outputFormat)
{
    for (size_t i = N; i-- > 0;)
    {
        if (table[i].outputFormat == uint32_t(outputFormat))
            return table[i];
    }
    return table[0];
}
} // namespace

const FourCcFormatRow& FindFourCcRow(int32_t outputFormat)
{
    return FindRow(g_FourCcFormatTable, outputFormat);
}

const UncompressedLayoutRow& FindUncompressedRow(int32_t outputFormat)
{
    return FindRow(g_UncompressedLayoutTable, outputFormat);
}

bool TakesDx10Header(int32_t outputFormat)
{
    // The block check comes first, so a non-block format is never looked up in the FourCC table.
    return IsBlockOutputFormat(outputFormat) && FindFourCcRow(outputFormat).fourCc == DDS_FOURCC_DX10;
}

bool HasMipFlag(const ConvertOptions& options, uint32_t width, uint32_t height)
{
    // Both sides must exceed 1, so a 1 x N or N x 1 image gets a single level and no mipmap flag.
    return options.mipmaps != 0 && uint32_t(options.mipCount) >= 1 && width > 1 && height > 1;
}

uint32_t MipLevelCount(const ConvertOptions& options, uint32_t width, uint32_t height)
{
    if (!HasMipFlag(options, width, height))
        return 1;
    // Counts halvings until both sides reach zero, which is floor(log2(larger side)) + 1; 256 x 64
    // gives 9 levels, then capped by mipCount.
    uint32_t chain = 0;
    while (width != 0 || height != 0)
    {
        ++chain;
        width >>= 1;
        height >>= 1;
    }
    const uint32_t limit = uint32_t(options.mipCount);
    return chain < limit ? chain : limit;
}

void FillDdsHeader(const ConvertOptions& options, uint32_t width, uint32_t height, uint32_t blockRowBytes,
                   DDS_HEADER& header)
{
    // Zeroing first leaves every field not set below, including the masks of block formats, at 0.
    std::memset(&header, 0, sizeof header);
    header.dwSize = sizeof(DDS_HEADER);
    header.dwHeight = height;
    header.dwWidth = width;
    header.ddspf.dwSize = sizeof(DDS_PIXELFORMAT);

    if (IsBlockOutputFormat(options.format))
    {
        const FourCcFormatRow& row = FindFourCcRow(options.format);
        header.dwFlags = TakesDx10Header(options.format) ? kDx10HeaderFlags : kBlockHeaderFlags;
        // For block formats, the caller's encoded row byte count goes into the size field as it
        // is.
        header.dwPitchOrLinearSize = blockRowBytes;
        header.ddspf.dwFlags = DDPF_FOURCC;
        header.ddspf.dwFourCC = row.fourCc;
    }
    else
    {
        const UncompressedLayoutRow& row = FindUncompressedRow(options.format);
        header.dwFlags = kUncompressedHeaderFlags;
        // Rounds the row's bits up to whole bytes in 64 bits so width times bitCount cannot
        // overflow; R5G6B5 at width 3 gives 48 bits, which is 6 bytes.
        header.dwPitchOrLinearSize = uint32_t((uint64_t(row.bitCount) * width + 7) >> 3);
        header.ddspf.dwFlags = row.flags;
        header.ddspf.dwRGBBitCount = row.bitCount;
        header.ddspf.dwRBitMask = row.redMask;
        header.ddspf.dwGBitMask = row.greenMask;
        header.ddspf.dwBBitMask = row.blueMask;
        header.ddspf.dwABitMask = row.alphaMask;
    }

    // This is 1 whenever the flag test below fails, so the count is always at least 1.
    header.dwMipMapCount = MipLevelCount(options, width, height);
    if (HasMipFlag(options, width, height))
    {
        header.dwFlags |= DDSD_MIPMAPCOUNT;
        header.dwCaps = kMipCaps;
    }
    else
    {
        header.dwCaps = DDSCAPS_TEXTURE;
    }
}

void FillDdsHeaderDxt10(int32_t outputFormat, DDS_HEADER_DXT10& extension)
{
    std::memset(&extension, 0, sizeof extension);
    // Any format other than BC6H is written as BC7.
    extension.dxgiFormat = outputFormat == OUTPUT_FORMAT_BC6H ? DXGI_FORMAT_BC6H_UF16 : DXGI_FORMAT_BC7_UNORM;
    extension.resourceDimension = D3D10_RESOURCE_DIMENSION_TEXTURE2D;
    extension.miscFlag = 0;
    extension.arraySize = 1;
    extension.miscFlags2 = DDS_ALPHA_MODE_STRAIGHT;
}

LayoutPacking MakeLayoutPacking(const UncompressedLayoutRow& row)
{
    const uint32_t masks[4] = {row.redMask, row.greenMask, row.blueMask, row.alphaMask};
    LayoutPacking packing{};
    for (int channel = 0; channel < 4; ++channel)
    {
        // countr_zero of an empty mask would be 32, so absent channels get shift 0 along with 0
        // bits, and the packers skip channels with 0 bits.
        packing.shift[channel] = masks[channel] ? uint32_t(std::countr_zero(masks[channel])) : 0;
        packing.bits[channel] = uint32_t(std::popcount(masks[channel]));
    }
    // Every table bit count is a multiple of 8, so the division is exact; R8G8B8 gives 3 bytes.
    packing.bytesPerPixel = row.bitCount / 8;
    return packing;
}
