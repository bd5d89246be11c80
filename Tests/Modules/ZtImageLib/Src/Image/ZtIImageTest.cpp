// CImage's life cycle: creation with its level chain, copying, emptying, the
// layout check of loaded images and the DDS code table.
#include "Image/ZtIImage.h"

#include "Image/ZtIDdsLayout.h"
#include "ImageTestSupport.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{
// Byte sizes of every level in chain order, top level first.
std::vector<uint32_t> LevelSizes(const CImage& image)
{
    std::vector<uint32_t> sizes;
    for (uint32_t k = 0; k < GetImageLevelCount(image); ++k)
        sizes.push_back(GetImageLevel(image, k).GetSize());
    return sizes;
}

// An empty level counts as all zero.
bool AllZero(const CByteVector& level)
{
    for (uint8_t byte : level)
        if (byte != 0)
            return false;
    return true;
}

// A default image has no format, is marked linear and uses g_pDefaultAllocator for both its top
// level and its mip list; Reset must restore exactly that, releasing the mip list's capacity too,
// even after a Create with last argument 0 left it non-linear.
TEST(Image, ConstructedAndResetImagesAreEmptyAndLinear)
{
    CImage image;
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(image.m_Width, 0u);
    EXPECT_EQ(image.m_Pitch, 0u);
    EXPECT_EQ(image.m_Linear, 1u);
    EXPECT_EQ(image.m_Pixels.GetAllocator(), g_pDefaultAllocator);
    EXPECT_EQ(image.m_MipLevels.GetAllocator(), g_pDefaultAllocator);

    ASSERT_EQ(image.Create(ZTI_PF_R8G8B8A8, 8, 8, 0, 0), 1u);
    image.Reset();
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(image.m_Width, 0u);
    EXPECT_EQ(image.m_Height, 0u);
    EXPECT_EQ(image.m_Pixels.GetData(), nullptr);
    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    EXPECT_EQ(image.m_MipLevels.GetCapacity(), 0u);
    EXPECT_EQ(image.m_Pitch, 0u);
    EXPECT_EQ(image.m_BytesPerPixel, 0u);
    EXPECT_EQ(image.m_Linear, 1u);
}

TEST(Image, CreateBuildsTheLevelChain)
{
    struct Case
    {
        int32_t format;
        uint32_t width;
        uint32_t height;
        uint32_t levels;
        std::vector<uint32_t> sizes;
        uint32_t pitch;
        uint32_t bytesPerPixel;
    };
    // A level count of 0 asks for the whole chain and 10 is cut to it. Non-block levels hold pitch
    // x height plus 8 (4x4 R8G8B8A8: 64 + 8 = 72, then 24, 12), block levels whole blocks (BC5U
    // 1x16: 1x4 blocks x 16 = 64, then 32 and three single blocks of 16), and a block format's
    // pixel size is its block size.
    const Case cases[] = {
        {ZTI_PF_R8G8B8A8, 4, 1, 0, {24, 16, 12}, 16, 4},
        {ZTI_PF_R8G8B8A8, 4, 1, 2, {24, 16}, 16, 4},
        {ZTI_PF_R8G8B8A8, 4, 4, 10, {72, 24, 12}, 16, 4},
        {ZTI_PF_R8G8B8A8, 4, 4, 1, {72}, 16, 4},
        {ZTI_PF_DXT1, 5, 5, 1, {32}, 16, 8},
        {ZTI_PF_BC4S, 8, 8, 0, {32, 8, 8, 8}, 16, 8},
        {ZTI_PF_BC5U, 1, 16, 0, {64, 32, 16, 16, 16}, 16, 16},
        {ZTI_PF_R32G32B32A32F, 0, 0, 1, {8}, 0, 16},
        {ZTI_PF_R32G32B32A32F, 0, 0, 0, {8}, 0, 16},
        {ZTI_PF_BC7, 0, 0, 0, {0}, 0, 16},
        {ZTI_PF_R8G8B8, 1, 1, 1, {11}, 3, 3},
        {ZTI_PF_R16G16B16A16F, 3, 2, 0, {56, 16}, 24, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x " << c.height
                                        << ", " << c.levels << " levels");
        CImage image;
        ASSERT_EQ(image.Create(c.format, c.width, c.height, c.levels, 0), 1u);
        EXPECT_EQ(LevelSizes(image), c.sizes);
        EXPECT_EQ(image.m_Pitch, c.pitch);
        EXPECT_EQ(image.m_BytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(image.m_Linear, 0u);
        // Every new level, spare bytes included, starts zeroed.
        for (uint32_t k = 0; k < GetImageLevelCount(image); ++k)
            EXPECT_TRUE(AllZero(GetImageLevel(image, k))) << "level " << k;
        // Each created case must also pass ValidateImage.
        EXPECT_EQ(ValidateImage(image), 1u);
    }
}

TEST(Image, CreateRefusesUnknownFormatsAndOversizedLevels)
{
    struct Case
    {
        int32_t format;
        uint32_t width;
        uint32_t height;
    };
    // Each size overflows 32 bits: 0x10000 x 0x10000 x 4 is 2^34, 0x10000000 x 16 is a 2^32 pitch,
    // and 0x20000 square DXT5 is 2^30 blocks x 16.
    const Case cases[] = {
        {ZTI_PF_NONE, 4, 4},
        {10, 4, 4},
        {-3, 4, 4},
        {ZTI_PF_R8G8B8A8, 0x40000000u, 1}, // 2^32 + 8 bytes would wrap to 8
        {ZTI_PF_R8G8B8A8, 0x10000u, 0x10000u},
        {ZTI_PF_R32G32B32A32F, 0x10000000u, 0},
        {ZTI_PF_DXT5, 0x20000u, 0x20000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x " << c.height);
        CImage image;
        // A refused Create leaves no levels and a pitch of 0, which ValidateImage then refuses
        // too.
        EXPECT_EQ(image.Create(c.format, c.width, c.height, 0, 1), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
        EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
        EXPECT_EQ(image.m_Pitch, 0u);
        EXPECT_EQ(ValidateImage(image), 0u);
    }

    // A zero-wide top level is tiny, but its zero side becomes 1 in the next
    // level, which may then be far larger than the 32-bit fields hold.
    const Case tallCases[] = {
        {ZTI_PF_R32G32B32A32F, 0, 0x20000000u},
        {ZTI_PF_DXT1, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : tallCases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x " << c.height);
        CImage image;
        // Level 1 of the float case is 1 x 0x10000000, 16 x 2^28 = 2^32 bytes; that of the DXT1
        // case is 1 x 0x7FFFFFFF, 0x20000000 blocks x 8 = 2^32.
        EXPECT_EQ(image.Create(c.format, c.width, c.height, 0, 1), 0u);
        EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    }
}

TEST(Image, CopyHasEqualBytesAndIndependentStorage)
{
    CImage source;
    ASSERT_EQ(source.Create(ZTI_PF_R5G6B5, 4, 4, 3, 0), 1u);
    for (uint32_t k = 0; k < 3; ++k)
    {
        CByteVector& level = GetImageLevel(source, k);
        for (uint32_t i = 0; i < level.GetSize(); ++i)
            level[i] = (uint8_t)(17 * k + i);
    }

    CImage copy;
    ASSERT_EQ(copy.Create(ZTI_PF_BC7, 64, 64, 0, 1), 1u); // replaced whole
    copy = source;
    EXPECT_EQ(copy.m_Width, 4u);
    EXPECT_EQ(copy.m_Height, 4u);
    EXPECT_EQ(copy.m_Format, ZTI_PF_R5G6B5);
    // R5G6B5 takes 2 bytes per pixel, so 4 wide gives a pitch of 8.
    EXPECT_EQ(copy.m_Pitch, 8u);
    EXPECT_EQ(copy.m_BytesPerPixel, 2u);
    EXPECT_EQ(copy.m_Linear, 0u);
    ASSERT_EQ(LevelSizes(copy), LevelSizes(source));
    for (uint32_t k = 0; k < 3; ++k)
    {
        const CByteVector& a = GetImageLevel(source, k);
        const CByteVector& b = GetImageLevel(copy, k);
        // Equal bytes in separate buffers: the change below to the copy's last level must not
        // reach the source.
        EXPECT_NE(a.GetData(), b.GetData());
        EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetSize()), 0) << "level " << k;
    }
    GetImageLevel(copy, 2)[0] ^= 0xFF;
    EXPECT_NE(GetImageLevel(copy, 2)[0], GetImageLevel(source, 2)[0]);

    // Assigning an image to itself keeps it.
    CImage& same = copy;
    // Self-assignment through a reference must keep every level and byte.
    copy = same;
    EXPECT_EQ(LevelSizes(copy), LevelSizes(source));
    EXPECT_EQ(std::memcmp(copy.m_Pixels.GetData(), source.m_Pixels.GetData(), source.m_Pixels.GetSize()), 0);

    // A copy of an empty image is empty.
    CImage empty;
    copy = empty;
    EXPECT_EQ(copy.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(copy.m_Pixels.GetSize(), 0u);
    EXPECT_EQ(copy.m_MipLevels.GetSize(), 0u);
}

TEST(Image, WithoutStorage)
{
    CEmptyAllocator noStorage;
    CImage source;
    ASSERT_EQ(source.Create(ZTI_PF_R8G8B8A8, 4, 4, 0, 1), 1u);

    // Create keeps the size and format but has no pixels and no pitch.
    CImage image;
    UseTopLevelAllocator(image, &noStorage);
    EXPECT_EQ(image.Create(ZTI_PF_R8G8B8A8, 4, 4, 0, 1), 0u);
    EXPECT_EQ(image.m_Width, 4u);
    EXPECT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
    EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    EXPECT_EQ(image.m_Pitch, 0u);

    // A copy that cannot get storage throws and leaves the image empty rather
    // than claiming levels it does not hold.
    try
    {
        // Assignment signals the failure by throwing a ZTSTD_ERRORS value, not by a return code;
        // the image must then be fully empty, format included.
        image = source;
        ADD_FAILURE() << "no exception";
    }
    catch (ZTSTD_ERRORS error)
    {
        EXPECT_EQ(error, ZTSTD_E_OUTOFMEMORY);
    }
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(image.m_Width, 0u);
    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);

    // CopyImage reports the same failure by its return value.
    EXPECT_EQ(CopyImage(source, image), 0u);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    CImage copy;
    // With default storage the same call succeeds and matches every level size.
    ASSERT_EQ(CopyImage(source, copy), 1u);
    EXPECT_EQ(LevelSizes(copy), LevelSizes(source));

    // Convert reports the failed creation the same way.
    CImage floats;
    UseTopLevelAllocator(floats, &noStorage);
    try
    {
        // The target's top level uses noStorage, so the conversion throws ZTSTD_E_OUTOFMEMORY like
        // the assignment above.
        source.Convert(ZTI_PF_R32G32B32A32F, floats);
        ADD_FAILURE() << "no exception";
    }
    catch (ZTSTD_ERRORS error)
    {
        EXPECT_EQ(error, ZTSTD_E_OUTOFMEMORY);
    }
}

// UpdatePitch derives m_Pitch and m_BytesPerPixel from m_Format and m_Width alone; a block format
// counts blocks, so DXT3 at width 7 is 2 blocks x 16 = 32 with 16 as pixel size, and an unknown
// format gives 0 for both.
TEST(Image, UpdatePitchFollowsFormatAndWidth)
{
    CImage image;
    image.m_Width = 7;
    image.m_Format = ZTI_PF_R8G8B8;
    image.UpdatePitch();
    EXPECT_EQ(image.m_Pitch, 21u);
    EXPECT_EQ(image.m_BytesPerPixel, 3u);
    image.m_Format = ZTI_PF_DXT3;
    image.UpdatePitch();
    EXPECT_EQ(image.m_Pitch, 32u);
    EXPECT_EQ(image.m_BytesPerPixel, 16u);
    image.m_Format = 57; // as a native file's format byte could say
    image.UpdatePitch();
    EXPECT_EQ(image.m_Pitch, 0u);
    EXPECT_EQ(image.m_BytesPerPixel, 0u);
    image.m_Format = ZTI_PF_R32G32B32A32F;
    // 0x10000000 x 16 is 2^32, so the pitch is reported as 0 rather than wrapped.
    image.m_Width = 0x10000000u;
    image.UpdatePitch();
    EXPECT_EQ(image.m_Pitch, 0u);
}

TEST(Image, ValidateImageRefusesLayoutsThatDoNotMatchTheirSizes)
{
    CImage good;
    ASSERT_EQ(good.Create(ZTI_PF_R8G8B8A8, 4, 2, 0, 1), 1u);
    ASSERT_EQ(ValidateImage(good), 1u);

    struct Case
    {
        const char* what;
        void (*spoil)(CImage&);
    };
    // good is 4x2 with levels 4x2, 2x1 and 1x1, so m_MipLevels[1] is the 1x1 level of 4 + 8 bytes;
    // switching to R8G8B8 breaks the match of pitch 16 and pixel size 4 with that format's 12 and
    // 3.
    const Case cases[] = {
        {"unknown format", [](CImage& i) { i.m_Format = 42; }},
        {"format without pixels", [](CImage& i) { i.m_Format = ZTI_PF_NONE; }},
        {"wrong pitch", [](CImage& i) { i.m_Pitch = 12; }},
        {"wrong pixel size", [](CImage& i) { i.m_BytesPerPixel = 3; }},
        {"other format of the same size", [](CImage& i) { i.m_Format = ZTI_PF_R8G8B8; }},
        {"short top level", [](CImage& i) { i.m_Pixels.Resize(i.m_Pixels.GetSize() - 1); }},
        {"long top level", [](CImage& i) { i.m_Pixels.Resize(i.m_Pixels.GetSize() + 1); }},
        {"short mip level", [](CImage& i) { i.m_MipLevels[1].Resize(4); }},
        {"level past the chain", [](CImage& i) { i.m_MipLevels.Push(i.m_MipLevels[1]); }},
        {"taller than stored", [](CImage& i) { i.m_Height = 3; }},
    };
    // Each case spoils a fresh copy of good, so one spoil never carries into the next.
    for (const Case& c : cases)
    {
        CImage image;
        image = good;
        c.spoil(image);
        EXPECT_EQ(ValidateImage(image), 0u) << c.what;
    }

    // Block images may go on past the 1x1 level, as DDS files do; each further
    // level is one block.
    CImage blocks;
    ASSERT_EQ(blocks.Create(ZTI_PF_DXT1, 4, 4, 0, 1), 1u);
    CByteVector block;
    ASSERT_EQ(block.Resize(8), 1u);
    ASSERT_EQ(blocks.m_MipLevels.Push(block), 1u);
    ASSERT_EQ(blocks.m_MipLevels.Push(block), 1u);
    // DXT1 4x4 has levels 4x4, 2x2 and 1x1 of 8 bytes each; two more 8-byte levels pass, while a
    // 16-byte level is not one DXT1 block and fails.
    EXPECT_EQ(ValidateImage(blocks), 1u);
    ASSERT_EQ(block.Resize(16), 1u);
    ASSERT_EQ(blocks.m_MipLevels.Push(block), 1u);
    EXPECT_EQ(ValidateImage(blocks), 0u);
}

TEST(Image, DdsCodeToFormat)
{
    struct Case
    {
        uint32_t code;
        int32_t format;
    };
    // Several formats are reached both by a four-character code and by a number; codes outside the
    // table, a DX10 code and the reversed byte order of a known code give ZTI_PF_NONE.
    const Case cases[] = {
        {MakeFourCC('D', 'X', 'T', '1'), ZTI_PF_DXT1},
        {71, ZTI_PF_DXT1},
        {MakeFourCC('D', 'X', 'T', '2'), ZTI_PF_DXT2},
        {MakeFourCC('D', 'X', 'T', '3'), ZTI_PF_DXT3},
        {74, ZTI_PF_DXT3},
        {MakeFourCC('D', 'X', 'T', '4'), ZTI_PF_DXT4},
        {MakeFourCC('D', 'X', 'T', '5'), ZTI_PF_DXT5},
        {77, ZTI_PF_DXT5},
        {MakeFourCC('A', 'T', 'I', '1'), ZTI_PF_BC4U},
        {80, ZTI_PF_BC4U},
        {81, ZTI_PF_BC4S},
        {0x32495441, ZTI_PF_BC5U}, // "ATI2"
        {83, ZTI_PF_BC5U},
        {84, ZTI_PF_BC5S},
        {95, ZTI_PF_BC6HU},
        {96, ZTI_PF_BC6HS},
        {98, ZTI_PF_BC7},
        {99, ZTI_PF_BC7_SRGB},
        {82, ZTI_PF_NONE},
        {28, ZTI_PF_NONE},
        {0, ZTI_PF_NONE},
        {MakeFourCC('D', 'X', '1', '0'), ZTI_PF_NONE},
        {MakeFourCC('1', 'T', 'X', 'D'), ZTI_PF_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DdsCodeToFormat(c.code), c.format) << "code 0x" << std::hex << c.code;
}
} // namespace
