// What img2dds writes into a DDS file: the two format tables, the header
// values for each output format, the level count and the packing of pixels
// into the uncompressed layouts.
#pragma once

#include "Image/ZtIDdsLayout.h"
#include "Img2DdsOptions.h"

#include <cstdint>

class CImage;

struct FourCcFormatRow
{
    uint32_t outputFormat;
    uint32_t internalFormat; // target of CImage::Compress
    uint32_t fourCc;
};

struct UncompressedLayoutRow
{
    uint32_t outputFormat;
    uint32_t flags;
    uint32_t bitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
};

extern const FourCcFormatRow g_FourCcFormatTable[10];
extern const UncompressedLayoutRow g_UncompressedLayoutTable[19];

// Rows for an output format, searched from the last row to the first. A
// format missing from a table gives that table's row 0 (only the other road
// ever reads it).
const FourCcFormatRow& FindFourCcRow(int32_t outputFormat);
const UncompressedLayoutRow& FindUncompressedRow(int32_t outputFormat);

// Whether the file carries a mip chain flag, and how many levels it holds.
bool HasMipFlag(const ConvertOptions& options, uint32_t width, uint32_t height);
uint32_t MipLevelCount(const ConvertOptions& options, uint32_t width, uint32_t height);

// Fills every field of the header for the top level's size. For block
// formats blockRowBytes is the encoded image's pitch; uncompressed layouts
// compute their own.
void FillDdsHeader(const ConvertOptions& options, uint32_t width, uint32_t height, uint32_t blockRowBytes,
                   DDS_HEADER& header);

// Whether the header is followed by the DDS_HEADER_DXT10 extension: true for
// the block formats whose FourCC is "DX10" (BC6H and BC7).
bool TakesDx10Header(int32_t outputFormat);

// The extension that follows the header for BC6H and BC7.
void FillDdsHeaderDxt10(int32_t outputFormat, DDS_HEADER_DXT10& extension);

// Per-channel shifts and widths of a layout, worked out once per level.
struct LayoutPacking
{
    uint32_t shift[4]; // red, green, blue, alpha
    uint32_t bits[4];
    uint32_t bytesPerPixel;
};
LayoutPacking MakeLayoutPacking(const UncompressedLayoutRow& row);

// Packs one pixel given as 16-bit channels (red in bits 48-63, green 32-47,
// blue 16-31, alpha 0-15) into the layout; the low bytesPerPixel bytes are
// written, least significant first.
inline uint64_t PackPixel16(const LayoutPacking& packing, uint64_t rgba16)
{
    uint64_t value = 0;
    for (int channel = 0; channel < 4; ++channel)
    {
        if (packing.bits[channel] == 0)
            continue;
        const uint64_t field = (rgba16 >> (48 - 16 * channel)) & 0xFFFF;
        value |= (field >> (16 - packing.bits[channel])) << packing.shift[channel];
    }
    return value;
}
