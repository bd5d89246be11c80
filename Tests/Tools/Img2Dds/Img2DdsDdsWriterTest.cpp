// The DDS writer's header values and uncompressed packing, against the
// worked examples of the file format the tool writes.
#include "Img2DdsDdsWriter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Fills a header for the given format, size and row bytes, with every other option at its
// ConvertOptions default. The mipmaps and mipCount parameters let each test switch the chain on or
// off and cap its length.
DDS_HEADER HeaderFor(int32_t format, uint32_t width, uint32_t height, uint32_t blockRowBytes,
                     bool mipmaps = true, int32_t mipCount = 32)
{
    ConvertOptions options;
    options.format = format;
    options.mipmaps = mipmaps ? 1 : 0;
    options.mipCount = mipCount;
    DDS_HEADER header;
    FillDdsHeader(options, width, height, blockRowBytes, header);
    return header;
}

// Builds a four-character code from the first four bytes of text in memory order, the same order
// the header field holds. text must hold at least four bytes.
uint32_t FourCc(const char* text)
{
    uint32_t code;
    std::memcpy(&code, text, 4);
    return code;
}
} // namespace

TEST(Img2DdsDdsWriter, Dxt1WithFullChain)
{
    const DDS_HEADER header = HeaderFor(OUTPUT_FORMAT_DXT1C, 256, 256, 512);
    EXPECT_EQ(header.dwSize, 124u);
    EXPECT_EQ(header.dwFlags, 0xA1007u);
    // For a block format, the row bytes passed in are stored as the linear size unchanged.
    EXPECT_EQ(header.dwPitchOrLinearSize, 512u);
    // A 256-side image has a chain of 256, 128, 64, 32, 16, 8, 4, 2 and 1, which is 9 levels.
    EXPECT_EQ(header.dwMipMapCount, 9u);
    EXPECT_EQ(header.dwCaps, 0x401008u);
    EXPECT_EQ(header.ddspf.dwSize, 32u);
    EXPECT_EQ(header.ddspf.dwFlags, 4u);
    EXPECT_EQ(header.ddspf.dwFourCC, FourCc("DXT1"));
    EXPECT_EQ(header.ddspf.dwRGBBitCount, 0u);
    EXPECT_EQ(header.dwDepth, 0u);
    EXPECT_EQ(header.dwCaps2, 0u);
}

TEST(Img2DdsDdsWriter, Bc7WithoutMipmapsCarriesTheExtension)
{
    // With mipmaps off the count is 1. The BC7 format itself moves into the DX10 extension, which
    // is filled by a separate call.
    const DDS_HEADER header = HeaderFor(OUTPUT_FORMAT_BC7, 100, 60, 400, false);
    EXPECT_EQ(header.dwFlags, 0x80007u);
    EXPECT_EQ(header.dwPitchOrLinearSize, 400u);
    EXPECT_EQ(header.dwMipMapCount, 1u);
    EXPECT_EQ(header.dwCaps, 0x1000u);
    EXPECT_EQ(header.ddspf.dwFourCC, FourCc("DX10"));

    DDS_HEADER_DXT10 extension;
    FillDdsHeaderDxt10(OUTPUT_FORMAT_BC7, extension);
    EXPECT_EQ(extension.dxgiFormat, 98u);
    EXPECT_EQ(extension.resourceDimension, 3u);
    EXPECT_EQ(extension.miscFlag, 0u);
    EXPECT_EQ(extension.arraySize, 1u);
    EXPECT_EQ(extension.miscFlags2, 1u);
    // Refilling the extension for BC6H changes dxgiFormat from 98 to 95.
    FillDdsHeaderDxt10(OUTPUT_FORMAT_BC6H, extension);
    EXPECT_EQ(extension.dxgiFormat, 95u);
}

TEST(Img2DdsDdsWriter, UncompressedLayouts)
{
    // Uncompressed formats pass 0 row bytes, and the pitch is width times bytes per pixel: 100 x 4
    // = 400.
    const DDS_HEADER header = HeaderFor(OUTPUT_FORMAT_A8R8G8B8, 100, 50, 0, false);
    EXPECT_EQ(header.dwFlags, 0x100Fu);
    EXPECT_EQ(header.dwPitchOrLinearSize, 400u);
    EXPECT_EQ(header.ddspf.dwFlags, 0x41u);
    EXPECT_EQ(header.ddspf.dwFourCC, 0u);
    EXPECT_EQ(header.ddspf.dwRGBBitCount, 32u);
    EXPECT_EQ(header.ddspf.dwRBitMask, 0xFF0000u);
    EXPECT_EQ(header.ddspf.dwGBitMask, 0xFF00u);
    EXPECT_EQ(header.ddspf.dwBBitMask, 0xFFu);
    EXPECT_EQ(header.ddspf.dwABitMask, 0xFF000000u);

    // 3 x 3 = 9, 5 x 1 = 5 and 3 x 2 = 6, so R8G8B8, A4L4 and R5G6B5 take 3, 1 and 2 bytes per
    // pixel.
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_R8G8B8, 3, 3, 0).dwPitchOrLinearSize, 9u);
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_A4L4, 5, 5, 0).dwPitchOrLinearSize, 5u);
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_R5G6B5, 3, 3, 0).dwPitchOrLinearSize, 6u);
}

TEST(Img2DdsDdsWriter, MipFlagAndLevelCount)
{
    // A 1-wide image gets a count of 1 without the 0x20000 bit, even with mipmaps asked for. A 64
    // by 64 image capped at 1 level keeps the bit and the larger caps value.
    const DDS_HEADER thin = HeaderFor(OUTPUT_FORMAT_DXT5, 1, 256, 16);
    EXPECT_EQ(thin.dwMipMapCount, 1u);
    EXPECT_EQ(thin.dwFlags & 0x20000u, 0u);
    EXPECT_EQ(thin.dwCaps, 0x1000u);

    const DDS_HEADER single = HeaderFor(OUTPUT_FORMAT_DXT5, 64, 64, 256, true, 1);
    EXPECT_EQ(single.dwFlags & 0x20000u, 0x20000u);
    EXPECT_EQ(single.dwCaps, 0x401008u);
    EXPECT_EQ(single.dwMipMapCount, 1u);

    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_DXT5, 256, 256, 1024, true, 3).dwMipMapCount, 3u);
    // The longer side sets the count, so 256 by 64 still gives 9 levels. A cap of 0 gives 1 level
    // with the plain caps value, as with mipmaps off.
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_DXT5, 256, 64, 1024).dwMipMapCount, 9u);
    // A negative count read as unsigned is no limit at all.
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_DXT5, 256, 256, 1024, true, int32_t(0x80000000u)).dwMipMapCount, 9u);
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_DXT5, 256, 256, 1024, true, 0).dwMipMapCount, 1u);
    EXPECT_EQ(HeaderFor(OUTPUT_FORMAT_DXT5, 256, 256, 1024, true, 0).dwCaps, 0x1000u);
}

TEST(Img2DdsDdsWriter, PacksSixteenBitChannelsByTruncation)
{
    // Each channel keeps its top bits. For R5G6B5: 0x1234 >> 11 = 2, 0x5678 >> 10 = 0x15, 0x9ABC
    // >> 11 = 0x13, and 2<<11 | 0x15<<5 | 0x13 = 0x12B3.
    const uint64_t pixel = 0x123456789ABCDEF0ull; // R 0x1234, G 0x5678, B 0x9ABC, A 0xDEF0
    struct Case
    {
        int32_t format;
        uint64_t expected;
    };
    const Case cases[] = {
        {OUTPUT_FORMAT_A8R8G8B8, 0xDE12569Aull},
        {OUTPUT_FORMAT_R5G6B5, 0x12B3ull},
        {OUTPUT_FORMAT_A2B10G10R10, 0xE6A56448ull},
        {OUTPUT_FORMAT_G16R16, 0x56781234ull},
        {OUTPUT_FORMAT_A8L8, 0xDE12ull},
        {OUTPUT_FORMAT_R8G8B8, 0x12569Aull},
    };
    // A2B10G10R10 follows the same rule: A 0xDEF0 >> 14 = 3, B 0x26A, G 0x159 and R 0x48 give
    // 3<<30 | 0x26A<<20 | 0x159<<10 | 0x48 = 0xE6A56448.
    for (const Case& c : cases)
    {
        const LayoutPacking packing = MakeLayoutPacking(FindUncompressedRow(c.format));
        EXPECT_EQ(PackPixel16(packing, pixel), c.expected) << c.format;
    }
}

TEST(Img2DdsDdsWriter, TablesCoverEveryFormat)
{
    // Every format below OUTPUT_FORMAT_COUNT must be found in the table its kind selects, and the
    // row found must name that same format.
    for (int32_t format = 0; format < OUTPUT_FORMAT_COUNT; ++format)
    {
        if (IsBlockOutputFormat(format))
            EXPECT_EQ(FindFourCcRow(format).outputFormat, uint32_t(format));
        else
            EXPECT_EQ(FindUncompressedRow(format).outputFormat, uint32_t(format));
        EXPECT_EQ(TakesDx10Header(format), format == OUTPUT_FORMAT_BC6H || format == OUTPUT_FORMAT_BC7)
            << format;
    }
    EXPECT_EQ(FindFourCcRow(OUTPUT_FORMAT_BC5).fourCc, 0x32495441u); // "ATI2"
    // DXT1A and DXT1C must share one internal format.
    EXPECT_EQ(FindFourCcRow(OUTPUT_FORMAT_DXT1A).internalFormat,
              FindFourCcRow(OUTPUT_FORMAT_DXT1C).internalFormat);
}
