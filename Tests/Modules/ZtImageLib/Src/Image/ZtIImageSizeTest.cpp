// Level sizes: the surface, block and pitch sizes of every format, and the
// refusal of every size that does not fit its 32-bit field.
#include "Image/ZtIImageSize.h"

#include <gtest/gtest.h>

namespace
{
// One expectation for the surface-size functions: a format and top-level size, whether the byte
// count fits in 32 bits, and that count when it does.
struct SurfaceCase
{
    int32_t format;
    uint32_t width;
    uint32_t height;
    bool fits;
    uint32_t bytes;
};

TEST(ImageSize, SurfaceSizesOfEveryKindOfFormat)
{
    // Non-block sizes here are pitch x height plus 8, so 4x1 R8G8B8A8 is 16 + 8 = 24 and 0x0 is 8.
    // Block sizes count whole 4x4 blocks with nothing added, so 5x5 DXT1 is 2x2 blocks x 8 = 32,
    // and 0x10000 x 0xFFFC DXT5 is 0x4000 x 0x3FFF blocks x 16 = 0xFFFC0000.
    const SurfaceCase cases[] = {
        {ZTI_PF_R8G8B8A8, 4, 1, true, 24},
        {ZTI_PF_R8G8B8A8, 2, 1, true, 16},
        {ZTI_PF_R8G8B8A8, 1, 1, true, 12},
        {ZTI_PF_A8, 3, 3, true, 17},
        {ZTI_PF_R8G8B8, 5, 2, true, 38},
        {ZTI_PF_R32G32B32A32F, 0, 0, true, 8},
        {ZTI_PF_R32G32B32A32F, 3, 1, true, 56},
        {ZTI_PF_DXT1, 5, 5, true, 32},
        {ZTI_PF_BC4S, 4, 4, true, 8},
        {ZTI_PF_BC5U, 1, 1, true, 16},
        {ZTI_PF_BC7, 0, 7, true, 0},
        // The largest top levels that still fit, and the first that do not.
        {ZTI_PF_A8, 0xFFFFFFF7u, 1, true, 0xFFFFFFFFu},
        {ZTI_PF_A8, 0xFFFFFFF8u, 1, false, 0},
        {ZTI_PF_R8G8B8A8, 0x40000000u, 1, false, 0},
        {ZTI_PF_R8G8B8A8, 0x10000u, 0x10000u, false, 0},
        {ZTI_PF_R32G32B32A32F, 0x10000000u, 0, false, 0}, // the pitch alone overflows
        {ZTI_PF_DXT1, 0xFFFFFFFFu, 4, false, 0},          // (w + 3) >> 2 must not wrap
        {ZTI_PF_DXT5, 0x40000u, 0x40000u, false, 0},
        {ZTI_PF_DXT5, 0x10000u, 0x10000u, false, 0}, // exactly 2^32 bytes
        {ZTI_PF_DXT5, 0x10000u, 0xFFFCu, true, 0xFFFC0000u},
        // Values that are no format.
        {ZTI_PF_NONE, 1, 1, false, 0},
        {10, 1, 1, false, 0},
        {99, 1, 1, false, 0},
        {113, 1, 1, false, 0},
        {-1, 1, 1, false, 0},
    };
    for (const SurfaceCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x " << c.height);
        // The sentinel shows that a refused size leaves the output untouched, while GetSurfaceSize
        // reports the same refusal as 0.
        uint32_t bytes = 12345;
        EXPECT_EQ(ComputeSurfaceSize(c.format, c.width, c.height, bytes), c.fits);
        EXPECT_EQ(bytes, c.fits ? c.bytes : 12345u);
        EXPECT_EQ(GetSurfaceSize(c.format, c.width, c.height), c.fits ? c.bytes : 0u);
    }
}

TEST(ImageSize, BlockBytesAndBlockRows)
{
    // Every value from DXT1 to BC7_SRGB is taken as a block format; only DXT1 and the two BC4
    // formats use 8-byte blocks, and width 5 spans two blocks per row.
    for (int32_t format = ZTI_PF_DXT1; format <= ZTI_PF_BC7_SRGB; ++format)
    {
        const bool small = format == ZTI_PF_DXT1 || format == ZTI_PF_BC4U || format == ZTI_PF_BC4S;
        EXPECT_EQ(GetBlockBytes(format), small ? 8u : 16u) << format;
        EXPECT_EQ(GetBlockRowBytes(5, format), 2 * GetBlockBytes(format)) << format;
    }
    EXPECT_EQ(GetBlockBytes(ZTI_PF_R8G8B8A8), 0u);
    EXPECT_EQ(GetBlockBytes(ZTI_PF_NONE), 0u);
    EXPECT_EQ(GetBlockRowBytes(4, ZTI_PF_R8G8B8A8), 0u);
    EXPECT_EQ(GetBlockRowBytes(0, ZTI_PF_DXT1), 0u);
    // Rows hold (w + 3) >> 2 blocks: 0x7FFFFFFC gives 0x1FFFFFFF blocks x 8 = 0xFFFFFFF8, one more
    // pixel reaches 2^32 and gives 0, and 0xFFFFFFFF would wrap the addition.
    EXPECT_EQ(GetBlockRowBytes(0x7FFFFFFCu, ZTI_PF_DXT1), 0xFFFFFFF8u);
    EXPECT_EQ(GetBlockRowBytes(0x7FFFFFFDu, ZTI_PF_DXT1), 0u);
    EXPECT_EQ(GetBlockRowBytes(0xFFFFFFFFu, ZTI_PF_DXT1), 0u);

    EXPECT_EQ(GetBlockSurfaceSize(5, 5, 8), 32u);
    EXPECT_EQ(GetBlockSurfaceSize(8, 1, 16), 32u);
    EXPECT_EQ(GetBlockSurfaceSize(0xFFFFFFFFu, 0xFFFFFFFFu, 16), 0u);
    uint32_t bytes;
    // 0x20000 pixels is 0x8000 blocks per side, 2^30 blocks x 16 = 2^34 bytes; a zero width gives
    // 0 bytes whatever the height.
    EXPECT_FALSE(ComputeBlockSurfaceSize(0x20000u, 0x20000u, 16, bytes));
    EXPECT_TRUE(ComputeBlockSurfaceSize(0, 0x20000u, 16, bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST(ImageSize, RowPitch)
{
    // Pitch is width x pixel size, or blocks per row x block size: 0x0FFFFFFF x 16 just fits,
    // 0x10000000 x 16 is 2^32.
    uint32_t pitch = 0;
    EXPECT_TRUE(ComputeRowPitch(ZTI_PF_R8G8B8, 7, pitch));
    EXPECT_EQ(pitch, 21u);
    EXPECT_TRUE(ComputeRowPitch(ZTI_PF_DXT1, 5, pitch));
    EXPECT_EQ(pitch, 16u);
    EXPECT_TRUE(ComputeRowPitch(ZTI_PF_R32G32B32A32F, 0x0FFFFFFFu, pitch));
    EXPECT_EQ(pitch, 0xFFFFFFF0u);
    EXPECT_FALSE(ComputeRowPitch(ZTI_PF_R32G32B32A32F, 0x10000000u, pitch));
    EXPECT_FALSE(ComputeRowPitch(ZTI_PF_NONE, 1, pitch));
}

TEST(ImageSize, LevelChain)
{
    // Level 0 returns the side as it is, even 0; each further level halves it but never below 1,
    // so 5 goes to 2 then 1. Level 40 lies past any 32-bit shift and still expects 1.
    EXPECT_EQ(GetLevelSide(0, 0), 0u);
    EXPECT_EQ(GetLevelSide(5, 0), 5u);
    EXPECT_EQ(GetLevelSide(5, 1), 2u);
    EXPECT_EQ(GetLevelSide(5, 3), 1u);
    EXPECT_EQ(GetLevelSide(0xFFFFFFFFu, 31), 1u);
    EXPECT_EQ(GetLevelSide(0xFFFFFFFFu, 40), 1u);

    // Levels run until the longer side reaches 1: 4 gives 4, 2, 1 = 3 levels, 256 gives 9,
    // 0xFFFFFFFF gives 32, and 0 x 0 keeps its one top level.
    EXPECT_EQ(GetFullChainLevelCount(0, 0), 1u);
    EXPECT_EQ(GetFullChainLevelCount(1, 1), 1u);
    EXPECT_EQ(GetFullChainLevelCount(4, 1), 3u);
    EXPECT_EQ(GetFullChainLevelCount(4, 4), 3u);
    EXPECT_EQ(GetFullChainLevelCount(1, 16), 5u);
    EXPECT_EQ(GetFullChainLevelCount(256, 255), 9u);
    EXPECT_EQ(GetFullChainLevelCount(0xFFFFFFFFu, 1), 32u);

    // The offset is a 64-bit product, so pitch x row cannot wrap even at the 32-bit limits.
    EXPECT_EQ(RowOffset(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFE00000001ull);
}
} // namespace
